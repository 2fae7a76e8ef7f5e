#include "publisher/RemoteStop.h"

namespace publisher {

bool remoteStopFires(const QString& page, const QString& stopCode) {
    if (!page.contains(kStopMarker)) return false;
    // The place is that of the first case-insensitive occurrence, which may be an earlier case
    // variant of the exact marker.
    const qsizetype at = page.indexOf(kStopMarker, 0, Qt::CaseInsensitive);
    QString code = page.mid(at + 19, 7);
    while (code.endsWith(u' ')) code.chop(1);
    return code == stopCode;
}

}  // namespace publisher
