/*
 * Deletes, renames and hides files through open handles, asking for POSIX semantics where a name
 * must go or be taken over while others may still hold the file open. removePath() opens a path
 * and passes the handle to deleteByHandle(). A system call that fails is reported as false.
 */
#include "platform/detail/FileHandles.h"

#include <algorithm>
#include <string>

namespace platform::detail::handles {
namespace {

// FileDispositionInfoEx and FileRenameInfoEx, which MinGW's headers name only for newer Windows
// versions.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

}  // namespace

bool deleteByHandle(HANDLE file) {
    // With POSIX semantics the name goes as soon as this handle is closed, even if other handles
    // stay open.
    FILE_DISPOSITION_INFO_EX now{FILE_DISPOSITION_FLAG_DELETE |
                                 FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
    if (SetFileInformationByHandle(file, kDispositionInfoEx, &now, sizeof now)) return true;
    // Fallback when the extended class is refused: the name then goes only with the last open
    // handle.
    FILE_DISPOSITION_INFO onClose{TRUE};
    return SetFileInformationByHandle(file, FileDispositionInfo, &onClose, sizeof onClose) != 0;
}

bool removePath(const std::wstring& path) {
    // The reparse point flag opens a link itself, so its target is not deleted.
    const HANDLE h = CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool removed = deleteByHandle(h);
    CloseHandle(h);
    return removed;
}

bool replaceOpenTarget(const std::wstring& from, const std::wstring& to) {
    const HANDLE h = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const std::size_t bytes = to.size() * sizeof(wchar_t);
    // The struct ends in a one-element FileName, so the name's bytes need room behind it; the zero
    // fill also ends the name.
    std::string buffer(sizeof(FILE_RENAME_INFO) + bytes, '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::copy(to.begin(), to.end(), info->FileName);
    const bool renamed =
        SetFileInformationByHandle(h, kRenameInfoEx, info, static_cast<DWORD>(buffer.size())) != 0;
    CloseHandle(h);
    return renamed;
}

bool setHidden(HANDLE file, bool hidden) {
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info)) return false;
    DWORD attributes = hidden ? info.FileAttributes | FILE_ATTRIBUTE_HIDDEN
                              : info.FileAttributes & ~DWORD(FILE_ATTRIBUTE_HIDDEN);
    // An attribute value of 0 would mean "leave unchanged", so clearing the last attribute has to
    // be written as NORMAL.
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    if (attributes == info.FileAttributes) return true;
    // Times of 0 are left as they are.
    FILE_BASIC_INFO change{};
    change.FileAttributes = attributes;
    return SetFileInformationByHandle(file, FileBasicInfo, &change, sizeof change) != 0;
}

}  // namespace platform::detail::handles
