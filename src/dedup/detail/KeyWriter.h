#pragma once

#include "dedup/detail/KeyTables.h"

#include <bit>
#include <cstdint>
#include <cstring>

// The elements of a line's key (LineKey.h) with width (kWidth) and then case (kCase) applied, and
// their writing in UTF-8. Each put function takes where the next element goes and returns where the
// one after it goes; the room is the caller's. The options are template arguments so that a key's
// loop tests none of them per character.
namespace dedup::detail {

#define LAPIMERVAN_KEY_INLINE [[gnu::always_inline]] inline

using KeyOut = unsigned char*;

// Simple case folding of one element (CaseFolding.txt, statuses C and S).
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

// The three bytes of a packed code (the first in the low eight bits); four written, the fourth
// within the room's slack.
LAPIMERVAN_KEY_INLINE void put3Packed(KeyOut o, std::uint32_t code) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(o, &code, 4);
    } else {
        o[0] = static_cast<unsigned char>(code);
        o[1] = static_cast<unsigned char>(code >> 8);
        o[2] = static_cast<unsigned char>(code >> 16);
    }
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

// The half-width voiced and semi-voiced marks, which join the character before them.
LAPIMERVAN_KEY_INLINE bool isHalfMark(char32_t cp) {
    return cp - 0xFF9E <= 1;
}

// What NFC makes of `base` and the mark (U+3099 when `voiced`, else U+309A); 0 for nothing.
LAPIMERVAN_KEY_INLINE char32_t joined(char32_t base, bool voiced) {
    using namespace keytables;
    const char32_t i = base - kFirstKana;
    if (i >= sizeof kVoiced / sizeof kVoiced[0]) return 0;
    return voiced ? kVoiced[i] : kSemiVoiced[i];
}

// The mark that does not join: ゛ or ゜ (which no option changes).
LAPIMERVAN_KEY_INLINE char32_t loneMark(bool voiced) {
    return voiced ? 0x309B : 0x309C;
}

// The element that width and then case make of `cp`: any element but a half-width mark.
template <bool kWidth, bool kCase>
LAPIMERVAN_KEY_INLINE char32_t changed(char32_t cp) {
    if constexpr (kWidth) {
        if (cp == 0x3000) {
            cp = 0x20;
        } else if (cp - 0xFF01 <= 0xFF5E - 0xFF01) {
            cp -= 0xFEE0;
        } else if (cp - keytables::kFirstHalfwidthKana <= 0xFF9D - keytables::kFirstHalfwidthKana) {
            cp = keytables::kHalfwidthKana[cp - keytables::kFirstHalfwidthKana];
        }
    }
    if constexpr (kCase) cp = foldCase(cp);
    return cp;
}

// A half-width mark in a key of UTF-8 elements [start, o): it joins the element before it, read
// back from the key (E3 there starts a three-byte element, and every kana a mark joins is one,
// U+3040 to U+30FF, as is what NFC makes of it), or is ゛ or ゜.
inline KeyOut putHalfMark(KeyOut o, KeyOut start, bool voiced) {
    if (o - start >= 3 && o[-3] == 0xE3) {
        const char32_t prev = 0x3000 | (o[-2] & 0x3Fu) << 6 | (o[-1] & 0x3Fu);
        if (const char32_t made = joined(prev, voiced)) {
            put3(o - 3, made);  // no kana has a case
            return o;
        }
    }
    put3(o, loneMark(voiced));
    return o + 3;
}

// Any element in UTF-8: a code point or kUndecodedByte + b. `start` is where the key begins.
template <bool kWidth, bool kCase>
LAPIMERVAN_KEY_INLINE KeyOut putElement(KeyOut o, KeyOut start, char32_t cp) {
    if (kWidth && isHalfMark(cp)) return putHalfMark(o, start, cp == 0xFF9E);
    return putCodePoint(o, changed<kWidth, kCase>(cp));
}

#undef LAPIMERVAN_KEY_INLINE

}  // namespace dedup::detail
