#pragma once

#include <windows.h>

#include <string>

// Windows only: what the file layer does to a file through a handle or by its wide name.
namespace platform::detail::handles {

// Every file is shared for deleting too, so that its name can go while it is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Removes the name of an open file now where the system can (POSIX semantics), else marks the
// file to go when its last handle closes.
bool deleteByHandle(HANDLE file);

// Removes the name `path` (a file, or a link itself; never a folder, which is not opened without
// FILE_FLAG_BACKUP_SEMANTICS).
bool removePath(const std::wstring& path);

// Gives the file `from` the name `to`, replacing what stands there even while it is open (POSIX
// semantics, Windows 10 on NTFS).
bool replaceOpenTarget(const std::wstring& from, const std::wstring& to);

// Sets or clears the hidden attribute, keeping the others.
bool setHidden(HANDLE file, bool hidden);

// A link or a junction: something that names another place.
inline bool isNameSurrogate(const FILE_ATTRIBUTE_TAG_INFO& tag) {
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           IsReparseTagNameSurrogate(tag.ReparseTag);
}

}  // namespace platform::detail::handles
