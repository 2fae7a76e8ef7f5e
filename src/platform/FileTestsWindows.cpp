#include "platform/FileTests.h"
#include "platform/detail/HiddenFileName.h"
#include "platform/detail/WideNames.h"

#include <windows.h>

namespace platform {

bool isRegularFile(const std::string& path) {
    return regularFileSize(path).has_value();
}

std::optional<std::uint64_t> regularFileSize(const std::string& path) {
    if (path.empty()) return std::nullopt;
    // Opened for its attributes only, which follows a symbolic link and shares the file with
    // every other user.
    const HANDLE file = CreateFileW(detail::wideFileName(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    FILE_STANDARD_INFO info{};
    const bool regular = GetFileType(file) == FILE_TYPE_DISK &&
                         GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) &&
                         !info.Directory;
    CloseHandle(file);
    if (!regular) return std::nullopt;
    return static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
}

bool userMayWrite(const std::string& path) {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(detail::wideFileName(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    // Permissions, a drive that is read-only, a folder guarded against changes: only a file made
    // there tells them all. It is hidden, has a hidden file's name and goes when it is closed.
    const char last = path.back();
    const std::string probe = path + (last == '/' || last == '\\' ? "" : "/") +
                              detail::hiddenFileName(GetCurrentProcessId(), 0);
    const HANDLE file =
        CreateFileW(detail::wideFileName(probe).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

}  // namespace platform
