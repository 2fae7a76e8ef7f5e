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
};

// A file could not be opened, created, read, written, flushed or mapped.
struct FileError : std::runtime_error {
    explicit FileError(const std::string& what, FileRole r = FileRole::Part)
        : std::runtime_error(what), role(r) {}
    FileRole role;
};

enum class FileOp { Open, Create, Read, Write, Flush, Link };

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
    // Up to `n` bytes from the file's own position on; 0 at its end. Works on pipes too.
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
    // The size of a regular file; nothing for a pipe or another kind of file.
    virtual std::optional<std::uint64_t> regularSize() = 0;
    // The first `size` bytes, read-only.
    virtual std::unique_ptr<Mapping> map(std::uint64_t size) = 0;
    // Errors throw FileError throughout.
};

enum class LinkResult {
    Linked,  // the file now also stands at the target
    Exists,  // something already stood there; nothing changed
    Failed,
};

// A file under a fresh hidden name in a folder (hiddenNamePrefix(), 16 hex digits,
// kHiddenSuffix), until it is given its final name or its name is removed. Its name is known to
// the hidden names registry the whole time (HiddenNames.h), so an abandoned run or the end of
// the process can remove it at once.
class HiddenFile : public virtual File {
public:
    // Gives the file the name `target` as well, never replacing anything, then removes the
    // hidden name.
    virtual LinkResult linkTo(const std::string& target) = 0;
    // Gives the file the name `target`, replacing the file that stands there.
    virtual bool renameTo(const std::string& target) = 0;
    // Removes the hidden name; the open file stays usable.
    virtual void removeName() = 0;
    // Gives the file the permissions of the regular file at `path` when one stands there (a link
    // is not followed), so that a file replaced by renameTo keeps them; false when they cannot be
    // given.
    virtual bool copyPermissionsFrom(const std::string& path) = 0;
    virtual bool named() const = 0;
    virtual const std::string& folder() const = 0;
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

// What stands at a path, the path's last part not followed if it is a link.
enum class PathKind { Missing, Regular, Directory, Other };

class HiddenNames;

// The files a run works with. The program uses systemFiles(); tests pass a layer of their own
// that wraps it.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Opens an existing file for reading (a link is followed).
    virtual std::unique_ptr<File> open(const std::string& path, FileRole role) = 0;
    // A new file under a hidden name in `folder` (ending with '/', or empty for the current
    // folder), open for reading and writing, its name in `names`.
    virtual std::unique_ptr<HiddenFile> createHidden(const std::string& folder, FileRole role,
                                                     const std::shared_ptr<HiddenNames>& names) = 0;
    // A new file in `folder` that has no name at all, or none once it is created: nothing of it
    // is left when it is closed or the process ends.
    virtual std::unique_ptr<File> createUnnamed(const std::string& folder, FileRole role) = 0;
    // Opens the regular file at `path` for reading without following a link and without ever
    // waiting (as opening a pipe would); null when something else stands there.
    virtual std::unique_ptr<File> openIfRegular(const std::string& path, FileRole role) = 0;
    virtual PathKind kindOf(const std::string& path) = 0;
    // Removes the name at `path` (not a folder) without opening it; false when it cannot.
    virtual bool removeName(const std::string& path) = 0;
};

FileSystem& systemFiles();

// Removes the hidden files a killed run left in `folder`: regular files of this user with a
// hidden file's name, nothing else. Only for a folder no running copy works in. Returns how
// many were removed.
std::size_t removeStaleHiddenFiles(const std::string& folder);

}  // namespace platform
