#pragma once

#include "platform/Files.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

enum class StandardStream { Input, Output, Error };

// What a standard stream or a path is. A pipe is a FIFO, a socket or an anonymous pipe; a
// terminal is a terminal device, or a console on Windows.
enum class StreamKind { Missing, Regular, Directory, Pipe, Terminal, Other };

StreamKind kindOf(StandardStream stream);
// What stands at `path`, a link followed (so `<(zcat f.gz)` is a pipe). It is never opened, so a
// device there is Other, a terminal too.
StreamKind kindAt(const std::string& path);

// What tells one file from every other on the machine.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of the file at `path`, a link followed; nothing when no file stands there.
std::optional<FileIdentity> fileIdentity(const std::string& path);

// A write into a pipe that nobody reads any more.
struct ClosedPipe : FileError {
    explicit ClosedPipe(const std::string& what) : FileError(what, FileRole::Result) {}
};

// The process's standard input as a file of the role Input: read() in order; where it is a
// regular file, also regularSize() and the positioned reads, of the part from where the stream
// stood on. Bytes as they are, on Windows too.
std::unique_ptr<File> standardInput();
// The process's standard output as a file of the role Result that writeAt() fills in order from
// where the stream stands, each offset following the last write; ClosedPipe when its reader has
// gone. Bytes as they are: on Windows no CR LF for LF and no Ctrl+Z at the end.
std::unique_ptr<File> standardOutput();

}  // namespace platform
