/*
 * Puts a script call in front of the system's file operations. ScriptedFiles announces an open or
 * a create, lets platform::systemFiles() do it and wraps the file it gets; the wrapper then
 * announces reads, writes, flushes and links with that file's role. The script runs first, so when
 * it throws, the real operation has not begun. Calls such as seek, map and removeName go straight
 * through unannounced. The wrappers refer back to the ScriptedFiles that made them, which must
 * therefore outlive them.
 */
#include "ScriptedFiles.h"

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <string>
#endif

namespace dedup::test {
namespace {

using platform::FileOp;

// Base is File or HiddenFile, so one set of forwarding functions serves both kinds.
template <typename Base>
class Scripted : public Base {
public:
    Scripted(std::unique_ptr<Base> file, const ScriptedFiles& files)
        : file_(std::move(file)), files_(files) {}

    platform::FileRole role() const override { return file_->role(); }
    std::size_t read(char* to, std::size_t n) override {
        files_.run(FileOp::Read, role());
        return file_->read(to, n);
    }
    void seek(std::uint64_t offset) override { file_->seek(offset); }
    // Announced as Read just like read(), so a script cannot tell the two apart and a count of
    // reads covers both.
    std::size_t readAt(char* to, std::size_t n, std::uint64_t offset) override {
        files_.run(FileOp::Read, role());
        return file_->readAt(to, n, offset);
    }
    void writeAt(const char* from, std::size_t n, std::uint64_t offset) override {
        files_.run(FileOp::Write, role());
        file_->writeAt(from, n, offset);
    }
    // Not announced: a script that counts or fails writes sees writeAt only.
    void startWriteback(std::uint64_t offset, std::uint64_t n) override {
        file_->startWriteback(offset, n);
    }
    void flush() override {
        files_.run(FileOp::Flush, role());
        file_->flush();
    }
    std::optional<std::uint64_t> regularSize() override { return file_->regularSize(); }
    // The mapping comes from the real file, so access through it never reaches the script.
    std::unique_ptr<platform::Mapping> map(std::uint64_t size) override { return file_->map(size); }

protected:
    std::unique_ptr<Base> file_;
    // A reference, not a copy: all files share the one script and whatever state it keeps.
    const ScriptedFiles& files_;
};

// Adds what a HiddenFile has beyond a File. Linking and renaming are both announced as Link, so a
// script that fails Link blocks either way of giving the file its name.
class ScriptedHidden final : public Scripted<platform::HiddenFile> {
public:
    using Scripted::Scripted;
    platform::LinkResult linkTo(const std::string& target) override {
        files_.run(FileOp::Link, role());
        return file_->linkTo(target);
    }
    bool renameTo(const std::string& target) override {
        files_.run(FileOp::Link, role());
        return file_->renameTo(target);
    }
    // Unannounced, so a script that throws on everything it sees still does not stop the name's
    // removal.
    void removeName() override { file_->removeName(); }
    bool copyPermissionsFrom(const std::string& path) override {
        return file_->copyPermissionsFrom(path);
    }
    bool named() const override { return file_->named(); }
    const std::string& folder() const override { return file_->folder(); }
};

}  // namespace

std::unique_ptr<platform::File> ScriptedFiles::open(const std::string& path,
                                                    platform::FileRole role) {
    run(FileOp::Open, role);
    return std::make_unique<Scripted<platform::File>>(platform::systemFiles().open(path, role),
                                                      *this);
}

// Needs ScriptedHidden, because the plain wrapper lacks the naming functions. The names object is
// handed on untouched.
std::unique_ptr<platform::HiddenFile> ScriptedFiles::createHidden(
    const std::string& folder, platform::FileRole role,
    const std::shared_ptr<platform::HiddenNames>& names) {
    run(FileOp::Create, role);
    return std::make_unique<ScriptedHidden>(
        platform::systemFiles().createHidden(folder, role, names), *this);
}

// Announced as Create like a hidden file; only the role can tell a script which one it is.
std::unique_ptr<platform::File> ScriptedFiles::createUnnamed(const std::string& folder,
                                                             platform::FileRole role) {
    run(FileOp::Create, role);
    return std::make_unique<Scripted<platform::File>>(
        platform::systemFiles().createUnnamed(folder, role), *this);
}

std::unique_ptr<platform::File> ScriptedFiles::openIfRegular(const std::string& path,
                                                             platform::FileRole role) {
    run(FileOp::Open, role);
    auto file = platform::systemFiles().openIfRegular(path, role);
    // Null has to stay null: a wrapper around it would look like an opened file and crash on first
    // use. The script has run by now, so it also hears of opens that yield no file.
    if (!file) return nullptr;
    return std::make_unique<Scripted<platform::File>>(std::move(file), *this);
}

platform::PathKind ScriptedFiles::kindOf(const std::string& path) {
    return platform::systemFiles().kindOf(path);
}

bool ScriptedFiles::removeName(const std::string& path) {
    return platform::systemFiles().removeName(path);
}

// On Windows the answer is found by trying it on a scratch file. The static keeps it, so the trial
// runs once per process, even with several threads asking.
bool namesOfOpenFilesGoAtOnce() {
#ifndef _WIN32
    return true;
#else
    static const bool atOnce = [] {
        // The process id keeps test programs running side by side off each other's file.
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() /
            ("lapimervan-names-" + std::to_string(GetCurrentProcessId()));
        // Sharing for delete is needed on the first handle, or the second open, which asks for
        // DELETE, would be refused.
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        // Delete on close clears the scratch file away even if the removal under trial fails.
        const HANDLE open = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                        CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        // Without a scratch file nothing can be shown, so the answer is the cautious one: names
        // may stay.
        if (open == INVALID_HANDLE_VALUE) return false;
        const HANDLE remover =
            CreateFileW(path.c_str(), DELETE, share, nullptr, OPEN_EXISTING, 0, nullptr);
        FILE_DISPOSITION_INFO_EX now{FILE_DISPOSITION_FLAG_DELETE |
                                     FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
        // Each step runs only if the one before it succeeded. The name must be looked up while the
        // first handle is open: once that closes, delete on close takes the name anyway and the
        // trial would say nothing.
        const bool removed =
            remover != INVALID_HANDLE_VALUE &&
            SetFileInformationByHandle(remover, static_cast<FILE_INFO_BY_HANDLE_CLASS>(21), &now,
                                       sizeof now) &&
            GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
        if (remover != INVALID_HANDLE_VALUE) CloseHandle(remover);
        CloseHandle(open);
        return removed;
    }();
    return atOnce;
#endif
}

}  // namespace dedup::test
