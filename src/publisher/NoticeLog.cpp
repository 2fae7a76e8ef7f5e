/*
 * Loads the notice log into memory and replaces it on disk. The reader returns the decoded text
 * together with the raw bytes; handing those bytes back as `kept` means the writer encodes only
 * the new text. A FileError while writing becomes a false result.
 */
#include "publisher/NoticeLog.h"

#include "platform/FileNames.h"
#include "platform/FileTests.h"
#include "platform/HiddenNames.h"
#include "platform/RegularFileRead.h"
#include "platform/TextEncoding.h"

#include <QDir>

#include <utility>

using namespace Qt::StringLiterals;

namespace publisher {

NoticeLogRead ReadNoticeLog(const QString& path, const std::function<void()>& yield,
                            const platform::TextEncoding& encoding) {
    using Status = NoticeLogRead::Status;
    const std::string name = platform::fileName(path);
    const auto size = platform::regularFileSize(name);
    if (!size) return {Status::Absent, {}};
    if (*size == 0) return {Status::Read, {}};
    // Checked before the buffer is allocated; exactly 64 MiB is still read. `yield` does not run
    // for an absent, empty or oversized log.
    if (*size > static_cast<std::uint64_t>(kMaxNoticeLogBytes)) return {Status::Failed, {}};

    QByteArray bytes(static_cast<qsizetype>(*size), Qt::Uninitialized);
    if (!platform::readRegularFile(name, bytes, yield)) return {Status::Failed, {}};
    QString text = encoding.decode(bytes);
    return {Status::Read, std::move(text), std::move(bytes)};
}

bool WriteNoticeLog(const QString& path, const QString& log) {
    return WriteNoticeLog(path, QByteArray(), log);
}

bool WriteNoticeLog(const QString& path, const QByteArray& kept, const QString& appended,
                    const platform::TextEncoding& encoding, platform::FileSystem& files) {
    const QByteArray bytes = kept + encoding.encode(appended + u"\r\n"_s);
    const QString qtPath = QDir::fromNativeSeparators(path);
    // Converting separators keeps the length, so the index fits `path` too: "C:\Logs\InfoLog.txt"
    // gives 7 + 1 = 8 characters, "C:\Logs\". Without a separator, -1 + 1 leaves the folder empty.
    const QString folder = path.left(qtPath.lastIndexOf(u'/') + 1);
    const std::string name = platform::fileName(path);
    try {
        // Its hidden name goes with the object unless it took the log's name.
        const auto log = files.createHidden(platform::fileName(folder), platform::FileRole::Result,
                                            platform::HiddenNames::make());
        log->writeAt(bytes.constData(), static_cast<std::size_t>(bytes.size()), 0);
        log->flush();
        // The rename comes last: if copying the permissions fails, it is skipped and the old log
        // keeps its name.
        return log->copyPermissionsFrom(name) && log->renameTo(name);
    } catch (const platform::FileError&) {
        return false;
    }
}

}  // namespace publisher
