#pragma once

#include "dedup/LineKey.h"
#include "dedup/detail/KeyBuffer.h"

#include <string_view>

// The keys of lines in UTF-8 and in UTF-16 (LineKey.h): a line that no option changes is its own
// key; any other is written from its first change on, the bytes before it copied.
namespace dedup::detail {

// The key of `line`: a part of the line itself, or written to `buffer`.
using KeyFunction = std::string_view (*)(KeyBuffer& buffer, std::string_view line);

// For options that are not all off.
KeyFunction utf8KeyFunction(KeyOptions options);
KeyFunction utf16KeyFunction(KeyOptions options, bool bigEndian);

}  // namespace dedup::detail
