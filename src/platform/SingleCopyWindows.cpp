// The single-copy lock on Windows: LockFileEx on the first byte of the lock file.
#include "platform/FileNames.h"
#include "platform/SingleCopy.h"
#include "platform/detail/WideNames.h"

#include <windows.h>

namespace platform {

SingleCopy::State SingleCopy::lock(const QString& path, std::intptr_t& handle) {
    // Reading is all a lock needs, so a lock file another user made is locked all the same. The
    // file is shared for everything, so that nothing else is kept from it, and stays when the
    // handle closes. A link planted in its place is opened itself, never followed.
    const HANDLE file =
        CreateFileW(detail::wideFileName(fileName(path)).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return State::Unavailable;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileType(file) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) ||
        (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(file);
        return State::Unavailable;
    }
    OVERLAPPED first{};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first)) {
        handle = reinterpret_cast<std::intptr_t>(file);
        return State::Held;
    }
    const bool taken = GetLastError() == ERROR_LOCK_VIOLATION;
    CloseHandle(file);
    return taken ? State::HeldByAnotherCopy : State::Unavailable;
}

void SingleCopy::unlock(std::intptr_t handle) {
    // Closing the handle lets go of the lock.
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace platform
