/*
 * Makes a symbolic link with the system's own call and reports failure as false, so that a test
 * can skip itself where links are not to be had.
 */
#include "platform/SymbolicLink.h"

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#else
#include <unistd.h>
#endif

namespace platform::test {

bool makeSymbolicLink(const std::string& target, const std::string& link) {
#ifdef _WIN32
    // Windows wants UTF-16 names; a path built from a u8string is taken as UTF-8 whatever the code
    // page is.
    const auto wide = [](const std::string& utf8) {
        return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
    };
    const DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    const std::wstring name = wide(link);
    if (!CreateSymbolicLinkW(name.c_str(), wide(target).c_str(), unprivileged)) return false;
    // Wine reports success but makes nothing that the system shows as a link.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    return ::symlink(target.c_str(), link.c_str()) == 0;
#endif
}

}  // namespace platform::test
