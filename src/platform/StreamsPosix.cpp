/*
 * Reports what the standard streams and paths are from their stat data, and hands out standard
 * input and output as File objects. streamFile() duplicates the descriptor first, so a StreamFile
 * closes only its own copy, though the file position stays shared with the original. The
 * constructor settles once whether the stream is a regular file and where it stood; seeking,
 * positioned reads, the size and mapping all rest on those two values. Reads and writes in order
 * also work on pipes and terminals, waiting with poll() where the descriptor is non-blocking.
 */
#include "platform/Streams.h"
#include "platform/detail/Descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace platform {
namespace {

StreamKind kindOfMode(mode_t mode, int fd) {
    if (S_ISREG(mode)) return StreamKind::Regular;
    if (S_ISDIR(mode)) return StreamKind::Directory;
    if (S_ISFIFO(mode) || S_ISSOCK(mode)) return StreamKind::Pipe;
    // A path comes here with fd -1, so a character device found by path falls through to Other
    // without a terminal test.
    if (S_ISCHR(mode) && fd >= 0 && ::isatty(fd)) return StreamKind::Terminal;
    return StreamKind::Other;
}

int descriptorOf(StandardStream stream) {
    switch (stream) {
        case StandardStream::Input:
            return STDIN_FILENO;
        case StandardStream::Output:
            return STDOUT_FILENO;
        case StandardStream::Error:
            break;
    }
    return STDERR_FILENO;
}

// What a pipe that the command reads may hold, where the system lets it grow (the most an
// unprivileged process may ask for on Linux by default).
constexpr int kPipeBytes = 1 << 20;

// A stream left non-blocking by whoever shares it (a terminal, a pipe) is waited for.
void waitFor(int fd, short events) {
    // The timeout of -1 waits without limit. The result can be ignored because the callers loop: a
    // poll() cut short by a signal only costs them one more attempt.
    pollfd p{fd, events, 0};
    ::poll(&p, 1, -1);
}

// A standard stream through a descriptor of its own.
class StreamFile final : public File {
public:
    StreamFile(int fd, FileRole role) : fd_(fd), role_(role) {
        struct stat st {};
        const bool known = ::fstat(fd_, &st) == 0;
        regular_ = known && S_ISREG(st.st_mode);
        if (regular_) {
            // Offsets given to this object count from here: with the stream standing at 100,
            // offset 0 means byte 100 of the file. A failed lseek() gives -1 and counts as 0.
            const off_t at = ::lseek(fd_, 0, SEEK_CUR);
            start_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
        }
#ifdef F_SETPIPE_SZ
        // A pipe read in larger pieces: each read still gives what has come, sooner or later.
        if (known && S_ISFIFO(st.st_mode) && role == FileRole::Input)
            ::fcntl(fd_, F_SETPIPE_SZ, kPipeBytes);
#endif
    }
    ~StreamFile() override {
        ::close(fd_);
    }
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;

    FileRole role() const override {
        return role_;
    }

    // Returns as soon as some bytes have come, so a count below n does not mean the end; for n
    // above zero only 0 does.
    std::size_t read(char* to, std::size_t n) override {
        for (;;) {
            const ssize_t got = ::read(fd_, to, n);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                waitFor(fd_, POLLIN);
            } else if (errno != EINTR) {
                throw FileError("cannot read the standard input", role_);
            }
        }
    }

    void seek(std::uint64_t offset) override {
        if (!regular_ || ::lseek(fd_, static_cast<off_t>(start_ + offset), SEEK_SET) < 0)
            throw FileError("cannot move in the standard input", role_);
    }

    // pread() leaves the descriptor's position alone, so these calls can be mixed with read().
    // Short reads are repeated, so a result below n means the file ended there.
    std::size_t readAt(char* to, std::size_t n, std::uint64_t offset) override {
        if (!regular_) throw FileError("cannot read the standard input at a place", role_);
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got =
                ::pread(fd_, to + done, n - done, static_cast<off_t>(start_ + offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw FileError("cannot read the standard input", role_);
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

    void writeAt(const char* from, std::size_t n, std::uint64_t offset) override {
        // written_ grows by each piece the system accepts, so after a failure half-way it tells
        // how much went out, and a repeat from the old offset is refused.
        if (offset != written_)
            throw FileError("cannot write the standard output out of order", role_);
        while (n) {
            const ssize_t w = ::write(fd_, from, n);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                waitFor(fd_, POLLOUT);
                continue;
            }
            // EPIPE is seen only where SIGPIPE is ignored, blocked or handled; by its default
            // action the signal ends the process first.
            if (w < 0 && errno == EPIPE) throw ClosedPipe("the standard output's reader has gone");
            // Zero bytes written with n above zero counts as a failure too, or the loop might
            // never end.
            if (w <= 0) throw FileError("cannot write the standard output", role_);
            from += w;
            n -= static_cast<std::size_t>(w);
            written_ += static_cast<std::uint64_t>(w);
        }
    }

    void startWriteback(std::uint64_t, std::uint64_t) override {}

    void flush() override {
        // fsync() fails on a pipe or a terminal, so only a regular file is synced and the others
        // pass quietly.
        if (regular_ && ::fsync(fd_) != 0) throw FileError("cannot flush a file", role_);
    }

    // The size counts from where the stream stood when it was opened.
    std::optional<FileState> state() override {
        std::optional<FileState> state;
        if (regular_) state = detail::descriptors::regularState(fd_);
        // With start_ at 100 a file of 500 bytes reports 400. One cut to 50 bytes since then
        // reports 0, where a plain subtraction of unsigned values would wrap to a huge size.
        if (state) state->size = state->size > start_ ? state->size - start_ : 0;
        return state;
    }

    std::unique_ptr<Mapping> map(std::uint64_t size) override {
        // Mappings start on a page; a stream that stood elsewhere is read instead.
        if (!regular_ || start_ != 0) throw std::bad_alloc();
        return detail::descriptors::mapReadOnly(fd_, size);
    }

private:
    int fd_;
    FileRole role_;
    bool regular_ = false;
    std::uint64_t start_ = 0;
    std::uint64_t written_ = 0;
};

std::unique_ptr<File> streamFile(int stream, FileRole role) {
    // The 3 asks for the lowest free descriptor from 3 up, so the copy never lands in the place of
    // a standard stream that happens to be closed. It is also closed on exec, so child programs do
    // not inherit it.
    const int fd = ::fcntl(stream, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) throw FileError("cannot open a standard stream", role);
    return std::make_unique<StreamFile>(fd, role);
}

}  // namespace

StreamKind kindOf(StandardStream stream) {
    const int fd = descriptorOf(stream);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return StreamKind::Missing;
    return kindOfMode(st.st_mode, fd);
}

StreamKind kindAt(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return StreamKind::Missing;
    return kindOfMode(st.st_mode, -1);
}

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    // An inode number is unique only within its device, so both are needed to compare files.
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

std::unique_ptr<File> standardInput() {
    return streamFile(STDIN_FILENO, FileRole::Input);
}

std::unique_ptr<File> standardOutput() {
    return streamFile(STDOUT_FILENO, FileRole::Result);
}

}  // namespace platform
