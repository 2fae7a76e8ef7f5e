/*
 * Opens a file by its wide name and fills the caller's buffer from it, succeeding only when the
 * handle is a disk file, the buffer was filled and the handle closed cleanly.
 */
#include "platform/RegularFileRead.h"
#include "platform/detail/WideNames.h"

#include <windows.h>

#include <algorithm>

namespace platform {

bool readRegularFile(const std::string& name, QByteArray& bytes,
                     const std::function<void()>& yield) {
    const HANDLE file = CreateFileW(detail::wideFileName(name).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool regular = GetFileType(file) == FILE_TYPE_DISK;
    if (yield) yield();
    bool read = regular;
    for (qsizetype done = 0; read && done < bytes.size();) {
        // ReadFile takes a 32-bit count, so a large buffer is filled in pieces of at most 1 GiB:
        // 2.5 GiB takes at least three reads.
        const DWORD want = static_cast<DWORD>(std::min<qsizetype>(bytes.size() - done, 1 << 30));
        DWORD got = 0;
        // A successful read of 0 bytes is the end of the file, so a file shorter than the buffer
        // fails here instead of looping forever.
        read = ReadFile(file, bytes.data() + done, want, &got, nullptr) && got > 0;
        done += got;
    }
    const bool closed = CloseHandle(file) != 0;
    if (yield) yield();
    return read && closed;
}

}  // namespace platform
