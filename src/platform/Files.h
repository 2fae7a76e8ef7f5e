#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// What a file is to a run. The file layer passes it to every operation, so a test's layer can
// hold, slow or fail the operations of one kind of file (the input, the parts of a run out of
// core...) as a slow or full disk would.
enum class FileRole {
    Input,        // the file the run reads
    WorkingCopy,  // the copy with unified line breaks, while it is written
    Part,         // an unnamed work file of a run out of core
    Result,       // the result file under its hidden name
    Removed,      // the removed lines' file under its hidden name
};

// How many roles there are.
inline constexpr std::size_t kFileRoles = 5;

// A file could not be opened, created, read, written, flushed or mapped.
struct FileError : std::runtime_error {
    explicit FileError(const std::string& what, FileRole r = FileRole::Part)
        : std::runtime_error(what), role(r) {}
    FileRole role;
};

enum class FileOp {
    Open,
    Create,
    Read,
    Write,
    Flush,
    Link,    // a file given another name
    Look,    // what stands at a path
    Remove,  // a name removed
};

// What tells a regular file's contents from an earlier state of them: its size and the time of
// its last write, to the finest measure the system keeps (nanoseconds on POSIX, 100 ns on
// Windows).
struct FileState {
    std::uint64_t size = 0;
    std::int64_t lastWrite = 0;
    bool operator==(const FileState&) const = default;
};

// Read-only bytes of a file mapped into memory; unmapped with the object.
class Mapping {
public:
    virtual ~Mapping() = default;
    virtual std::string_view bytes() const = 0;
};

// An open file. Positioned reads and writes may come from several threads at once; the
// sequential read() and seek() belong to one thread.
class File {
public:
    virtual ~File() = default;
    virtual FileRole role() const = 0;
    // Up to `n` bytes from the file's own position on; 0 at its end. Works on pipes too: the
    // first read of a pipe that no writer has opened yet waits for one.
    virtual std::size_t read(char* to, std::size_t n) = 0;
    // Moves the position of read().
    virtual void seek(std::uint64_t offset) = 0;
    // Up to `n` bytes at `offset`, fewer only at the end of the file.
    virtual std::size_t readAt(char* to, std::size_t n, std::uint64_t offset) = 0;
    // All `n` bytes at `offset`.
    virtual void writeAt(const char* from, std::size_t n, std::uint64_t offset) = 0;
    // Asks the system to start writing these bytes to disk now, without waiting for them.
    virtual void startWriteback(std::uint64_t offset, std::uint64_t n) = 0;
    // Everything written is on disk when it returns.
    virtual void flush() = 0;
    // The state of a regular file now, asked of the open file itself; nothing for a pipe or
    // another kind of file.
    virtual std::optional<FileState> state() = 0;
    // The size of a regular file; nothing for a pipe or another kind of file.
    std::optional<std::uint64_t> regularSize() {
        const std::optional<FileState> s = state();
        if (!s) return std::nullopt;
        return s->size;
    }
    // The first `size` bytes, read-only.
    virtual std::unique_ptr<Mapping> map(std::uint64_t size) = 0;
    // Errors throw FileError throughout.
};

enum class LinkResult {
    Linked,  // the file now also stands at the target
    Exists,  // something already stood there; nothing changed
    Failed,
};

class HiddenNames;
class FileSystem;

// A new file under the name it was made with, which it can give up: what the system does for a
// hidden file (below), without the bookkeeping of its name.
class NamedFile : public virtual File {
public:
    // Gives the file the name `target` as well, never replacing anything, then removes its own
    // name.
    virtual LinkResult linkTo(const std::string& target) = 0;
    // Gives the file the name `target`, replacing the file that stands there.
    virtual bool renameTo(const std::string& target) = 0;
    // Removes its own name (gone at once, or once the file is closed where the system keeps the
    // name of an open file); false when it cannot. The open file stays usable.
    virtual bool removeName() = 0;
    // Gives the file the permissions of the regular file at `path` when one stands there (a link
    // is not followed), so that a file replaced by renameTo keeps them; false when they cannot be
    // given.
    virtual bool copyPermissionsFrom(const std::string& path) = 0;
};

// A file under a fresh hidden name in a folder (hiddenNamePrefix(), 16 hex digits,
// kHiddenSuffix), until it is given its final name or its name is removed. Its name is known to a
// set of hidden names the whole time (HiddenNames.h), so an abandoned run or the end of the process can remove
// it without waiting for the file's owner; a set that was dropped gives no file another name.
class HiddenFile final : public File {
public:
    HiddenFile(std::unique_ptr<NamedFile> file, std::string path, std::string folder,
               std::shared_ptr<HiddenNames> names);
    // Removes the hidden name if the file still has it.
    ~HiddenFile() override;
    HiddenFile(const HiddenFile&) = delete;
    HiddenFile& operator=(const HiddenFile&) = delete;

    FileRole role() const override { return file_->role(); }
    std::size_t read(char* to, std::size_t n) override { return file_->read(to, n); }
    void seek(std::uint64_t offset) override { file_->seek(offset); }
    std::size_t readAt(char* to, std::size_t n, std::uint64_t offset) override {
        return file_->readAt(to, n, offset);
    }
    void writeAt(const char* from, std::size_t n, std::uint64_t offset) override {
        file_->writeAt(from, n, offset);
    }
    void startWriteback(std::uint64_t offset, std::uint64_t n) override {
        file_->startWriteback(offset, n);
    }
    void flush() override { file_->flush(); }
    std::optional<FileState> state() override { return file_->state(); }
    std::unique_ptr<Mapping> map(std::uint64_t size) override { return file_->map(size); }

    // As NamedFile's; Failed, with nothing done, once the set was dropped.
    LinkResult linkTo(const std::string& target);
    // As NamedFile's; false, with nothing done, once the set was dropped.
    bool renameTo(const std::string& target);
    // Removes the hidden name; the open file stays usable.
    void removeName();
    bool copyPermissionsFrom(const std::string& path) { return file_->copyPermissionsFrom(path); }
    bool named() const { return named_; }
    const std::string& folder() const { return folder_; }

private:
    std::unique_ptr<NamedFile> file_;
    std::string path_;
    std::string folder_;
    std::shared_ptr<HiddenNames> names_;
    bool named_ = true;
};

inline constexpr std::string_view kHiddenPrefix = ".lapimervan-";
inline constexpr std::string_view kHiddenSuffix = ".tmp";
// A name as the file layer gives the program's hidden files.
bool isHiddenFileName(std::string_view name);

// Every hidden name this process makes starts with `prefix` in place of kHiddenPrefix. A tool of
// its own (the command) sets it first thing, before any file is made: isHiddenFileName() then
// never sees its files, so the program's start-up sweep leaves those of a running tool alone.
void setHiddenNamePrefix(std::string_view prefix);
std::string_view hiddenNamePrefix();

// The folder of `path`, ending with its separator ('/', and on Windows '\\' too), or empty for
// the current folder.
std::string folderOf(const std::string& path);

// What stands at a path, the path's last part not followed if it is a link.
enum class PathKind { Missing, Regular, Directory, Other };

// The files a run works with, every operation on them and on their names. The program uses
// systemFiles(); tests pass a layer of their own that wraps it.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Opens an existing file for reading (a link is followed), never waiting as opening a pipe
    // would: a pipe's first read waits for its writer instead.
    virtual std::unique_ptr<File> open(const std::string& path, FileRole role) = 0;
    // A new file at `path`, open for reading and writing, hidden where the system marks files so;
    // null when something stands at `path` already. The name is the caller's to keep track of:
    // createHidden() makes hidden files with it.
    virtual std::unique_ptr<NamedFile> createNew(const std::string& path, FileRole role) = 0;
    // A new file in `folder` that has no name at all, or none once it is created: nothing of it
    // is left when it is closed or the process ends.
    virtual std::unique_ptr<File> createUnnamed(const std::string& folder, FileRole role) = 0;
    // Opens the regular file at `path` for reading without following a link and without ever
    // waiting (as opening a pipe would); null when something else stands there.
    virtual std::unique_ptr<File> openIfRegular(const std::string& path, FileRole role) = 0;
    // What stands at `path`, its last part not followed.
    virtual PathKind kindOf(const std::string& path, FileRole role) = 0;
    // True when `path` names a regular file, a link followed.
    virtual bool isRegularFile(const std::string& path, FileRole role) = 0;
    // Removes the name at `path` (not a folder) without opening it; false when it cannot.
    virtual bool removeName(const std::string& path, FileRole role) = 0;
    // As removeStaleHiddenFiles() below.
    virtual std::size_t removeStaleFiles(const std::string& folder) = 0;

    // A new file under a hidden name in `folder` (ending with '/', or empty for the current
    // folder), open for reading and writing, its name in `names` from before it is made.
    std::unique_ptr<HiddenFile> createHidden(const std::string& folder, FileRole role,
                                             const std::shared_ptr<HiddenNames>& names);
};

FileSystem& systemFiles();

// Removes the hidden files a killed run left in `folder`: regular files of this user with a
// hidden file's name, nothing else. Only for a folder no running copy works in. Returns how
// many were removed.
std::size_t removeStaleHiddenFiles(const std::string& folder);

}  // namespace platform
