#pragma once

#include "platform/Files.h"
#include "platform/TextEncoding.h"

#include <QString>

#include <functional>

namespace publisher {

// The notice log file, beside the program.
inline constexpr char kNoticeLogFileName[] = "InfoLog.txt";
// A larger log is refused as unreadable instead of exhausting memory.
inline constexpr qint64 kMaxNoticeLogBytes = 64 * 1024 * 1024;

struct NoticeLogRead {
    enum class Status {
        Absent,  // no regular file of that name: nothing was read
        Read,    // text holds the whole log (empty for a 0-byte file)
        Failed,  // the file exists but could not be read
    };
    Status status = Status::Absent;
    QString text;      // decoded, for the test whether a notice is already logged
    QByteArray bytes;  // the file's bytes exactly as they stand
};

// Reads the whole log, decoded from `encoding`. `yield` (when set) runs after the file is opened
// and after it is closed. A link in the log's place is read through.
NoticeLogRead ReadNoticeLog(
    const QString& path, const std::function<void()>& yield = {},
    const platform::TextEncoding& encoding = platform::TextEncoding::system());

// Writes `kept` byte for byte, then `appended` + CR LF in `encoding`, as a new regular file in
// place of `path`: written and flushed under a hidden name in the same folder through `files`,
// then renamed over `path`, with the permissions of the file it replaces. The old log stays whole
// until the new one is complete, and a link there is replaced, its target never written. `kept` is
// the log as it was read: bytes that are not valid in the codeset (a log written under another
// locale or by another editor) survive untouched. Nothing yields. Returns false when the log could
// not be written; the old file is then untouched and nothing is left beside it.
bool WriteNoticeLog(const QString& path, const QByteArray& kept, const QString& appended,
                    const platform::TextEncoding& encoding = platform::TextEncoding::system(),
                    platform::FileSystem& files = platform::systemFiles());
// The whole log from text: WriteNoticeLog(path, {}, log).
bool WriteNoticeLog(const QString& path, const QString& log);

}  // namespace publisher
