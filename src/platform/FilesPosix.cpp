/*
 * Does the file layer's work with POSIX and Linux calls. PosixFiles opens or creates a descriptor
 * and hands it to a PosixFile, which owns it and closes it; for a file made under a name, a
 * PosixNamedFile also keeps the path, so that it can link, rename or unlink it. What is not
 * regular is marked as a stream when it is opened, and its reads wait in poll. Failed reads,
 * writes and flushes throw FileError with the file's role, while operations on names report
 * failure by their result.
 */
#include "platform/Files.h"
#include "platform/HiddenNames.h"
#include "platform/detail/Descriptors.h"
#include "platform/detail/HiddenFileName.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

namespace platform {
namespace {

std::string folderPath(const std::string& folder) {
    return folder.empty() ? std::string(".") : folder;
}

// Flushes the folder's entries, so that a new name outlasts a crash and not only the file's
// contents. A failure is passed over: the file already has its name by then.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folderPath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::string hiddenName(unsigned attempt) {
    return detail::hiddenFileName(detail::processId(), attempt);
}

// File is a virtual base so that PosixNamedFile, which is a NamedFile too, holds a single File,
// and the reads and writes here serve for both.
class PosixFile : public virtual File {
public:
    PosixFile(int fd, FileRole role) : fd_(fd), role_(role) {}
    // `stream`: a pipe or another file that is not regular, opened without blocking.
    PosixFile(int fd, FileRole role, bool stream) : fd_(fd), role_(role), stream_(stream) {}
    ~PosixFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    FileRole role() const override { return role_; }

    std::size_t read(char* to, std::size_t n) override {
        // A pipe opened without blocking reads as ended until a writer has come; waiting until
        // it is readable waits for a writer as a blocking open would, and then for its bytes.
        if (stream_) waitUntilReadable();
        for (;;) {
            const ssize_t got = ::read(fd_, to, n);
            if (got >= 0) return static_cast<std::size_t>(got);
            // Another reader of the same pipe may have taken the bytes between the poll and the
            // read, so EAGAIN means waiting again, not an error.
            if (errno == EAGAIN && stream_) {
                waitUntilReadable();
                continue;
            }
            if (errno != EINTR) throw FileError("cannot read a file", role_);
        }
    }

    void seek(std::uint64_t offset) override {
        if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
            throw FileError("cannot move in a file", role_);
    }

    // Repeats pread, which may give less than asked before the end. With 10 bytes in the file, 8
    // asked at offset 6 give 4, then 0 ends the loop and 4 is returned. The descriptor's own
    // position is not moved, so several threads can read at once.
    std::size_t readAt(char* to, std::size_t n, std::uint64_t offset) override {
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got =
                ::pread(fd_, to + done, n - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw FileError("cannot read a file", role_);
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

    void writeAt(const char* from, std::size_t n, std::uint64_t offset) override {
        while (n) {
            const ssize_t w = ::pwrite(fd_, from, n, static_cast<off_t>(offset));
            if (w < 0 && errno == EINTR) continue;
            // Zero counts as a failure as well: n would not shrink and the loop would never end.
            if (w <= 0) throw FileError("cannot write a file", role_);
            from += w;
            n -= static_cast<std::size_t>(w);
            offset += static_cast<std::uint64_t>(w);
        }
    }

    void startWriteback(std::uint64_t offset, std::uint64_t n) override {
        // A length of 0 would mean everything up to the end of the file to sync_file_range, so it
        // is skipped. The call's result is not looked at, as this is only a head start; flush() is
        // what guarantees the bytes and reports errors.
        if (n)
            ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(n),
                              SYNC_FILE_RANGE_WRITE);
    }

    void flush() override {
        if (::fsync(fd_) != 0) throw FileError("cannot flush a file", role_);
    }

    std::optional<FileState> state() override { return detail::descriptors::regularState(fd_); }

    std::unique_ptr<Mapping> map(std::uint64_t size) override {
        return detail::descriptors::mapReadOnly(fd_, size);
    }

protected:
    void waitUntilReadable() {
        // Waits without a time limit. It also returns when the writers have closed the pipe, and
        // the read that follows then gives 0, the end.
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
    }

    int fd_;
    FileRole role_;
    bool stream_ = false;
};

// A new file under the name it was made with.
class PosixNamedFile final : public PosixFile, public NamedFile {
public:
    PosixNamedFile(int fd, FileRole role, std::string path)
        : PosixFile(fd, role), path_(std::move(path)) {}

    // link() fails with EEXIST instead of replacing, so of two runs aiming at one target only one
    // gets it and the other learns of it by Exists.
    LinkResult linkTo(const std::string& target) override {
        int rc = ::link(path_.c_str(), target.c_str());
        bool moved = false;
        if (rc != 0 && (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS)) {
            // A file system without hard links may still move without replacing.
            rc = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
            moved = rc == 0;
        }
        if (rc != 0) return errno == EEXIST ? LinkResult::Exists : LinkResult::Failed;
        // After a link the file has two names and the old one must go; after a move the old one is
        // gone already.
        if (!moved) ::unlink(path_.c_str());
        syncFolder(folderOf(target));
        return LinkResult::Linked;
    }

    bool renameTo(const std::string& target) override {
        if (::rename(path_.c_str(), target.c_str()) != 0) return false;
        syncFolder(folderOf(target));
        return true;
    }

    // A name that is already gone counts as removed, so HiddenFile::removeName() can forget it
    // instead of keeping it for another try.
    bool removeName() override { return ::unlink(path_.c_str()) == 0 || errno == ENOENT; }

    bool copyPermissionsFrom(const std::string& path) override {
        struct stat st {};
        // With no regular file there, nothing has to be kept, which counts as success.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
        // The mask drops the file type from the mode and keeps the permission bits with
        // set-user-ID, set-group-ID and sticky. Unlike the mode given to open, fchmod is not cut
        // down by the umask.
        return ::fchmod(fd_, st.st_mode & 07777) == 0;
    }

private:
    std::string path_;
};

class PosixFiles final : public FileSystem {
public:
    std::unique_ptr<File> open(const std::string& path, FileRole role) override {
        // Without blocking: opening a pipe would wait for a writer.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) throw FileError("cannot open " + path, role);
        // For a regular file O_NONBLOCK changes nothing, so it needs no waiting and is not marked
        // as a stream.
        if (detail::descriptors::regularState(fd)) {
#ifdef POSIX_FADV_SEQUENTIAL
            if (role == FileRole::Input) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
            return std::make_unique<PosixFile>(fd, role);
        }
#ifdef F_SETPIPE_SZ
        // A pipe read in larger pieces: each read still gives what has come, sooner or later.
        struct stat st {};
        if (role == FileRole::Input && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
            ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#endif
        return std::make_unique<PosixFile>(fd, role, true);
    }

    std::unique_ptr<NamedFile> createNew(const std::string& path, FileRole role) override {
        // Our own exclusive create rather than mkstemp: the file gets the usual 0666 less umask.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return std::make_unique<PosixNamedFile>(fd, role, path);
        // Only a name already taken gives null, which tells createHidden() to try the next one;
        // any other failure would meet the next name too and throws.
        if (errno == EEXIST) return nullptr;
        throw FileError("cannot create a file in " + folderPath(folderOf(path)), role);
    }

    std::unique_ptr<File> createUnnamed(const std::string& folder, FileRole role) override {
        int fd = -1;
#ifdef O_TMPFILE
        // No name at all where the file system allows it.
        fd = ::open(folderPath(folder).c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
        // Where the file system or the kernel refuses O_TMPFILE, the loop below makes a named file
        // and unlinks it at once; the open descriptor keeps its contents until it is closed.
        if (fd >= 0) return std::make_unique<PosixFile>(fd, role);
#endif
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            const std::string path = folder + hiddenName(attempt);
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::unlink(path.c_str());
                return std::make_unique<PosixFile>(fd, role);
            }
            if (errno != EEXIST) break;
        }
        throw FileError("cannot create a file in " + folderPath(folder), role);
    }

    std::unique_ptr<File> openIfRegular(const std::string& path, FileRole role) override {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return nullptr;
        // The descriptor has its owner before the check, so returning null for a pipe or a folder
        // closes it. A link never gets this far: O_NOFOLLOW makes the open fail.
        auto file = std::make_unique<PosixFile>(fd, role);
        if (!file->regularSize()) return nullptr;
        return file;
    }

    PathKind kindOf(const std::string& path, FileRole) override {
        struct stat st {};
        // Any failure of lstat gives Missing, a folder that may not be searched as well as a name
        // that is not there.
        if (::lstat(path.c_str(), &st) != 0) return PathKind::Missing;
        if (S_ISREG(st.st_mode)) return PathKind::Regular;
        if (S_ISDIR(st.st_mode)) return PathKind::Directory;
        return PathKind::Other;
    }

    bool isRegularFile(const std::string& path, FileRole) override {
        struct stat st {};
        return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }

    bool removeName(const std::string& path, FileRole) override {
        return ::unlink(path.c_str()) == 0;
    }

    std::size_t removeStaleFiles(const std::string& folder) override {
        return removeStaleHiddenFiles(folder);
    }
};

}  // namespace

std::uint64_t detail::processId() {
    return static_cast<std::uint64_t>(::getpid());
}

FileSystem& systemFiles() {
    // One object for the whole process. It holds no data of its own, so threads can share it.
    static PosixFiles files;
    return files;
}

std::size_t removeStaleHiddenFiles(const std::string& folder) {
    DIR* dir = ::opendir(folderPath(folder).c_str());
    if (!dir) return 0;
    const uid_t self = ::geteuid();
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!isHiddenFileName(entry->d_name)) continue;
        struct stat st {};
        // Not followed: a link or a folder of that name is not ours to remove.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != self) continue;
        // Removed relative to the open folder, as it was looked at above, so both calls mean the
        // same folder even if its path is renamed meanwhile. An entry that cannot be removed is
        // left and not counted.
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

namespace detail::descriptors {

std::optional<FileState> regularState(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    return FileState{
        static_cast<std::uint64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

namespace {

class PosixMapping : public Mapping {
public:
    PosixMapping(void* p, std::size_t size) : p_(p), size_(size) {}
    ~PosixMapping() override {
        // An empty mapping holds no address from mmap, so there is nothing to unmap.
        if (size_) ::munmap(p_, size_);
    }
    std::string_view bytes() const override { return {static_cast<const char*>(p_), size_}; }

private:
    void* p_;
    std::size_t size_;
};

}  // namespace

std::unique_ptr<Mapping> mapReadOnly(int fd, std::uint64_t size) {
    // mmap refuses a length of 0, so an empty file gets an object whose bytes() is an empty view.
    if (size == 0) return std::make_unique<PosixMapping>(nullptr, 0);
    // The mapping outlives the descriptor: the file may be closed while its bytes are still in
    // use.
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return std::make_unique<PosixMapping>(p, static_cast<std::size_t>(size));
}

}  // namespace detail::descriptors

}  // namespace platform
