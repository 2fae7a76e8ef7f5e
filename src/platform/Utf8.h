#pragma once

#include <cstddef>

namespace platform {

// The UTF-8 sequence at p, of which `left` (at least 1) bytes may be read: its length, and its
// code point in `cp`; 0 where no valid sequence starts there (a stray or cut-off byte, an
// overlong form, an encoded surrogate, a code point above U+10FFFF).
inline std::size_t decodeUtf8(const unsigned char* p, std::size_t left, char32_t& cp) {
    const char32_t b = p[0];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    if (b < 0xC2) return 0;
    if (b < 0xE0) {
        if (left < 2 || (p[1] & 0xC0) != 0x80) return 0;
        cp = ((b & 0x1F) << 6) | (p[1] & 0x3Fu);
        return 2;
    }
    if (b < 0xF0) {
        if (left < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
        cp = ((b & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        return cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF) ? 3 : 0;
    }
    if (b < 0xF5) {
        if (left < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
            return 0;
        cp = ((b & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
        return cp >= 0x10000 && cp <= 0x10FFFF ? 4 : 0;
    }
    return 0;
}

}  // namespace platform
