// The file layer on Windows: wide names ("\\?\" where they are long), every file shared for
// deleting so that its name can go while it is open, and hidden files with the hidden attribute
// until they take their final name.
#include "platform/FileTests.h"
#include "platform/Files.h"
#include "platform/detail/FileHandles.h"
#include "platform/detail/HiddenFileName.h"
#include "platform/detail/WideNames.h"

#include <windows.h>

#include <algorithm>
#include <new>
#include <utility>

namespace platform {
namespace {

using namespace detail::handles;

// One ReadFile or WriteFile moves at most this many bytes.
constexpr std::size_t kMaxTransfer = std::size_t(1) << 30;

std::string hiddenName(unsigned attempt) {
    return detail::hiddenFileName(detail::processId(), attempt);
}

std::wstring wide(const std::string& path) {
    return detail::wideFileName(path);
}

OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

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

class WindowsFile : public virtual File {
public:
    WindowsFile(HANDLE handle, FileRole role)
        : handle_(handle), role_(role), disk_(GetFileType(handle) == FILE_TYPE_DISK) {}
    ~WindowsFile() override { close(); }
    WindowsFile(const WindowsFile&) = delete;
    WindowsFile& operator=(const WindowsFile&) = delete;

    FileRole role() const override { return role_; }

    std::size_t read(char* to, std::size_t n) override {
        // A file on disk is read at a position of our own, so that positioned reads on other
        // threads (which move the system's position) do not disturb it.
        if (disk_) {
            const std::size_t got = readOnce(to, n, position_);
            position_ += got;
            return got;
        }
        DWORD got = 0;
        if (ReadFile(handle_, to, static_cast<DWORD>(std::min(n, kMaxTransfer)), &got, nullptr))
            return got;
        if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return 0;
        throw FileError("cannot read a file", role_);
    }

    void seek(std::uint64_t offset) override {
        if (!disk_) throw FileError("cannot move in a file", role_);
        position_ = offset;
    }

    std::size_t readAt(char* to, std::size_t n, std::uint64_t offset) override {
        std::size_t done = 0;
        while (done < n) {
            const std::size_t got = readOnce(to + done, n - done, offset + done);
            if (got == 0) break;
            done += got;
        }
        return done;
    }

    void writeAt(const char* from, std::size_t n, std::uint64_t offset) override {
        while (n) {
            OVERLAPPED o = at(offset);
            DWORD wrote = 0;
            if (!WriteFile(handle_, from, static_cast<DWORD>(std::min(n, kMaxTransfer)), &wrote,
                           &o) ||
                wrote == 0)
                throw FileError("cannot write a file", role_);
            from += wrote;
            n -= wrote;
            offset += wrote;
        }
    }

    // The system writes a file's pages back on its own schedule; there is no cheap call that
    // starts it early without waiting.
    void startWriteback(std::uint64_t, std::uint64_t) override {}

    void flush() override {
        if (!FlushFileBuffers(handle_)) throw FileError("cannot flush a file", role_);
    }

    std::optional<FileState> state() override {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!disk_ || !GetFileInformationByHandle(handle_, &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return std::nullopt;
        const std::uint64_t written = std::uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32 |
                                      info.ftLastWriteTime.dwLowDateTime;
        return FileState{std::uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow,
                         static_cast<std::int64_t>(written)};
    }

    std::unique_ptr<Mapping> map(std::uint64_t size) override {
        if (size == 0) return std::make_unique<WindowsMapping>(nullptr, 0);
        const HANDLE section =
            CreateFileMappingW(handle_, nullptr, PAGE_READONLY, static_cast<DWORD>(size >> 32),
                               static_cast<DWORD>(size), nullptr);
        if (!section) throw std::bad_alloc();
        const void* p = MapViewOfFile(section, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
        // The view keeps the section alive.
        CloseHandle(section);
        if (!p) throw std::bad_alloc();
        return std::make_unique<WindowsMapping>(p, static_cast<std::size_t>(size));
    }

protected:
    void close() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

    std::size_t readOnce(char* to, std::size_t n, std::uint64_t offset) {
        OVERLAPPED o = at(offset);
        DWORD got = 0;
        if (ReadFile(handle_, to, static_cast<DWORD>(std::min(n, kMaxTransfer)), &got, &o))
            return got;
        if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE) return 0;
        throw FileError("cannot read a file", role_);
    }

    HANDLE handle_;
    FileRole role_;
    bool disk_;
    std::uint64_t position_ = 0;
};

// A new file under the name it was made with, hidden until it is given another.
class WindowsNamedFile final : public WindowsFile, public NamedFile {
public:
    WindowsNamedFile(HANDLE handle, FileRole role, std::string path)
        : WindowsFile(handle, role), path_(std::move(path)) {}
    ~WindowsNamedFile() override {
        if (!named_) return;
        // Wine keeps the name of a file that is mapped, or closed only now: it goes once the file
        // is closed.
        close();
        removePath(wide(path_));
    }

    LinkResult linkTo(const std::string& target) override {
        DWORD error = 0;
        // The system's move without MOVEFILE_REPLACE_EXISTING never replaces anything, and it
        // works where hard links do not (FAT and exFAT drives).
        const bool moved = give(target, [&](const std::wstring& from, const std::wstring& to) {
            if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
            error = GetLastError();
            return false;
        });
        if (!moved)
            return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? LinkResult::Exists
                                                                               : LinkResult::Failed;
        return LinkResult::Linked;
    }

    bool renameTo(const std::string& target) override {
        return give(target, [this](const std::wstring& from, const std::wstring& to) {
            return replaceOpenTarget(from, to) ||
                   MoveFileExW(from.c_str(), to.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
                   replaceAside(from, to);
        });
    }

    bool removeName() override {
        if (!named_) return true;
        if (!removePath(wide(path_)) && GetLastError() != ERROR_FILE_NOT_FOUND) return false;
        named_ = false;
        return true;
    }

    // The file has the permissions it inherits from its folder, as the file it replaces has.
    bool copyPermissionsFrom(const std::string&) override { return true; }

private:
    // Moves the file to `target` by `move`, visible there: the hidden attribute goes first and
    // comes back when the move fails. Once named, the file is kept open for reading only, so
    // that other programs may open it as they open any file.
    template <typename Move>
    bool give(const std::string& target, Move move) {
        if (!setHidden(handle_, false)) return false;
        if (!move(wide(path_), wide(target))) {
            setHidden(handle_, true);
            return false;
        }
        named_ = false;
        const HANDLE reading = ReOpenFile(handle_, GENERIC_READ, kShareAll, 0);
        if (reading != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
            handle_ = reading;
        }
        return true;
    }

    // Where the system replaces no file that is open (before Windows 10, FAT drives): the file at
    // `to` first moves aside under a hidden name, and goes once it is closed; it comes back when
    // the file `from` cannot take its place.
    bool replaceAside(const std::wstring& from, const std::wstring& to) {
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
        // Only a file: a folder in the way is a failure.
        const DWORD attributes = GetFileAttributesW(to.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return false;
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            const std::wstring aside = wide(folderOf(path_) + hiddenName(attempt));
            if (!MoveFileExW(to.c_str(), aside.c_str(), 0)) {
                if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
                return false;
            }
            if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
                removePath(aside);
                return true;
            }
            MoveFileExW(aside.c_str(), to.c_str(), 0);
            return false;
        }
        return false;
    }

    std::string path_;
    bool named_ = true;
};

// Without DELETE access, which another program opening the file would have to share.
HANDLE createNewFile(const std::string& path, DWORD attributes) {
    return CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                       CREATE_NEW, attributes, nullptr);
}

class WindowsFiles final : public FileSystem {
public:
    std::unique_ptr<File> open(const std::string& path, FileRole role) override {
        // No open here waits: a named pipe without a free instance fails at once.
        const HANDLE h =
            CreateFileW(wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                        role == FileRole::Input ? FILE_FLAG_SEQUENTIAL_SCAN : 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) throw FileError("cannot open " + path, role);
        return std::make_unique<WindowsFile>(h, role);
    }

    std::unique_ptr<NamedFile> createNew(const std::string& path, FileRole role) override {
        const HANDLE h = createNewFile(path, FILE_ATTRIBUTE_HIDDEN);
        if (h != INVALID_HANDLE_VALUE) return std::make_unique<WindowsNamedFile>(h, role, path);
        if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)
            return nullptr;
        throw FileError("cannot create a file in " + folderOf(path), role);
    }

    std::unique_ptr<File> createUnnamed(const std::string& folder, FileRole role) override {
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            // Deleted by the system when its handle closes, also when the process dies; where it
            // can, the name goes at once.
            const HANDLE h = CreateFileW(
                wide(folder + hiddenName(attempt)).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                kShareAll, nullptr, CREATE_NEW,
                FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                deleteByHandle(h);
                return std::make_unique<WindowsFile>(h, role);
            }
            if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
                break;
        }
        throw FileError("cannot create a file in " + folder, role);
    }

    std::unique_ptr<File> openIfRegular(const std::string& path, FileRole role) override {
        // The link itself is opened, never what it names; no file in a folder can make an open
        // wait, as a pipe's open does on POSIX.
        HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) return nullptr;
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
            isNameSurrogate(tag)) {
            CloseHandle(h);
            return nullptr;
        }
        if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            // Another kind of reparse point (a file stored in the cloud, a deduplicated one) is
            // read through its filter.
            CloseHandle(h);
            h = CreateFileW(wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0,
                            nullptr);
            if (h == INVALID_HANDLE_VALUE) return nullptr;
        }
        auto file = std::make_unique<WindowsFile>(h, role);
        if (!file->regularSize()) return nullptr;
        return file;
    }

    PathKind kindOf(const std::string& path, FileRole) override {
        const std::wstring name = wide(path);
        // Opened for its attributes only, which no other opener's sharing refuses.
        const HANDLE h =
            CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD attributes = GetFileAttributesW(name.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
            return attributes & FILE_ATTRIBUTE_DIRECTORY ? PathKind::Directory : PathKind::Other;
        }
        FILE_ATTRIBUTE_TAG_INFO tag{};
        const bool known =
            GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) != 0;
        const bool disk = GetFileType(h) == FILE_TYPE_DISK;
        CloseHandle(h);
        if (!known || !disk || isNameSurrogate(tag)) return PathKind::Other;
        return tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY ? PathKind::Directory
                                                             : PathKind::Regular;
    }

    bool isRegularFile(const std::string& path, FileRole) override {
        return platform::isRegularFile(path);
    }

    bool removeName(const std::string& path, FileRole) override { return removePath(wide(path)); }

    std::size_t removeStaleFiles(const std::string& folder) override {
        return removeStaleHiddenFiles(folder);
    }
};

}  // namespace

std::uint64_t detail::processId() {
    return GetCurrentProcessId();
}

FileSystem& systemFiles() {
    static WindowsFiles files;
    return files;
}

}  // namespace platform
