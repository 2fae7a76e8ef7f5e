#pragma once

#include <QString>

namespace publisher {

// Build settings of a deployment, fixed at configure time (LAPIMERVAN_VENDOR_SCHEME,
// LAPIMERVAN_VENDOR_HOST, LAPIMERVAN_STOP_CODE).

// "http" or "https".
QString publisherScheme();
// Host name or address, optionally followed by ":port".
QString publisherHost();
// The publisher's page: scheme://HOST/lapimervan/
QString publisherPageUrl();
// Seven printable ASCII punctuation characters.
QString stopCode();

}  // namespace publisher
