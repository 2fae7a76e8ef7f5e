// What the file layer is on every system: hidden files, their names and the bookkeeping of them.
#include "platform/Files.h"

#include "platform/HiddenNames.h"
#include "platform/detail/HiddenFileName.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <utility>

namespace platform {

std::string folderOf(const std::string& path) {
#ifdef _WIN32
    const auto slash = path.find_last_of("/\\");
#else
    const auto slash = path.rfind('/');
#endif
    // The separator stays, so a file name can be appended as it is: "a/b.txt" gives "a/", "/b"
    // gives "/" and "b.txt" an empty string.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool isHiddenFileName(std::string_view name) {
    constexpr std::size_t kDigits = 16;
    // The exact length, 12 + 16 + 4 = 32 characters, comes first: the substr below then covers
    // just the digits between prefix and suffix.
    if (name.size() != kHiddenPrefix.size() + kDigits + kHiddenSuffix.size()) return false;
    if (!name.starts_with(kHiddenPrefix) || !name.ends_with(kHiddenSuffix)) return false;
    for (char c : name.substr(kHiddenPrefix.size(), kDigits))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

namespace {

std::string& prefix() {
    // Never destroyed, so a name can still be made while static objects go at exit. Nothing locks
    // it, so it must not be set while another thread makes names.
    static std::string* p = new std::string(kHiddenPrefix);
    return *p;
}

}  // namespace

void setHiddenNamePrefix(std::string_view p) {
    prefix() = std::string(p);
}

std::string_view hiddenNamePrefix() {
    return prefix();
}

HiddenFile::HiddenFile(std::unique_ptr<NamedFile> file, std::string path, std::string folder,
                       std::shared_ptr<HiddenNames> names)
    : file_(std::move(file)),
      path_(std::move(path)),
      folder_(std::move(folder)),
      names_(std::move(names)) {}

HiddenFile::~HiddenFile() {
    removeName();
}

LinkResult HiddenFile::linkTo(const std::string& target) {
    if (!named_ || names_->dropped()) return LinkResult::Failed;
    const LinkResult linked = file_->linkTo(target);
    if (linked != LinkResult::Linked) return linked;
    // From here the file stands under its final name. Clearing named_ keeps the destructor from
    // removing anything, and forgetting the path keeps the set from doing so.
    named_ = false;
    names_->forget(path_);
    return linked;
}

bool HiddenFile::renameTo(const std::string& target) {
    if (!named_ || names_->dropped() || !file_->renameTo(target)) return false;
    named_ = false;
    names_->forget(path_);
    return true;
}

void HiddenFile::removeName() {
    if (!named_) return;
    named_ = false;
    // A name that cannot be removed stays in the set, for the end of the process to try again.
    if (file_->removeName()) names_->forget(path_);
}

std::unique_ptr<HiddenFile> FileSystem::createHidden(const std::string& folder, FileRole role,
                                                     const std::shared_ptr<HiddenNames>& names) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string path = folder + detail::hiddenFileName(detail::processId(), attempt);
        // Reserved before the file exists, so there is no moment when a hidden file is on disk and
        // the set does not know its name.
        if (!names->reserve(path, role, *this)) break;
        std::unique_ptr<NamedFile> made;
        try {
            made = createNew(path, role);
        } catch (...) {
            names->forget(path);
            throw;
        }
        if (!made) {
            // Another file has the name.
            names->forget(path);
            continue;
        }
        auto file = std::make_unique<HiddenFile>(std::move(made), path, folder, names);
        // Dropped while the file was made: its name goes now, and the file with it.
        if (names->dropped()) break;
        return file;
    }
    throw FileError("cannot create a file in " + (folder.empty() ? std::string(".") : folder),
                    role);
}

namespace detail {

std::string hiddenFileName(std::uint64_t processId, unsigned attempt) {
    static std::atomic<std::uint64_t> counter{0};
    // The counter sets apart two calls within one clock tick, the process number two processes
    // that start at the same tick.
    std::uint64_t x =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (processId << 32) ^ (++counter * 0x9E3779B97F4A7C15ull) ^ attempt;
    // Each of these steps can be undone (the factor is odd), so two different values of x never
    // become the same name.
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    // Sixteen digits and the closing zero. The padding with zeros keeps the length that
    // isHiddenFileName() asks for.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(x));
    return prefix() + digits + std::string(kHiddenSuffix);
}

}  // namespace detail
}  // namespace platform
