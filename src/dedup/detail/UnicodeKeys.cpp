#include "dedup/detail/UnicodeKeys.h"

#include "dedup/detail/KeyCopy.h"
#include "dedup/detail/KeyScan.h"
#include "dedup/detail/KeyWriter.h"
#include "dedup/detail/PlaneTables.h"

#include <bit>
#include <cstring>

namespace dedup::detail {
namespace {

#define LAPIMERVAN_KEY_INLINE [[gnu::always_inline]] inline

LAPIMERVAN_KEY_INLINE std::uint32_t load32(Bytes p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
    return w;
}

// Characters of three bytes from `in` on, each through the table without a branch on what it is
// (kana, kanji, full-width and half-width forms, most that fold), and half-width marks, up to
// anything else: ASCII, a byte that does not decode, the line's last three bytes (it reads four
// at a time). `touched` becomes nonzero when one is not itself.
LAPIMERVAN_KEY_INLINE KeyOut threeByteRun(KeyOut o, KeyOut start, Bytes& in, Bytes end,
                                          const Utf8Plane& plane, std::uint32_t& touched) {
    const std::uint8_t* const blocks = plane.blocks.data();
    const std::uint32_t* const flips = plane.flips.data();
    Bytes p = in;
    std::uint32_t flipped = 0;
    // The element before, which a half-width mark may join (only a three-byte one can be kana).
    std::uint32_t before = o - start >= 3 ? o[-3] | o[-2] << 8 | std::uint32_t(o[-1]) << 16 : 0;
    while (end - p >= 4) {
        const std::uint32_t w = load32(p);
        const std::uint32_t flip = flips[blocks[w & 0xFFFF] * 256 + (w >> 16 & 0xFF)];
        if (flip & kSpecial) {
            if (!(flip & kHalfMark)) break;
            const bool voiced = flip & kVoicedMark;
            const std::uint32_t made = joinedUtf8(before, voiced);
            if (made) {
                put3Packed(o - 3, made);
                before = made;
            } else {
                before = voiced ? 0x9B82E3 : 0x9C82E3;  // ゛ or ゜
                put3Packed(o, before);
                o += 3;
            }
            flipped = 1;
            p += 3;
            continue;
        }
        before = (w ^ flip) & 0xFFFFFF;
        put3Packed(o, before);
        o += 3 - (flip >> 24);
        flipped |= flip;
        p += 3;
    }
    touched |= flipped;
    in = p;
    return o;
}

// The UTF-8 elements of [in, end) from `o` on, in a key that begins at `start`; `touched`
// becomes nonzero when one is not the line's own bytes.
template <bool kWidth, bool kCase>
KeyOut writeUtf8(KeyOut start, KeyOut o, Bytes in, Bytes end, std::uint32_t& touched) {
    const Utf8Plane& plane = utf8Plane<kWidth, kCase>();
#ifdef LAPIMERVAN_KEY_SSE2
    // Sixteen bytes at once while they need only ASCII folded (a line in capitals); a character at
    // a time from the first that need more on.
    for (unsigned n; end - in >= 16 && (n = foldedUtf8Window<kWidth, kCase>(o, in, touched));) {
        in += n;
        o += n;
    }
#endif
    while (in < end) {
        if (*in < 0x80) {
            o = copyAscii<kCase>(o, in, end, touched);
            continue;
        }
        const Bytes from = in;
        o = threeByteRun(o, start, in, end, plane, touched);
        if (in != from) continue;
        if (end - in == 3) {
            const std::uint32_t w = in[0] | in[1] << 8 | std::uint32_t(in[2]) << 16;
            const std::uint32_t flip = plane.flips[plane.blocks[w & 0xFFFF] * 256 + (w >> 16)];
            if (!(flip & kSpecial)) {
                put3Packed(o, w ^ flip);
                o += 3 - (flip >> 24);
                touched |= flip;
                in += 3;
                continue;
            }
        }
        char32_t cp;
        const std::size_t len = platform::decodeUtf8(in, static_cast<std::size_t>(end - in), cp);
        if (len == 0) {
            o = putUndecoded(o, *in++);
            touched = 1;
            continue;
        }
        in += len;
        if (kWidth && isHalfMark(cp)) {  // the line's last character
            o = putHalfMark(o, start, cp == 0xFF9E);
            touched = 1;
            continue;
        }
        const char32_t c = changed<kWidth, kCase>(cp);
        touched |= c ^ cp;
        o = putCodePoint(o, c);
    }
    return o;
}

LAPIMERVAN_KEY_INLINE bool isU3000(Bytes p) {
    return p[0] == 0xE3 && p[1] == 0x80 && p[2] == 0x80;
}

// Without U+0020, U+0009 and U+3000 at either end. In UTF-8 a space or tab byte is always that
// character, and E3 80 80 always U+3000, since E3 never continues a character.
LAPIMERVAN_KEY_INLINE bool isSpaceByte(unsigned char b) {
    return b == ' ' || b == '\t';
}

void trimUtf8(Bytes& p, std::size_t& n) {
    for (;;) {
        if (n && isSpaceByte(*p)) {
            ++p;
            --n;
        } else if (n >= 3 && isU3000(p)) {
            p += 3;
            n -= 3;
        } else {
            break;
        }
    }
    for (;;) {
        if (n && isSpaceByte(p[n - 1]))
            --n;
        else if (n >= 3 && isU3000(p + n - 3))
            n -= 3;
        else
            break;
    }
}

// Whether the line may start or end with a space: one well-predicted test for most lines.
LAPIMERVAN_KEY_INLINE bool mayTrim(Bytes p, std::size_t n) {
    if (n < 3) return true;
    const unsigned first = p[0], last = p[n - 1];
    return isSpaceByte(static_cast<unsigned char>(first)) |
           isSpaceByte(static_cast<unsigned char>(last)) | ((first == 0xE3) & (p[1] == 0x80)) |
           ((last == 0x80) & (p[n - 3] == 0xE3));
}

// kAvx2: the line's check thirty-two bytes at a time (on a processor that has AVX2).
template <bool kWidth, bool kCase, bool kTrim, bool kAvx2>
std::string_view utf8Key(KeyBuffer& buffer, std::string_view line) {
    auto p = reinterpret_cast<Bytes>(line.data());
    std::size_t n = line.size();
    if (kTrim && mayTrim(p, n)) trimUtf8(p, n);
    std::size_t own;
#ifdef LAPIMERVAN_KEY_AVX2
    if constexpr (kAvx2)
        own = ownUtf8Avx2<kWidth, kCase>(p, n);
    else
#endif
        own = ownUtf8<kWidth, kCase>(p, n);
    const std::string_view itself(reinterpret_cast<const char*>(p), n);
    if (own == n) return itself;
    // A byte gives at most two bytes of key (an undecoded one; no character grows by more than
    // half).
    const auto out = reinterpret_cast<KeyOut>(buffer.reserve(2 * n));
#ifdef LAPIMERVAN_KEY_SSE2
    // A line in ASCII that is not its own key has capitals: folded at once.
    if (kCase && n >= 16 && (p[0] | p[n - 1]) < 0x80 && foldedAsciiLine(out, p, n))
        return {reinterpret_cast<const char*>(out), n};
#endif
    copyPrefix(out, p, own);
    std::uint32_t touched = 0;
    const KeyOut o = writeUtf8<kWidth, kCase>(out, out + own, p + own, p + n, touched);
    if (!touched) return itself;
    return {reinterpret_cast<const char*>(out), static_cast<std::size_t>(o - out)};
}

template <bool kBigEndian>
LAPIMERVAN_KEY_INLINE KeyOut putUnit(KeyOut o, char32_t u) {
    o[kBigEndian ? 0 : 1] = static_cast<unsigned char>(u >> 8);
    o[kBigEndian ? 1 : 0] = static_cast<unsigned char>(u);
    return o + 2;
}

// The units of [in, in + 2 * n) from `o` on, in a key that begins at `start`: UTF-16 in the same
// order, each element as its units. A unit of the first plane takes one path through the table.
template <bool kWidth, bool kCase, bool kBigEndian>
KeyOut writeUtf16(KeyOut start, KeyOut o, Bytes in, std::size_t n, std::uint32_t& touched) {
    const Utf16Plane& plane = utf16Plane<kWidth, kCase>();
    const std::uint8_t* blocks = plane.blocks.data();
    const std::uint32_t* flips = plane.flips.data();
    const Bytes end = in + 2 * n;
#ifdef LAPIMERVAN_KEY_SSE2
    Bytes windowFrom = in;  // where eight units are tried at once again
#endif
    while (in < end) {
#ifdef LAPIMERVAN_KEY_SSE2
        // Eight units at once where their key is arithmetic, else a unit at a time for eight.
        if (in >= windowFrom && end - in >= 16) {
            if (foldedUtf16Window<kWidth, kCase, kBigEndian>(o, in, touched)) {
                in += 16;
                o += 16;
                continue;
            }
            windowFrom = in + 16;
        }
#endif
        const char32_t u = unitAt<kBigEndian>(in);
        in += 2;
        const std::uint32_t flip = flips[blocks[u >> 6] * 64 + (u & 0x3F)];
        if (!(flip & kSpecial)) {
            o = putUnit<kBigEndian>(o, u ^ flip);
            touched |= flip;
            continue;
        }
        if (kWidth && (flip & kHalfMark)) {
            touched = 1;
            const bool voiced = flip & kVoicedMark;
            if (o - start >= 2) {
                if (const char32_t made = joined(unitAt<kBigEndian>(o - 2), voiced)) {
                    putUnit<kBigEndian>(o - 2, made);
                    continue;
                }
            }
            o = putUnit<kBigEndian>(o, loneMark(voiced));
            continue;
        }
        // A surrogate.
        const char32_t low = in < end ? unitAt<kBigEndian>(in) : 0;
        if (u <= 0xDBFF && low - 0xDC00 <= 0xDFFF - 0xDC00) {
            in += 2;
            const char32_t pair = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            const char32_t cp = kCase ? foldCase(pair) : pair;  // in its plane
            touched |= cp ^ pair;
            o = putUnit<kBigEndian>(o, 0xD800 + ((cp - 0x10000) >> 10));
            o = putUnit<kBigEndian>(o, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            o = putUnit<kBigEndian>(o, u);  // unpaired: itself
        }
    }
    return o;
}

LAPIMERVAN_KEY_INLINE bool isSpace(char32_t u) {
    return u == 0x20 || u == 0x09 || u == 0x3000;
}

template <bool kWidth, bool kCase, bool kTrim, bool kBigEndian, bool kAvx2>
std::string_view utf16Key(KeyBuffer& buffer, std::string_view line) {
    const auto p = reinterpret_cast<Bytes>(line.data());
    const bool odd = line.size() & 1;
    std::size_t from = 0, to = line.size() / 2;
    if constexpr (kTrim) {
        while (from < to && isSpace(unitAt<kBigEndian>(p + 2 * from))) ++from;
        // An odd final byte is the last element, and no space.
        if (!odd)
            while (to > from && isSpace(unitAt<kBigEndian>(p + 2 * (to - 1)))) --to;
    }
    const Bytes q = p + 2 * from;
    const std::size_t n = to - from;
    std::size_t own;
#ifdef LAPIMERVAN_KEY_AVX2
    if constexpr (kAvx2)
        own = ownUtf16Avx2<kCase, kBigEndian>(q, n);
    else
#endif
        own = ownUtf16<kWidth, kCase, kBigEndian>(q, n);
    const std::string_view itself(reinterpret_cast<const char*>(q), 2 * n + odd);
    if (own == n) return itself;
    const auto out = reinterpret_cast<KeyOut>(buffer.reserve(2 * n + 1));
    copyPrefix(out, q, 2 * own);
    std::uint32_t touched = 0;
    KeyOut o =
        writeUtf16<kWidth, kCase, kBigEndian>(out, out + 2 * own, q + 2 * own, n - own, touched);
    if (!touched) return itself;
    if (odd) *o++ = p[line.size() - 1];
    return {reinterpret_cast<const char*>(out), static_cast<std::size_t>(o - out)};
}

template <template <bool, bool, bool, bool> class Pick>
KeyFunction pick(KeyOptions o) {
    bool avx2 = false;
#ifdef LAPIMERVAN_KEY_AVX2
    avx2 = hasAvx2();
#endif
    const int which =
        (avx2 ? 8 : 0) | (o.ignoreWidth ? 4 : 0) | (o.ignoreCase ? 2 : 0) | (o.trim ? 1 : 0);
    static constexpr KeyFunction kFunctions[16] = {
        Pick<false, false, false, false>::f, Pick<false, false, true, false>::f,
        Pick<false, true, false, false>::f,  Pick<false, true, true, false>::f,
        Pick<true, false, false, false>::f,  Pick<true, false, true, false>::f,
        Pick<true, true, false, false>::f,   Pick<true, true, true, false>::f,
        Pick<false, false, false, true>::f,  Pick<false, false, true, true>::f,
        Pick<false, true, false, true>::f,   Pick<false, true, true, true>::f,
        Pick<true, false, false, true>::f,   Pick<true, false, true, true>::f,
        Pick<true, true, false, true>::f,    Pick<true, true, true, true>::f,
    };
    return kFunctions[which];
}

template <bool kWidth, bool kCase, bool kTrim, bool kAvx2>
struct Utf8Of {
    static constexpr KeyFunction f = utf8Key<kWidth, kCase, kTrim, kAvx2>;
};
template <bool kWidth, bool kCase, bool kTrim, bool kAvx2>
struct Utf16LeOf {
    static constexpr KeyFunction f = utf16Key<kWidth, kCase, kTrim, false, kAvx2>;
};
template <bool kWidth, bool kCase, bool kTrim, bool kAvx2>
struct Utf16BeOf {
    static constexpr KeyFunction f = utf16Key<kWidth, kCase, kTrim, true, kAvx2>;
};

}  // namespace

KeyFunction utf8KeyFunction(KeyOptions options) {
    return pick<Utf8Of>(options);
}

KeyFunction utf16KeyFunction(KeyOptions options, bool bigEndian) {
    return bigEndian ? pick<Utf16BeOf>(options) : pick<Utf16LeOf>(options);
}

}  // namespace dedup::detail
