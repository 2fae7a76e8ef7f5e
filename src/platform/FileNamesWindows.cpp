#include "platform/FileNames.h"
#include "platform/detail/WideNames.h"

#include <windows.h>

#include <vector>

namespace platform {
namespace detail {

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    // The first call only measures, the second fills exactly n characters; a failed conversion
    // gives an empty string.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                            nullptr, nullptr);
    return utf8;
}

std::wstring wideFileName(const std::string& name) {
    std::wstring wide = widen(name);
    // Names below the classic limit work as they are, relative or with forward slashes.
    if (wide.size() < MAX_PATH - 12 || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
    // Called without a buffer, this returns the length needed, closing null included. The prefix
    // switches off path parsing, so the name must be made absolute first.
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return wide;
    std::vector<wchar_t> full(n);
    const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    // On success the count leaves out the null, so got is below n.
    if (got == 0 || got >= n) return wide;
    std::wstring absolute(full.data(), got);
    // \\server\share\f becomes \\?\UNC\server\share\f, and C:\d\f becomes \\?\C:\d\f.
    if (absolute.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + absolute.substr(2);
    return L"\\\\?\\" + absolute;
}

}  // namespace detail

std::string fileName(const QString& path) {
    return path.toStdString();  // UTF-8
}

QString fromFileName(const std::string& name) {
    return QString::fromStdString(name);
}

}  // namespace platform
