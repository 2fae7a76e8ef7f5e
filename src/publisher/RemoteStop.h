#pragma once

#include <QString>
#include <QStringView>

namespace publisher {

// The remote stop marker: "Urgency stop" and a full-width colon.
inline constexpr QStringView kStopMarker = u"Urgency stop\uFF1A";

// True when the page carries the stop marker (exact) and the 7 characters that start 19
// characters after the marker's first case-insensitive occurrence, trailing spaces removed, equal
// `stopCode`.
bool remoteStopFires(const QString& page, const QString& stopCode);

}  // namespace publisher
