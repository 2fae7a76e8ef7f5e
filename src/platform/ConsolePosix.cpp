#include "platform/Console.h"
#include "platform/TextEncoding.h"

#include <QString>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

int descriptorOf(StandardStream stream) {
    return stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

void writeText(StandardStream stream, std::string_view utf8) {
    const TextEncoding& encoding = TextEncoding::system();
    QByteArray converted;
    if (!encoding.isUtf8()) {
        converted =
            encoding.encode(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
        utf8 = std::string_view(converted.constData(), static_cast<std::size_t>(converted.size()));
    }
    const int fd = descriptorOf(stream);
    const char* from = utf8.data();
    std::size_t n = utf8.size();
    while (n) {
        const ssize_t w = ::write(fd, from, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        if (w < 0 && errno == EPIPE) throw ClosedPipe("the stream's reader has gone");
        if (w <= 0) throw FileError("cannot write a standard stream", FileRole::Result);
        from += w;
        n -= static_cast<std::size_t>(w);
    }
}

unsigned terminalColumns(StandardStream stream) {
    winsize size{};
    if (::ioctl(descriptorOf(stream), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

bool userReadsJapanese() {
    return localeVariablesSayJapanese([](const char* name) { return std::getenv(name); });
}

}  // namespace platform
