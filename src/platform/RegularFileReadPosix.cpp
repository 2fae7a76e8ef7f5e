#include "platform/RegularFileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// Reads exactly `size` bytes, or fails when the file ends sooner.
bool readExactly(int fd, char* data, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

}  // namespace

bool readRegularFile(const std::string& name, QByteArray& bytes,
                     const std::function<void()>& yield) {
    // Not blocking: a file swapped for a pipe since the caller's test must not hang it.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (yield) yield();
    const bool read = regular && readExactly(fd, bytes.data(), bytes.size());
    const bool closed = ::close(fd) == 0;
    if (yield) yield();
    return read && closed;
}

}  // namespace platform
