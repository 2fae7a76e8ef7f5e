// The single-copy lock on POSIX systems: flock on the lock file.
#include "platform/SingleCopy.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

SingleCopy::State SingleCopy::lock(const QString& path, std::intptr_t& handle) {
    // Reading is all a lock needs, so a lock file another user made is locked all the same. Not
    // followed and not waited for: a link or a pipe planted in its place must neither lead
    // elsewhere nor hold the start.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) return State::Unavailable;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return State::Unavailable;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        handle = fd;
        return State::Held;
    }
    const bool taken = errno == EWOULDBLOCK;
    ::close(fd);
    return taken ? State::HeldByAnotherCopy : State::Unavailable;
}

void SingleCopy::unlock(std::intptr_t handle) {
    // Closing the only descriptor of the file lets go of the lock.
    ::close(static_cast<int>(handle));
}

}  // namespace platform
