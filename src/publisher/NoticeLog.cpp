#include "publisher/NoticeLog.h"

#include "platform/FileTests.h"
#include "platform/TextEncoding.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

using namespace Qt::StringLiterals;

namespace publisher {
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

NoticeLogRead ReadNoticeLog(const QString& path, const std::function<void()>& yield,
                            const platform::TextEncoding& encoding) {
    using Status = NoticeLogRead::Status;
    const QByteArray name = QFile::encodeName(path);
    const auto size = platform::regularFileSize(name.toStdString());
    if (!size) return {Status::Absent, {}};
    if (*size == 0) return {Status::Read, {}};
    if (*size > static_cast<std::uint64_t>(kMaxNoticeLogBytes)) return {Status::Failed, {}};

    QByteArray bytes(static_cast<qsizetype>(*size), Qt::Uninitialized);
    // Not blocking: a file swapped for a pipe since the test above must not hang the start.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {Status::Failed, {}};
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (yield) yield();
    const bool read = regular && readExactly(fd, bytes.data(), bytes.size());
    const bool closed = ::close(fd) == 0;
    if (yield) yield();
    if (!read || !closed) return {Status::Failed, {}};
    QString text = encoding.decode(bytes);
    return {Status::Read, std::move(text), std::move(bytes)};
}

bool WriteNoticeLog(const QString& path, const QString& log) {
    return WriteNoticeLog(path, QByteArray(), log);
}

bool WriteNoticeLog(const QString& path, const QByteArray& kept, const QString& appended,
                    const platform::TextEncoding& encoding, platform::FileWriting& files) {
    const QByteArray bytes = kept + encoding.encode(appended + u"\r\n"_s);
    return platform::replaceFile(QFile::encodeName(path).toStdString(),
                                 std::string_view(bytes.constData(), bytes.size()), files);
}

}  // namespace publisher
