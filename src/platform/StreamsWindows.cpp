// The standard streams through handles of their own, never through the C runtime, whose text
// mode would turn LF into CR LF and end a read at Ctrl+Z.
#include "platform/Streams.h"
#include "platform/detail/FileHandles.h"
#include "platform/detail/WideNames.h"

#include <windows.h>

#include <algorithm>
#include <new>

namespace platform {
namespace {

using namespace detail::handles;

// ReadFile and WriteFile take a 32-bit count. Without this cap the cast to DWORD would drop the
// high bits, and a request of 4 GiB would become one of 0 bytes; the loops in readAt() and
// writeAt() carry on after each piece.
constexpr std::size_t kMaxTransfer = std::size_t(1) << 30;

HANDLE handleOf(StandardStream stream) {
    switch (stream) {
        case StandardStream::Input:
            return GetStdHandle(STD_INPUT_HANDLE);
        case StandardStream::Output:
            return GetStdHandle(STD_OUTPUT_HANDLE);
        case StandardStream::Error:
            break;
    }
    return GetStdHandle(STD_ERROR_HANDLE);
}

// GetConsoleMode() succeeds only on a console handle, which tells a console from other character
// devices such as NUL.
bool isConsole(HANDLE h) {
    DWORD mode = 0;
    return GetConsoleMode(h, &mode) != 0;
}

StreamKind kindOfHandle(HANDLE h) {
    switch (GetFileType(h)) {
        case FILE_TYPE_DISK: {
            FILE_STANDARD_INFO info{};
            // When this query fails, the handle still counts as Regular.
            if (GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) &&
                info.Directory)
                return StreamKind::Directory;
            return StreamKind::Regular;
        }
        case FILE_TYPE_PIPE:
            return StreamKind::Pipe;
        case FILE_TYPE_CHAR:
            return isConsole(h) ? StreamKind::Terminal : StreamKind::Other;
        default:
            return StreamKind::Other;
    }
}

// Opened for its attributes only: shared with every other opener, a link followed.
HANDLE openAttributes(const std::string& path) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder; without it kindAt() would
    // call every folder Missing.
    return CreateFileW(detail::wideFileName(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A named pipe: opening it, even for its attributes, would take one of its instances.
bool namesPipe(const std::string& path) {
    // The prefix compared below is nine characters long. Slashes and capitals are folded first, so
    // //./PIPE/x is recognised as well.
    if (path.size() < 9) return false;
    std::string start = path.substr(0, 9);
    std::replace(start.begin(), start.end(), '/', '\\');
    std::transform(start.begin(), start.end(), start.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return start == "\\\\.\\pipe\\";
}

// Owns one mapped view and unmaps it when destroyed, so what bytes() returned must not be used
// after that. A null pointer with size 0 stands for an empty file.
class WindowsMapping : public Mapping {
public:
    WindowsMapping(const void* p, std::size_t size) : p_(p), size_(size) {}
    ~WindowsMapping() override {
        if (p_) UnmapViewOfFile(p_);
    }
    std::string_view bytes() const override { return {static_cast<const char*>(p_), size_}; }

private:
    const void* p_;
    std::size_t size_;
};

// A standard stream through a duplicated handle, which it owns. For a file on disk, start_ is
// where the stream stood, and position_ is where read() goes on, counted from start_. written_
// counts the bytes written so far, on any kind of stream.
class StreamFile final : public File {
public:
    StreamFile(HANDLE h, FileRole role)
        : handle_(h), role_(role), disk_(GetFileType(h) == FILE_TYPE_DISK), console_(isConsole(h)) {
        LARGE_INTEGER at{};
        if (disk_ && SetFilePointerEx(h, LARGE_INTEGER{}, &at, FILE_CURRENT) && at.QuadPart > 0)
            start_ = static_cast<std::uint64_t>(at.QuadPart);
    }
    ~StreamFile() override { CloseHandle(handle_); }
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;

    FileRole role() const override { return role_; }

    std::size_t read(char* to, std::size_t n) override {
        // A file on disk at a position of our own, which positioned reads do not move.
        if (disk_) {
            // ReadFile with an explicit offset still moves the position of a synchronous handle,
            // so the handle's own position could not keep the place of the reads in order.
            const std::size_t got = readAt(to, n, position_);
            position_ += got;
            return got;
        }
        DWORD got = 0;
        if (!ReadFile(handle_, to, static_cast<DWORD>(std::min(n, kMaxTransfer)), &got, nullptr)) {
            // A pipe whose writer has closed its end fails with ERROR_BROKEN_PIPE; that is the
            // normal end of piped input, so it is reported as 0 bytes.
            if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return 0;
            throw FileError("cannot read the standard input", role_);
        }
        // Typed at a console, Ctrl+Z at the start of a line ends the input.
        if (console_ && got > 0 && to[0] == '\x1a') return 0;
        return got;
    }

    void seek(std::uint64_t offset) override {
        if (!disk_) throw FileError("cannot move in the standard input", role_);
        // Only the number is kept and nothing is checked against the size; after a move past the
        // end the next read() returns 0.
        position_ = offset;
    }

    std::size_t readAt(char* to, std::size_t n, std::uint64_t offset) override {
        if (!disk_) throw FileError("cannot read the standard input at a place", role_);
        std::size_t done = 0;
        while (done < n) {
            // The 64-bit place is split into two halves for OVERLAPPED: 0x100000010 becomes Offset
            // 0x10 and OffsetHigh 1.
            const std::uint64_t at = start_ + offset + done;
            OVERLAPPED o{};
            o.Offset = static_cast<DWORD>(at);
            o.OffsetHigh = static_cast<DWORD>(at >> 32);
            DWORD got = 0;
            if (!ReadFile(handle_, to + done, static_cast<DWORD>(std::min(n - done, kMaxTransfer)),
                          &got, &o)) {
                // Reading at or past the end with an offset given fails with this code instead of
                // succeeding with 0 bytes. Both forms end the loop, and what was read before is
                // still returned.
                if (GetLastError() == ERROR_HANDLE_EOF) break;
                throw FileError("cannot read the standard input", role_);
            }
            if (got == 0) break;
            done += got;
        }
        return done;
    }

    void writeAt(const char* from, std::size_t n, std::uint64_t offset) override {
        // No offset is passed to WriteFile below: the bytes go where the handle stands. An offset
        // out of step with written_ could therefore not be honoured and is refused.
        if (offset != written_)
            throw FileError("cannot write the standard output out of order", role_);
        while (n) {
            DWORD wrote = 0;
            if (!WriteFile(handle_, from, static_cast<DWORD>(std::min(n, kMaxTransfer)), &wrote,
                           nullptr) ||
                wrote == 0) {
                const DWORD error = GetLastError();
                // Either code can come from a pipe whose reading end is closed. ClosedPipe lets
                // the caller tell that from a real write failure such as a full disk.
                if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE)
                    throw ClosedPipe("the standard output's reader has gone");
                throw FileError("cannot write the standard output", role_);
            }
            from += wrote;
            n -= wrote;
            written_ += wrote;
        }
    }

    void startWriteback(std::uint64_t, std::uint64_t) override {}

    void flush() override {
        // On a pipe FlushFileBuffers() would block until the reader had taken everything, so only
        // disk files are flushed.
        if (disk_ && !FlushFileBuffers(handle_)) throw FileError("cannot flush a file", role_);
    }

    // The size counts from where the stream stood when it was opened.
    std::optional<FileState> state() override {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!disk_ || !GetFileInformationByHandle(handle_, &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return std::nullopt;
        // The halves are joined into 64 bits: high 1 and low 5 give 4294967301.
        const std::uint64_t size = std::uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
        const std::uint64_t written = std::uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32 |
                                      info.ftLastWriteTime.dwLowDateTime;
        // A file now shorter than start_ reports 0, since the unsigned subtraction would wrap. The
        // time is FILETIME's raw count of 100-nanosecond steps.
        return FileState{size > start_ ? size - start_ : 0, static_cast<std::int64_t>(written)};
    }

    std::unique_ptr<Mapping> map(std::uint64_t size) override {
        // The view below begins at byte 0 of the file, so for a stream that stood elsewhere its
        // bytes would not match the offsets readAt() uses.
        if (!disk_ || start_ != 0) throw std::bad_alloc();
        // CreateFileMappingW refuses an empty file, so an empty mapping is made without a view.
        if (size == 0) return std::make_unique<WindowsMapping>(nullptr, 0);
        const HANDLE section =
            CreateFileMappingW(handle_, nullptr, PAGE_READONLY, static_cast<DWORD>(size >> 32),
                               static_cast<DWORD>(size), nullptr);
        if (!section) throw std::bad_alloc();
        const void* p = MapViewOfFile(section, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
        // The view keeps the section alive by itself, so the handle can be closed at once, whether
        // or not the mapping succeeded.
        CloseHandle(section);
        if (!p) throw std::bad_alloc();
        return std::make_unique<WindowsMapping>(p, static_cast<std::size_t>(size));
    }

private:
    HANDLE handle_;
    FileRole role_;
    bool disk_;
    bool console_;
    std::uint64_t start_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t written_ = 0;
};

std::unique_ptr<File> streamFile(StandardStream stream, FileRole role) {
    const HANDLE own = handleOf(stream);
    HANDLE h = nullptr;
    // GetStdHandle() gives null when the process has no such stream and INVALID_HANDLE_VALUE when
    // it fails. Duplicating leaves the process's own handle open when the StreamFile closes its
    // copy.
    if (!own || own == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &h, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        throw FileError("cannot open a standard stream", role);
    return std::make_unique<StreamFile>(h, role);
}

}  // namespace

StreamKind kindOf(StandardStream stream) {
    const HANDLE h = handleOf(stream);
    if (!h || h == INVALID_HANDLE_VALUE) return StreamKind::Missing;
    return kindOfHandle(h);
}

StreamKind kindAt(const std::string& path) {
    // This must come before openAttributes(), since the opening alone would use up a pipe
    // instance.
    if (namesPipe(path)) return StreamKind::Pipe;
    const HANDLE h = openAttributes(path);
    if (h == INVALID_HANDLE_VALUE) return StreamKind::Missing;
    StreamKind kind = kindOfHandle(h);
    // Terminal is kept for the standard streams; a console reached by its path is reported like
    // other devices.
    if (kind == StreamKind::Terminal) kind = StreamKind::Other;
    CloseHandle(h);
    return kind;
}

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    if (path.empty() || namesPipe(path)) return std::nullopt;
    const HANDLE h = openAttributes(path);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!known) return std::nullopt;
    // The file index is unique only within its volume, so the volume's serial number goes with it.
    return FileIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::unique_ptr<File> standardInput() {
    return streamFile(StandardStream::Input, FileRole::Input);
}

std::unique_ptr<File> standardOutput() {
    return streamFile(StandardStream::Output, FileRole::Result);
}

}  // namespace platform
