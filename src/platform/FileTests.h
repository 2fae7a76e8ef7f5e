#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// True when `path` names an existing regular file (a symbolic link is followed). Folders and
// other kinds of file are not seen.
bool isRegularFile(const std::string& path);

// The size in bytes of the regular file at `path`, or nothing when there is none.
std::optional<std::uint64_t> regularFileSize(const std::string& path);

// True when the user running the program may write into the folder `path` (root may write into
// any). False when there is no such folder.
bool userMayWrite(const std::string& path);

}  // namespace platform
