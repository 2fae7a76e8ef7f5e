/*
 * Answers questions about a path from stat(), which follows links; an empty path or a failed call
 * counts as no such file or folder.
 */
#include "platform/FileTests.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool isRegularFile(const std::string& path) {
    return regularFileSize(path).has_value();
}

std::optional<std::uint64_t> regularFileSize(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool userMayWrite(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // access() judges by the real user id and also refuses a read-only file system.
    return ::access(path.c_str(), W_OK) == 0;
}

}  // namespace platform
