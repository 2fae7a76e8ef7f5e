#pragma once

#include <windows.h>

#include <string>

// What TextEncoding and TextDecoder know of Windows code pages.
namespace platform::detail {

// The Windows code page that a codeset name means, or 0.
UINT codePageNumber(const std::string& codeset);
// The code page of a codeset, with what the system tells of it. Throws std::runtime_error for
// one it does not know (UTF-8 included: that is read as UTF-8, not through a code page).
UINT knownCodePage(const std::string& codeset, CPINFO& info);
// Whether the converter reports bytes it cannot convert for this code page (the ISO-2022 pages,
// UTF-7 and a few others take no flags at all).
bool reportsInvalid(UINT cp);
// Whether the bytes convert as a whole, none of them invalid.
bool converts(UINT cp, const char* bytes, int size);
// Whether a byte alone is a character. Windows gives the bytes a code page leaves undefined a C1
// control or a private character of its own (932: 0x80 is U+0080, 0xA0 and 0xFD to 0xFF are
// U+F8F0 to U+F8F3); these are invalid bytes, as elsewhere.
bool isDefinedByte(UINT cp, char byte);

}  // namespace platform::detail
