#pragma once

#include <QString>

namespace vendor {

// Build settings of a deployment, fixed at configure time (LAPIMERVAN_VENDOR_SCHEME,
// LAPIMERVAN_VENDOR_HOST, LAPIMERVAN_STOP_CODE).

// "http" or "https".
QString vendorScheme();
// Host name or address, optionally followed by ":port".
QString vendorHost();
// The vendor page: scheme://HOST/lapimervan/
QString vendorPageUrl();
// Seven printable ASCII punctuation characters.
QString stopCode();

}  // namespace vendor
