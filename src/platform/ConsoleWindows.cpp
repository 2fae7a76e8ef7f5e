#include "platform/Console.h"
#include "platform/detail/WideNames.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace platform {
namespace {

HANDLE handleOf(StandardStream stream) {
    return GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool isConsole(HANDLE h) {
    DWORD mode = 0;
    return GetConsoleMode(h, &mode) != 0;
}

// Text for a file or a pipe: Windows' line ends, in the console's code page where there is a
// console, else in the ANSI code page.
std::string narrowText(const std::wstring& wide) {
    std::wstring text;
    text.reserve(wide.size());
    for (wchar_t c : wide) {
        if (c == L'\n' && (text.empty() || text.back() != L'\r')) text.push_back(L'\r');
        text.push_back(c);
    }
    UINT page = GetConsoleOutputCP();
    if (page == 0) page = GetACP();
    if (text.empty()) return {};
    // UTF-8 and UTF-7 take no replacement character.
    const bool utf = page == CP_UTF8 || page == CP_UTF7;
    const char* replacement = utf ? nullptr : "?";
    const int n = WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                      0, replacement, nullptr);
    std::string bytes(static_cast<std::size_t>(std::max(n, 0)), '\0');
    if (n > 0)
        WideCharToMultiByte(page, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                            replacement, nullptr);
    return bytes;
}

}  // namespace

void writeText(StandardStream stream, std::string_view utf8) {
    const HANDLE h = handleOf(stream);
    if (!h || h == INVALID_HANDLE_VALUE) return;  // a program started without the stream
    const std::wstring wide = detail::widen(std::string(utf8));
    if (isConsole(h)) {
        const wchar_t* from = wide.data();
        std::size_t n = wide.size();
        while (n) {
            DWORD wrote = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, 8192));
            if (!WriteConsoleW(h, from, chunk, &wrote, nullptr) || wrote == 0)
                throw FileError("cannot write to the console", FileRole::Result);
            from += wrote;
            n -= wrote;
        }
        return;
    }
    const std::string bytes = narrowText(wide);
    const char* from = bytes.data();
    std::size_t n = bytes.size();
    while (n) {
        DWORD wrote = 0;
        if (!WriteFile(h, from, static_cast<DWORD>(n), &wrote, nullptr) || wrote == 0) {
            const DWORD error = GetLastError();
            if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE)
                throw ClosedPipe("the stream's reader has gone");
            throw FileError("cannot write a standard stream", FileRole::Result);
        }
        from += wrote;
        n -= wrote;
    }
}

unsigned terminalColumns(StandardStream stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(handleOf(stream), &info)) return 0;
    return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
}

bool userReadsJapanese() {
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
}

}  // namespace platform
