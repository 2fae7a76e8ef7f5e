#include "publisher/Notice.h"

using namespace Qt::StringLiterals;

namespace publisher {

std::optional<QString> extractNotice(const QString& page, const std::function<void()>& yield) {
    const qsizetype at = page.indexOf(kNoticeMarker);
    if (at < 0) return std::nullopt;
    if (yield) yield();

    QString notice = page.mid(at + kNoticeMarker.size(), kMaxNoticeChars);
    // A half of a pair can be neither shown nor logged: the whole character goes.
    if (notice.size() == kMaxNoticeChars && notice.back().isHighSurrogate()) notice.chop(1);
    // Only the ordinary space is trimmed; a full-width space belongs to the notice.
    qsizetype first = 0, end = notice.size();
    while (first < end && notice[first] == u' ') ++first;
    while (end > first && notice[end - 1] == u' ') --end;
    notice = notice.mid(first, end - first);

    for (const QString& tag : {u"<BR>"_s, u"<BR />"_s}) {
        if (!notice.contains(tag, Qt::CaseInsensitive)) continue;
        if (yield) yield();
        notice.replace(tag, u"\n"_s, Qt::CaseInsensitive);
    }
    notice.replace(u"\r\n"_s, u"\n"_s);
    notice.replace(u"\n"_s, u"\r\n"_s);

    // An empty line ends the notice; the kept text ends with the first of its two line breaks.
    const qsizetype blank = notice.indexOf(u"\r\n\r\n"_s);
    if (blank >= 0) notice.truncate(blank + 2);
    return notice;
}

bool noticeIsLogged(const QString& log, const QString& notice,
                    const platform::TextEncoding& encoding) {
    return log.contains(encoding.decode(encoding.encode(notice)));
}

QString appendNoticeToLog(const QString& log, const QString& notice) {
    return log + notice + u"\r\n"_s;
}

}  // namespace publisher
