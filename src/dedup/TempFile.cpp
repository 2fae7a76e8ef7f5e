/*
 * Writes a file under a temporary name, moves it to its final one, and sweeps leftovers out of a
 * folder. The order is create, then append and finish (or writeAll), then linkTo or renameTo,
 * which refuse a file that is still open. The state is the pair fd_ and path_: -1 means closed, an
 * empty path_ means no temporary name is left, and discard() undoes just what those two still
 * show.
 */
#include "dedup/TempFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace dedup::detail {
namespace {

// Keeps the slash so that a name can be appended directly: "out/a.txt" gives "out/", while "a.txt"
// gives an empty string, the current folder.
std::string folderOf(const std::string& target) {
    const auto slash = target.rfind('/');
    return slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
}

// The counter tells apart two calls that read the same clock value. Zero padding to 16 digits
// keeps the length that isTemporaryFileName() checks for.
std::string randomSuffix(unsigned attempt) {
    static std::uint64_t counter = 0;
    std::uint64_t x =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (std::uint64_t(::getpid()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ull) ^ attempt;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(x));
    return buf;
}

// Flushing a file does not flush its entry in the folder, so a new name needs this as well. It is
// best effort: the file already has its name, and a failure here is not reported.
void syncFolder(const std::string& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool isTemporaryFileName(std::string_view name) {
    constexpr std::size_t kDigits = 16;
    // With the length fixed first (12 + 16 + 4 = 32), prefix and suffix cannot overlap and exactly
    // the 16 digits lie between them.
    if (name.size() != kTemporaryPrefix.size() + kDigits + kTemporarySuffix.size()) return false;
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return false;
    for (char c : name.substr(kTemporaryPrefix.size(), kDigits))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

TempFile::~TempFile() {
    discard();
}

void TempFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

bool TempFile::create(const std::string& target, bool readable) {
    return createIn(folderOf(target), readable);
}

bool TempFile::createIn(const std::string& folder, bool readable) {
    discard();
    folder_ = folder;
    const int openMode = readable ? O_RDWR : O_WRONLY;
    // Our own exclusive create rather than mkstemp: the file gets the usual 0666 less umask.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string path = folder_ + std::string(kTemporaryPrefix) + randomSuffix(attempt) +
                                 std::string(kTemporarySuffix);
        const int fd = ::open(path.c_str(), openMode | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            path_ = path;
            written_ = 0;
            return true;
        }
        // Only a name that is already taken is worth another suffix; other errors end the
        // attempts.
        if (errno != EEXIST) return false;
    }
    return false;
}

bool TempFile::append(std::string_view piece) {
    if (fd_ < 0) return false;
    const char* p = piece.data();
    std::size_t left = piece.size();
    const off_t start = written_;
    while (left) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A short write just goes round the loop again, but an error or a write of nothing drops
        // the whole file, so later calls fail on fd_.
        if (n <= 0) {
            discard();
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
        written_ += n;
    }
    // Start writing this piece to disk now, so the flush at the end has little left to do.
    if (written_ > start) ::sync_file_range(fd_, start, written_ - start, SYNC_FILE_RANGE_WRITE);
    return true;
}

bool TempFile::finish() {
    if (fd_ < 0) return false;
    const bool ok = ::fsync(fd_) == 0;
    // Closed even when the flush failed, and fd_ is reset before discard() so that the descriptor
    // is not closed twice.
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!ok || !closed) {
        discard();
        return false;
    }
    return true;
}

bool TempFile::writeAll(const std::vector<std::string_view>& pieces) {
    for (std::string_view piece : pieces)
        if (!append(piece)) return false;
    return finish();
}

bool TempFile::closeFile() {
    if (fd_ < 0) return false;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return closed;
}

// With path_ empty, linkTo() and renameTo() fail from here on, and discard() only closes the
// descriptor.
void TempFile::removeName() {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

WriteStatus TempFile::linkTo(const std::string& target) {
    if (path_.empty() || fd_ >= 0) return WriteStatus::Failed;
    int rc = ::link(path_.c_str(), target.c_str());
    if (rc != 0 && (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS)) {
        // A file system without hard links may still move without replacing.
        rc = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        // The move took the temporary name away, so discard() below must not unlink it. After a
        // plain link both names exist, and discard() removes the temporary one.
        if (rc == 0) path_.clear();
    }
    if (rc != 0) return errno == EEXIST ? WriteStatus::Exists : WriteStatus::Failed;
    discard();
    syncFolder(folder_);
    return WriteStatus::Written;
}

bool TempFile::renameTo(const std::string& target) {
    if (path_.empty() || fd_ >= 0) return false;
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    path_.clear();
    syncFolder(folder_);
    return true;
}

}  // namespace dedup::detail

namespace dedup {

std::size_t removeLeftoverTemporaryFiles(const std::string& folder) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return 0;
    const uid_t self = ::geteuid();
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!detail::isTemporaryFileName(entry->d_name)) continue;
        struct stat st {};
        // Not followed: a link or a folder of that name is not ours to remove.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != self) continue;
        // Only names really removed are counted; a failure leaves the file and the sweep goes on.
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace dedup
