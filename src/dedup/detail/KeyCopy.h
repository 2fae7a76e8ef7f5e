#pragma once

#include "dedup/detail/KeyScan.h"
#include "dedup/detail/KeyWriter.h"

#include <bit>
#include <cstdint>
#include <cstring>

// Bytes of a key written many at a time: ASCII, a copied start, and windows of sixteen bytes
// whose key takes no more than arithmetic.
namespace dedup::detail {

#define LAPIMERVAN_KEY_INLINE [[gnu::always_inline]] inline

// The ASCII bytes from `in` on, A to Z folded with kCase, sixteen or eight at a time where they
// can; `in` moves to where they end, and `touched` becomes nonzero if one was folded. Writes up to
// sixteen bytes past what it copies while sixteen are left to read (which the room's bound of at
// least two bytes of key per byte of line, and its slack, hold).
template <bool kCase>
LAPIMERVAN_KEY_INLINE KeyOut copyAscii(KeyOut o, Bytes& in, Bytes end, std::uint32_t& touched) {
#ifdef LAPIMERVAN_KEY_SSE2
    while (end - in >= 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(x));
        const unsigned n = static_cast<unsigned>(std::countr_zero(high | 0x10000u));
        if constexpr (kCase) {
            const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('A' - 1)),
                                                _mm_cmplt_epi8(x, _mm_set1_epi8('Z' + 1)));
            x = _mm_or_si128(x, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
            touched |= static_cast<unsigned>(_mm_movemask_epi8(upper)) & ((1u << n) - 1);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), x);
        o += n;
        in += n;
        if (high) return o;
    }
#endif
    while (end - in >= 8) {
        const std::uint64_t x = load64(in);
        if (x & (0x80 * kOnes)) break;
        if constexpr (kCase) touched |= upperBytes(x) != 0;
        o = putAsciiWord<kCase>(o, x, 8);
        in += 8;
    }
    for (; in < end && *in < 0x80; ++in) {
        if constexpr (kCase) touched |= unsigned(*in) - 'A' < 26;
        o = putAscii<kCase>(o, *in);
    }
    return o;
}

// The first `n` bytes at `in` to `o`, which may take up to fifteen bytes more (the room's slack).
LAPIMERVAN_KEY_INLINE void copyPrefix(KeyOut o, Bytes in, std::size_t n) {
#ifdef LAPIMERVAN_KEY_SSE2
    if (n >= 16) {
        for (std::size_t i = 0; i + 16 < n; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + n - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n - 16)));
        return;
    }
#endif
    if (n >= 8) {
        std::memcpy(o, in, 8);
        std::memcpy(o + n - 8, in + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(o, in, 4);
        std::memcpy(o + n - 4, in + n - 4, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) o[i] = in[i];
    }
}

#ifdef LAPIMERVAN_KEY_SSE2
// Sixteen bytes of UTF-8 at `p`, from a character boundary: when they are their own key but for A
// to Z (ASCII and U+3000 to U+9FFF, but U+3000 with kWidth, as ownUtf8Chunks()), their key
// (A to Z folded with kCase) goes to `o` and the count of bytes it is for comes back (the
// window less a character it does not hold whole); else 0.
template <bool kWidth, bool kCase>
LAPIMERVAN_KEY_INLINE unsigned foldedUtf8Window(KeyOut o, Bytes p, std::uint32_t& touched) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i lead =
        _mm_and_si128(_mm_cmpgt_epi8(x, set8(0xE2)), _mm_cmplt_epi8(x, set8(0xEA)));
    const __m128i trail = _mm_cmplt_epi8(x, set8(0xC0));
    __m128i bad =
        _mm_andnot_si128(_mm_or_si128(lead, trail), _mm_cmplt_epi8(x, _mm_setzero_si128()));
    bad = _mm_or_si128(
        bad, _mm_xor_si128(trail, _mm_or_si128(_mm_slli_si128(lead, 1), _mm_slli_si128(lead, 2))));
    if constexpr (kWidth) {
        const __m128i b80 = _mm_cmpeq_epi8(x, set8(0x80));
        bad = _mm_or_si128(
            bad, _mm_and_si128(_mm_and_si128(_mm_slli_si128(_mm_cmpeq_epi8(x, set8(0xE3)), 2),
                                             _mm_slli_si128(b80, 1)),
                               b80));
    }
    if (_mm_movemask_epi8(bad)) return 0;
    __m128i key = x;
    if constexpr (kCase) {
        const __m128i upper =
            _mm_and_si128(_mm_cmpgt_epi8(x, set8('A' - 1)), _mm_cmplt_epi8(x, set8('Z' + 1)));
        key = _mm_or_si128(x, _mm_and_si128(upper, set8(0x20)));
        touched |= static_cast<unsigned>(_mm_movemask_epi8(upper));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), key);
    const unsigned leads = static_cast<unsigned>(_mm_movemask_epi8(lead));
    return 16 - ((leads >> 15) & 1) - 2 * ((leads >> 14) & 1);
}
#endif

#ifdef LAPIMERVAN_KEY_SSE2
// Eight UTF-16 units at `p` whose key is arithmetic: ASCII, U+3001 to U+9FFF, and the full-width
// ASCII and U+3000 (width makes ASCII of them; case folds A to Z, or Ａ to Ｚ without width). Their
// key goes to `o` and true comes back; else false (any other unit, a surrogate among them).
template <bool kWidth, bool kCase, bool kBigEndian>
LAPIMERVAN_KEY_INLINE bool foldedUtf16Window(KeyOut o, Bytes p, std::uint32_t& touched) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (kBigEndian) x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    auto within = [](__m128i v, unsigned short first, unsigned short span) {
        const __m128i d = _mm_sub_epi16(v, _mm_set1_epi16(static_cast<short>(first)));
        return _mm_cmpeq_epi16(_mm_subs_epu16(d, _mm_set1_epi16(static_cast<short>(span))),
                               _mm_setzero_si128());
    };
    const __m128i full = within(x, 0xFF01, 0xFF5E - 0xFF01);
    __m128i ok =
        _mm_or_si128(_mm_or_si128(within(x, 0, 0x7F), within(x, 0x3001, 0x9FFF - 0x3001)), full);
    __m128i key = x;
    if constexpr (kWidth) {
        const __m128i space = _mm_cmpeq_epi16(x, _mm_set1_epi16(0x3000));
        ok = _mm_or_si128(ok, space);
        key = _mm_sub_epi16(key, _mm_and_si128(full, _mm_set1_epi16(static_cast<short>(0xFEE0))));
        key = _mm_sub_epi16(key, _mm_and_si128(space, _mm_set1_epi16(0x3000 - 0x20)));
    }
    if (_mm_movemask_epi8(ok) != 0xFFFF) return false;
    if constexpr (kCase) {
        const __m128i upper = kWidth ? within(key, 'A', 25)
                                     : _mm_or_si128(within(key, 'A', 25), within(key, 0xFF21, 25));
        key = _mm_add_epi16(key, _mm_and_si128(upper, _mm_set1_epi16(0x20)));
    }
    touched |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(key, x))) ^ 0xFFFF;
    if constexpr (kBigEndian) key = _mm_or_si128(_mm_slli_epi16(key, 8), _mm_srli_epi16(key, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), key);
    return true;
}
#endif

#ifdef LAPIMERVAN_KEY_SSE2
// A line of sixteen bytes or more in ASCII, A to Z folded, to `o`, sixteen bytes at a time (the
// last sixteen again, which folding alike makes no matter); false, as soon as a byte is not
// ASCII, for the general way, which the bytes before it are ready for.
LAPIMERVAN_KEY_INLINE bool foldedAsciiLine(KeyOut o, Bytes p, std::size_t n) {
    auto fold = [](__m128i x) {
        const __m128i upper =
            _mm_and_si128(_mm_cmpgt_epi8(x, set8('A' - 1)), _mm_cmplt_epi8(x, set8('Z' + 1)));
        return _mm_or_si128(x, _mm_and_si128(upper, set8(0x20)));
    };
    for (std::size_t i = 0;; i += 16) {
        const std::size_t at = n - i > 16 ? i : n - 16;
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        if (_mm_movemask_epi8(x)) return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + at), fold(x));
        if (at == n - 16) return true;
    }
}
#endif

#undef LAPIMERVAN_KEY_INLINE

}  // namespace dedup::detail
