#pragma once

#include "dedup/detail/KeyTables.h"

#include <cstdint>
#include <cstring>

// Writing the elements of a line's key (LineKey.h) with width (kWidth) and then case (kCase)
// applied. Each function takes where the next element goes and returns where the one after it
// goes; the room is the caller's. The options are template arguments so that a key's loop tests
// none of them per character.
namespace dedup::detail {

#define LAPIMERVAN_KEY_INLINE [[gnu::always_inline]] inline

using KeyOut = unsigned char*;

// Whether simple case folding may change the character.
LAPIMERVAN_KEY_INLINE bool mayFold(char32_t cp) {
    using namespace keytables;
    return cp <= kLastFolded && kFoldBlocks[cp >> kFoldBlockBits] != 0;
}

LAPIMERVAN_KEY_INLINE char32_t foldCase(char32_t cp) {
    using namespace keytables;
    if (cp < 0x80) return cp - U'A' < 26 ? cp + 0x20 : cp;
    if (cp > kLastFolded) return cp;
    const char32_t delta = kFoldDeltas[(kFoldBlocks[cp >> kFoldBlockBits] << kFoldBlockBits) |
                                       (cp & ((1u << kFoldBlockBits) - 1))];
    return (cp & ~char32_t(0xFFFF)) | ((cp + delta) & 0xFFFF);
}

// Eight ASCII bytes in a word with A to Z folded: each byte below 0x80 gets 0x20 where it is
// at least 'A' (b + 0x3F reaches 0x80) and below '[' (b + 0x25 does not); no carry crosses bytes.
LAPIMERVAN_KEY_INLINE std::uint64_t foldAsciiWord(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    const std::uint64_t upper = ((w + 0x3F * kOnes) ^ (w + 0x25 * kOnes)) & (0x80 * kOnes);
    return w | (upper >> 2);
}

template <bool kCase>
LAPIMERVAN_KEY_INLINE KeyOut putAscii(KeyOut o, unsigned char c) {
    *o = kCase && unsigned(c) - 'A' < 26 ? c + 0x20 : c;
    return o + 1;
}

// `n` (at most 8) ASCII bytes held in a word in their order in memory; the room holds 8 bytes.
template <bool kCase>
LAPIMERVAN_KEY_INLINE KeyOut putAsciiWord(KeyOut o, std::uint64_t w, unsigned n) {
    if constexpr (kCase) w = foldAsciiWord(w);
    std::memcpy(o, &w, 8);
    return o + n;
}

// An undecoded byte: F8 + b / 64, 80 + b % 64.
LAPIMERVAN_KEY_INLINE KeyOut putUndecoded(KeyOut o, unsigned char b) {
    o[0] = static_cast<unsigned char>(0xF8 | b >> 6);
    o[1] = static_cast<unsigned char>(0x80 | (b & 0x3F));
    return o + 2;
}

LAPIMERVAN_KEY_INLINE void put3(KeyOut o, char32_t cp) {
    o[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
    o[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
}

LAPIMERVAN_KEY_INLINE KeyOut putCodePoint(KeyOut o, char32_t cp) {
    if (cp < 0x80) {
        o[0] = static_cast<unsigned char>(cp);
        return o + 1;
    }
    if (cp < 0x800) {
        o[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
        o[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return o + 2;
    }
    if (cp < 0x10000) {
        put3(o, cp);
        return o + 3;
    }
    if (cp < 0x110000) {
        o[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
        o[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
        o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return o + 4;
    }
    return putUndecoded(o, static_cast<unsigned char>(cp - 0x110000));
}

// A half-width mark joining the element before it, read back from the key [start, o): E3 there
// starts a three-byte element, and every kana a mark joins is one (U+3040 to U+30FF), as is what
// NFC makes of it. Whether it joined.
inline bool joinMark(KeyOut o, KeyOut start, bool voiced) {
    using namespace keytables;
    if (o - start < 3 || o[-3] != 0xE3) return false;
    const char32_t cp = 0x3000 | (o[-2] & 0x3Fu) << 6 | (o[-1] & 0x3Fu);
    const char32_t i = cp - kFirstKana;
    if (i >= sizeof kVoiced / sizeof kVoiced[0]) return false;
    const char32_t made = voiced ? kVoiced[i] : kSemiVoiced[i];
    if (!made) return false;
    put3(o - 3, made);  // no kana has a case
    return true;
}

// Whether width may change the character.
LAPIMERVAN_KEY_INLINE bool mayWiden(char32_t cp) {
    return cp == 0x3000 || cp - 0xFF01 <= 0xFF9F - 0xFF01;
}

// Any element: a code point or kUndecodedByte + b. `start` is where the key begins.
template <bool kWidth, bool kCase>
LAPIMERVAN_KEY_INLINE KeyOut putElement(KeyOut o, KeyOut start, char32_t cp) {
    if constexpr (kWidth) {
        if (mayWiden(cp)) {
            if (cp == 0x3000) {
                cp = 0x20;
            } else if (cp <= 0xFF5E) {
                cp -= 0xFEE0;
            } else if (cp >= keytables::kFirstHalfwidthKana && cp <= 0xFF9D) {
                cp = keytables::kHalfwidthKana[cp - keytables::kFirstHalfwidthKana];
            } else if (cp >= 0xFF9E) {
                const bool voiced = cp == 0xFF9E;
                if (joinMark(o, start, voiced)) return o;
                cp = voiced ? 0x309B : 0x309C;
            }
        }
    }
    if constexpr (kCase) cp = foldCase(cp);
    return putCodePoint(o, cp);
}

#undef LAPIMERVAN_KEY_INLINE

}  // namespace dedup::detail
