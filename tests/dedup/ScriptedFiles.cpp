/*
 * Puts a script call in front of the system's file operations. ScriptedFiles runs the script,
 * passes the call to platform::systemFiles() and wraps the file it gets, and the wrapper does the
 * same for reads, writes, flushes, links and removals. As the script goes first, an exception from
 * it means that the system call is not made. Wrappers ask their ScriptedFiles for the end and the
 * state changes of their role at every call, so a change also reaches files already open. The last
 * function stands apart and probes how the system removes names.
 */
#include "ScriptedFiles.h"

#include "dedup/LineFilter.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <string>
#endif

namespace dedup::test {
namespace {

using platform::FileOp;

// One body for plain and named files, chosen by Base. It owns the wrapped file but only refers to
// the ScriptedFiles, which has to outlive it.
template <typename Base>
class Scripted : public Base {
public:
    Scripted(std::unique_ptr<Base> file, const ScriptedFiles& files)
        : file_(std::move(file)), files_(files) {}

    platform::FileRole role() const override { return file_->role(); }
    std::size_t read(char* to, std::size_t n) override {
        files_.run(FileOp::Read, role());
        // Read once into a local, so the comparison and the subtraction use the same end even if
        // cutAt runs on another thread in between.
        const std::uint64_t end = files_.endOf(role());
        // With the end at 100 and the position at 90, a read of 64 is cut to 10. At or past the
        // end it becomes 0; the comparison keeps the unsigned subtraction from wrapping.
        n = static_cast<std::size_t>(
            std::min<std::uint64_t>(n, end > position_ ? end - position_ : 0));
        const std::size_t got = n ? file_->read(to, n) : 0;
        // Moves by what was really read, which may be less than was asked for.
        position_ += got;
        return got;
    }
    void seek(std::uint64_t offset) override {
        file_->seek(offset);
        position_ = offset;
    }
    // The cut is measured from `offset`, and position_ is left alone, so these reads do not
    // disturb a sequence of read() calls.
    std::size_t readAt(char* to, std::size_t n, std::uint64_t offset) override {
        files_.run(FileOp::Read, role());
        const std::uint64_t end = files_.endOf(role());
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, end > offset ? end - offset : 0));
        return n ? file_->readAt(to, n, offset) : 0;
    }
    void writeAt(const char* from, std::size_t n, std::uint64_t offset) override {
        files_.run(FileOp::Write, role());
        file_->writeAt(from, n, offset);
    }
    // Passed on without the script, so a test can neither hold nor count it.
    void startWriteback(std::uint64_t offset, std::uint64_t n) override {
        file_->startWriteback(offset, n);
    }
    void flush() override {
        files_.run(FileOp::Flush, role());
        file_->flush();
    }
    std::optional<platform::FileState> state() override {
        return files_.stateOf(role(), file_->state());
    }
    // A mapping shows the wrapped file as it is: neither the script nor cutAt has a part in it.
    std::unique_ptr<platform::Mapping> map(std::uint64_t size) override { return file_->map(size); }

protected:
    std::unique_ptr<Base> file_;
    const ScriptedFiles& files_;
    std::uint64_t position_ = 0;  // of read()
};

// linkTo and renameTo both report FileOp::Link, so a script that fails Link stops either way of
// giving a file its name.
class ScriptedNamed final : public Scripted<platform::NamedFile> {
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
    bool removeName() override {
        files_.run(FileOp::Remove, role());
        return file_->removeName();
    }
    bool copyPermissionsFrom(const std::string& path) override {
        return file_->copyPermissionsFrom(path);
    }
};

}  // namespace

ScriptedFiles::ScriptedFiles(Script script) : script_(std::move(script)) {
    // The highest value means no cut. A start at 0 would make every file look empty to its
    // readers.
    for (auto& end : ends_) end = ~std::uint64_t(0);
}

// The wait is in the body because members such as script_ are destroyed only after it.
ScriptedFiles::~ScriptedFiles() {
    // A dropped run may still use this layer: its thread, its files, the removal of its names.
    waitForDroppedRuns();
}

// An atomic store, as the run's threads may be reading the end at the same time.
void ScriptedFiles::cutAt(platform::FileRole role, std::uint64_t at) {
    ends_[index(role)] = at;
}

// The amounts replace earlier ones and do not add up. They are stored one after the other, so a
// state asked for in between may show only the new size.
void ScriptedFiles::changeState(platform::FileRole role, std::int64_t sizeBy,
                                std::int64_t lastWriteBy) {
    sizeBy_[index(role)] = sizeBy;
    lastWriteBy_[index(role)] = lastWriteBy;
}

std::uint64_t ScriptedFiles::endOf(platform::FileRole role) const {
    return ends_[index(role)];
}

std::optional<platform::FileState> ScriptedFiles::stateOf(
    platform::FileRole role, std::optional<platform::FileState> state) const {
    // A file without a state stays without one.
    if (state) {
        // Added as signed numbers, so a size of 100 changed by -30 tells 70. An amount that takes
        // away more than the size would wrap to a huge one.
        state->size = static_cast<std::uint64_t>(static_cast<std::int64_t>(state->size) +
                                                 sizeBy_[index(role)]);
        state->lastWrite += lastWriteBy_[index(role)];
    }
    return state;
}

std::unique_ptr<platform::File> ScriptedFiles::open(const std::string& path,
                                                    platform::FileRole role) {
    run(FileOp::Open, role);
    return std::make_unique<Scripted<platform::File>>(platform::systemFiles().open(path, role),
                                                      *this);
}

std::unique_ptr<platform::NamedFile> ScriptedFiles::createNew(const std::string& path,
                                                              platform::FileRole role) {
    run(FileOp::Create, role);
    auto file = platform::systemFiles().createNew(path, role);
    // Null is handed on bare, since a wrapper around it would look like a created file and fail at
    // its first use. The script has seen the Create all the same.
    if (!file) return nullptr;
    return std::make_unique<ScriptedNamed>(std::move(file), *this);
}

std::unique_ptr<platform::File> ScriptedFiles::createUnnamed(const std::string& folder,
                                                             platform::FileRole role) {
    // The same operation as for createNew, so a script can tell the two apart only by the role.
    run(FileOp::Create, role);
    return std::make_unique<Scripted<platform::File>>(
        platform::systemFiles().createUnnamed(folder, role), *this);
}

std::unique_ptr<platform::File> ScriptedFiles::openIfRegular(const std::string& path,
                                                             platform::FileRole role) {
    run(FileOp::Open, role);
    auto file = platform::systemFiles().openIfRegular(path, role);
    if (!file) return nullptr;
    return std::make_unique<Scripted<platform::File>>(std::move(file), *this);
}

platform::PathKind ScriptedFiles::kindOf(const std::string& path, platform::FileRole role) {
    run(FileOp::Look, role);
    return platform::systemFiles().kindOf(path, role);
}

bool ScriptedFiles::isRegularFile(const std::string& path, platform::FileRole role) {
    run(FileOp::Look, role);
    return platform::systemFiles().isRegularFile(path, role);
}

bool ScriptedFiles::removeName(const std::string& path, platform::FileRole role) {
    run(FileOp::Remove, role);
    return platform::systemFiles().removeName(path, role);
}

std::size_t ScriptedFiles::removeStaleFiles(const std::string& folder) {
    // The caller gives no role here, so the script is told Result.
    run(FileOp::Remove, platform::FileRole::Result);
    return platform::systemFiles().removeStaleFiles(folder);
}

bool namesOfOpenFilesGoAtOnce() {
#ifndef _WIN32
    return true;
#else
    // The probe runs once, at the first call, and its answer is kept for the rest of the process.
    static const bool atOnce = [] {
        // The process id keeps test programs that run side by side off each other's probe file.
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() /
            ("lapimervan-names-" + std::to_string(GetCurrentProcessId()));
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        // CREATE_NEW refuses a file that is already there, and the delete-on-close flag clears the
        // probe away even if the removal below fails.
        const HANDLE open = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                        CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        // Without a probe file the answer is false, and the spill tests then skip their checks on
        // names of open files.
        if (open == INVALID_HANDLE_VALUE) return false;
        const HANDLE remover =
            CreateFileW(path.c_str(), DELETE, share, nullptr, OPEN_EXISTING, 0, nullptr);
        FILE_DISPOSITION_INFO_EX now{FILE_DISPOSITION_FLAG_DELETE |
                                     FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
        // The chain stops at the first failure, so no request is made on an invalid handle. The
        // name must be out of reach while `open` still holds the file.
        const bool removed =
            remover != INVALID_HANDLE_VALUE &&
            SetFileInformationByHandle(remover, static_cast<FILE_INFO_BY_HANDLE_CLASS>(21), &now,
                                       sizeof now) &&
            GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
        // Both handles are closed only after the check, which is about a file that is still open.
        if (remover != INVALID_HANDLE_VALUE) CloseHandle(remover);
        CloseHandle(open);
        return removed;
    }();
    return atOnce;
#endif
}

}  // namespace dedup::test
