#include "publisher/RemoteStop.h"

namespace publisher {

namespace {

// The page's stop switch: the marker, six characters of any kind, then the stop code.
constexpr qsizetype kCharactersBeforeCode = 6;
constexpr qsizetype kStopCodeLength = 7;
constexpr qsizetype kCodeOffset = kStopMarker.size() + kCharactersBeforeCode;

}  // namespace

bool remoteStopFires(const QString& page, const QString& stopCode) {
    if (!page.contains(kStopMarker)) return false;
    // The place is that of the first case-insensitive occurrence, which may be an earlier case
    // variant of the exact marker.
    const qsizetype at = page.indexOf(kStopMarker, 0, Qt::CaseInsensitive);
    QString code = page.mid(at + kCodeOffset, kStopCodeLength);
    while (code.endsWith(u' ')) code.chop(1);
    return code == stopCode;
}

}  // namespace publisher
