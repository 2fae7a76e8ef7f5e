#pragma once

#include "platform/TextEncoding.h"

#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace publisher {

// The notice marker: "ラピコットメルヴァーンお知らせ" and a full-width colon.
inline constexpr QStringView kNoticeMarker = u"ラピコットメルヴァーンお知らせ\uFF1A";
// Raw page characters (UTF-16 units) taken after the marker.
inline constexpr qsizetype kMaxNoticeChars = 500;

// The notice of a page: nothing when the page has no notice marker (exact). Otherwise the at
// most 500 characters after the first marker (one less where the limit would cut a character
// outside the basic plane in half), ordinary spaces trimmed, "<BR>" and "<BR />"
// (any letter case) turned into line breaks, every line break made CR LF, and cut just after the
// first line break of the first empty line. `yield` (when set) runs once the marker is found and
// before each kind of tag is replaced, if that tag occurs.
std::optional<QString> extractNotice(const QString& page, const std::function<void()>& yield = {});

// True when the log already holds the notice as the log would hold it: encoded in `encoding` and
// decoded again. A notice that the encoding holds whole is looked for exactly (a substring);
// characters it cannot hold are compared as the log stores them, so two notices that differ only
// in those count as one.
bool noticeIsLogged(const QString& log, const QString& notice,
                    const platform::TextEncoding& encoding = platform::TextEncoding::system());

// The log after the closing notice window appended the notice: log + notice + CR LF.
QString appendNoticeToLog(const QString& log, const QString& notice);

}  // namespace publisher
