// What the tests ask of Windows about files, threads and handles.
#include "TestFiles.h"

#include <windows.h>

#include <filesystem>
#include <string>

namespace dedup::test {

std::optional<std::pair<std::uint64_t, std::uint64_t>> fileIdentity(const std::string& path) {
    // Asking for attributes alone and sharing everything lets this open files that others hold
    // open; the backup flag is what allows a folder to be opened.
    const HANDLE file = CreateFileW(nativePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!known) return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>(
        info.dwVolumeSerialNumber, std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow);
}

namespace {

// One argument as a program's command line parser reads it back: quoted, with the backslashes
// before a quote doubled.
std::wstring quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows what they mean. Before a quote,
        // one backslash becomes three, two for itself and one for the quote; before other
        // characters they stay as they are.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // Backslashes at the end stand before the closing quote, so they are doubled, or the last
    // would escape it.
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

}  // namespace

Child::Child(const std::string& program, const std::vector<std::string>& args) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return;
    // The pipe was made with both ends inheritable; the child must get only the writing one.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    const HANDLE nul =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    std::wstring command = quoted(nativePath(program).wstring());
    for (const auto& a : args) command += L" " + quoted(nativePath(a).wstring());
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = nul;
    start.hStdOutput = writeEnd;
    start.hStdError = nul;
    PROCESS_INFORMATION process{};
    // The program name comes from the command line, so it is quoted there as well. The buffer must
    // be writable, as CreateProcessW may change it.
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                       &process)) {
        CloseHandle(process.hThread);
        process_ = process.hProcess;
    }
    // Only the child writes into the pipe now, so reading ends when it closes its end.
    CloseHandle(writeEnd);
    CloseHandle(nul);
    // Kept even when no process started: no writer is left then, so reads end at once.
    output_ = readEnd;
}

Child::~Child() {
    kill();
    if (output_) CloseHandle(output_);
}

bool Child::readByte(char& c) {
    DWORD n = 0;
    // Blocks until a byte comes; once the writing end is closed, ReadFile fails and this gives
    // false.
    return output_ && ReadFile(output_, &c, 1, &n, nullptr) && n == 1;
}

std::string Child::readAll() {
    std::string out;
    char buf[4096];
    for (DWORD n; output_ && ReadFile(output_, buf, sizeof buf, &n, nullptr) && n > 0;)
        out.append(buf, n);
    return out;
}

int Child::wait() {
    // Also -1 after kill(), which lets go of the handle and with it the exit code.
    if (!process_) return -1;
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
}

// May be called twice, as the destructor does after an explicit call: the null handle makes the
// second call do nothing. TerminateProcess only starts the ending, so the wait is needed before
// the process is surely gone.
void Child::kill() {
    if (!process_) return;
    TerminateProcess(process_, 137);
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
    process_ = nullptr;
}

}  // namespace dedup::test
