#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The system calls by which replaceFile() writes a file, one member each, so that a test can make
// any of them fail (a full disk, a failing flush) by overriding it. Every member returns what its
// system call returns: -1 with errno set on failure.
class FileWriting {
public:
    virtual ~FileWriting() = default;

    // Creates `path` for writing, failing when anything stands there already. It gets the
    // permissions of the regular file at `modeOf` when there is one, else the usual ones.
    virtual int createExclusive(const std::string& path, const std::string& modeOf);
    virtual long write(int fd, const char* data, std::size_t size);
    // Flushes the file's data to the disk.
    virtual int sync(int fd);
    virtual int close(int fd);
    // Gives `from` the name `to`, replacing whatever stands there (a link itself, never its
    // target), and flushes the folder.
    virtual int rename(const std::string& from, const std::string& to);
    virtual int remove(const std::string& path);

    // The system's own calls.
    static FileWriting& system();
};

// Puts a regular file holding exactly `bytes` at `path`: written and flushed under a fresh hidden
// name in the same folder, then renamed over `path`. A file there is replaced only once the new
// one is complete, and a link there is replaced itself, its target never written. On failure
// (false) whatever stood at `path` is untouched and nothing new is left beside it.
bool replaceFile(const std::string& path, std::string_view bytes,
                 FileWriting& files = FileWriting::system());

}  // namespace platform
