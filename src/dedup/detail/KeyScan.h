#pragma once

#include "dedup/detail/KeyWriter.h"
#include "platform/Utf8.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define LAPIMERVAN_KEY_SSE2 1
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// AVX2 code is compiled beside the rest and chosen when the processor has it (hasAvx2()).
#define LAPIMERVAN_KEY_AVX2 1
#endif

// How far a line is surely its own key, for the characters of ASCII and of Japanese text:
// thirty-two bytes (sixteen UTF-16 units) at a time with AVX2, sixteen (eight) with SSE2, else
// ASCII eight bytes at a time. Each function returns a character boundary, the line's end when all
// of it is its own key; from there on the key's writing tells whether it changes anything.
namespace dedup::detail {

#define LAPIMERVAN_KEY_INLINE [[gnu::always_inline]] inline

using Bytes = const unsigned char*;

inline constexpr std::uint64_t kOnes = 0x0101010101010101;

LAPIMERVAN_KEY_INLINE std::uint64_t load64(Bytes p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Bytes of an ASCII word that are A to Z, as their high bits (foldAsciiWord()).
LAPIMERVAN_KEY_INLINE std::uint64_t upperBytes(std::uint64_t w) {
    return ((w + 0x3F * kOnes) ^ (w + 0x25 * kOnes)) & (0x80 * kOnes);
}

// The ASCII bytes from `i` on, eight at a time where they can: where the first that is not its own
// key (A to Z with kCase, or above 0x7F) stands, or n. Every machine's way.
template <bool kCase>
std::size_t ownAsciiPortable(Bytes p, std::size_t n, std::size_t i) {
    if constexpr (std::endian::native == std::endian::little) {
        for (; n - i >= 8; i += 8) {
            const std::uint64_t w = load64(p + i);
            // Below the first byte above 0x7F no carry crosses a byte, so upperBytes() is right
            // there.
            const std::uint64_t stop = (w & (0x80 * kOnes)) | (kCase ? upperBytes(w) : 0);
            if (stop) return i + std::countr_zero(stop) / 8;
        }
    }
    while (i < n && p[i] < 0x80 && !(kCase && unsigned(p[i]) - 'A' < 26)) ++i;
    return i;
}

#ifdef LAPIMERVAN_KEY_SSE2
// The first `n` (below 16) bytes at `p` and zeros, reading no byte past them.
LAPIMERVAN_KEY_INLINE __m128i loadPartial(Bytes p, std::size_t n) {
    std::uint64_t lo = 0, hi = 0;
    if (n >= 8) {
        lo = load64(p);
        if (n > 8) hi = load64(p + n - 8) >> (8 * (16 - n));
    } else if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        lo = a | (std::uint64_t(b) << (8 * (n - 4)));
    } else {
        for (std::size_t k = 0; k < n; ++k) lo |= std::uint64_t(p[k]) << (8 * k);
    }
    return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

LAPIMERVAN_KEY_INLINE __m128i set8(unsigned char b) {
    return _mm_set1_epi8(static_cast<char>(b));
}

// Sixteen bytes at a time from the boundary `i`: ASCII (but A to Z with kCase), and the
// three-byte characters of U+3000 to U+9FFF (but U+3000 with kWidth), which no option changes:
// kana, kanji and the CJK symbols. Each window of sixteen bytes after the first starts two bytes
// before what it judges, so that a trail byte's lead is always in it. Returns the first boundary
// at or before a window that cannot vouch for every byte it judges, or n.
template <bool kWidth, bool kCase>
std::size_t ownUtf8Chunks(Bytes p, std::size_t n, std::size_t i) {
    if (i >= n) return n;
    std::size_t from = i;  // what the next window judges from
    std::size_t at = i;    // where it starts
    for (;;) {
        const bool last = n - at <= 16;
        __m128i x;
        unsigned judged;
        std::size_t ends = 16;  // where the line ends in the window
        if (!last) {
            x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            judged = 0xFFFFu << (from - at);
        } else if (n >= 16) {
            at = n - 16;  // before `from` lie whole characters already judged
            x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            judged = 0xFFFFu << (from - at);
        } else {
            x = loadPartial(p, n);
            ends = n;
            judged = ((1u << n) - 1) & (0xFFFFu << from);
        }
        // As signed bytes: 80 to BF are below C0, E3 to E9 above E2 and below EA.
        const __m128i lead =
            _mm_and_si128(_mm_cmpgt_epi8(x, set8(0xE2)), _mm_cmplt_epi8(x, set8(0xEA)));
        const __m128i trail = _mm_cmplt_epi8(x, set8(0xC0));
        __m128i bad =
            _mm_andnot_si128(_mm_or_si128(lead, trail), _mm_cmplt_epi8(x, _mm_setzero_si128()));
        if constexpr (kCase)
            bad = _mm_or_si128(bad, _mm_and_si128(_mm_cmpgt_epi8(x, set8('A' - 1)),
                                                  _mm_cmplt_epi8(x, set8('Z' + 1))));
        // A trail byte exactly where a lead one or two bytes before wants one.
        bad = _mm_or_si128(bad, _mm_xor_si128(trail, _mm_or_si128(_mm_slli_si128(lead, 1),
                                                                  _mm_slli_si128(lead, 2))));
        if constexpr (kWidth) {  // U+3000, at its last byte
            const __m128i b80 = _mm_cmpeq_epi8(x, set8(0x80));
            bad = _mm_or_si128(
                bad, _mm_and_si128(_mm_and_si128(_mm_slli_si128(_mm_cmpeq_epi8(x, set8(0xE3)), 2),
                                                 _mm_slli_si128(b80, 1)),
                                   b80));
        }
        unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(bad)) & judged;
        if (last) {
            // A lead in the line's last two bytes is cut off, whichever window judged it.
            const unsigned leads = static_cast<unsigned>(_mm_movemask_epi8(lead));
            stop |= leads >> (ends - 2 + (ends < 2));
        }
        if (stop) {
            // Back from `from` to the start of its character: what lies before it is whole.
            while (from > i && (p[from] & 0xC0) == 0x80) --from;
            return from;
        }
        if (last) return n;
        from = at + 16;
        at = from - 2;
    }
}
#endif

#ifdef LAPIMERVAN_KEY_AVX2
inline bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Thirty-two bytes shifted by K towards the end, zeros in.
template <int K>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i shiftedUp(__m256i a) {
    return _mm256_alignr_epi8(a, _mm256_permute2x128_si256(a, a, 0x08), 16 - K);
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i set32(unsigned char b) {
    return _mm256_set1_epi8(static_cast<char>(b));
}

// As ownUtf8Chunks() from the line's start, thirty-two bytes at a time; shorter lines go to it.
template <bool kWidth, bool kCase>
[[gnu::target("avx2")]] std::size_t ownUtf8Avx2(Bytes p, std::size_t n) {
    if (n < 32) return ownUtf8Chunks<kWidth, kCase>(p, n, 0);
    std::size_t from = 0, at = 0;
    for (;;) {
        const bool last = n - at <= 32;
        if (last) at = n - 32;  // before `from` lie whole characters already judged
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
        const unsigned judged = 0xFFFFFFFFu << (from - at);
        const __m256i lead =
            _mm256_and_si256(_mm256_cmpgt_epi8(x, set32(0xE2)), _mm256_cmpgt_epi8(set32(0xEA), x));
        const __m256i trail = _mm256_cmpgt_epi8(set32(0xC0), x);
        __m256i bad = _mm256_andnot_si256(_mm256_or_si256(lead, trail),
                                          _mm256_cmpgt_epi8(_mm256_setzero_si256(), x));
        if constexpr (kCase)
            bad = _mm256_or_si256(bad, _mm256_and_si256(_mm256_cmpgt_epi8(x, set32('A' - 1)),
                                                        _mm256_cmpgt_epi8(set32('Z' + 1), x)));
        bad = _mm256_or_si256(
            bad, _mm256_xor_si256(trail, _mm256_or_si256(shiftedUp<1>(lead), shiftedUp<2>(lead))));
        if constexpr (kWidth) {
            const __m256i b80 = _mm256_cmpeq_epi8(x, set32(0x80));
            bad = _mm256_or_si256(
                bad,
                _mm256_and_si256(_mm256_and_si256(shiftedUp<2>(_mm256_cmpeq_epi8(x, set32(0xE3))),
                                                  shiftedUp<1>(b80)),
                                 b80));
        }
        unsigned stop = static_cast<unsigned>(_mm256_movemask_epi8(bad)) & judged;
        // A lead in the line's last two bytes is cut off, whichever window judged it.
        if (last) stop |= static_cast<unsigned>(_mm256_movemask_epi8(lead)) >> 30;
        if (stop) {
            while (from > 0 && (p[from] & 0xC0) == 0x80) --from;
            return from;
        }
        if (last) return n;
        from = at + 32;
        at = from - 2;
    }
}
#endif

// A boundary up to which the line is its own key in UTF-8 (everything before it decodes and no
// option changes it), n when all of it is. Past it, the key's writing tells.
template <bool kWidth, bool kCase>
std::size_t ownUtf8(Bytes p, std::size_t n) {
#ifdef LAPIMERVAN_KEY_SSE2
    return ownUtf8Chunks<kWidth, kCase>(p, n, 0);
#else
    return ownAsciiPortable<kCase>(p, n, 0);
#endif
}

template <bool kBigEndian>
LAPIMERVAN_KEY_INLINE char32_t unitAt(Bytes p) {
    return kBigEndian ? char32_t(p[0]) << 8 | p[1] : char32_t(p[1]) << 8 | p[0];
}

#ifdef LAPIMERVAN_KEY_SSE2
// Eight units at a time from unit `i` of `n` (at least 8): ASCII (but A to Z with kCase) and U+3001
// to U+9FFF, which no option changes. The first unit of a step that holds another, or n.
template <bool kCase, bool kBigEndian>
std::size_t ownUtf16Chunks(Bytes p, std::size_t n, std::size_t i) {
    for (;;) {
        const bool last = n - i <= 8;
        const std::size_t at = last ? n - 8 : i;
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * at));
        if constexpr (kBigEndian) x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
        // Unsigned ranges: u - first is at most last - first when subtracting that leaves 0.
        auto within = [&](unsigned short first, unsigned short span) {
            const __m128i d = _mm_sub_epi16(x, _mm_set1_epi16(static_cast<short>(first)));
            return _mm_cmpeq_epi16(_mm_subs_epu16(d, _mm_set1_epi16(static_cast<short>(span))),
                                   _mm_setzero_si128());
        };
        __m128i own = _mm_or_si128(within(0, 0x7F), within(0x3001, 0x9FFF - 0x3001));
        if constexpr (kCase) own = _mm_andnot_si128(within('A', 25), own);
        unsigned judged = 0xFFFF;
        if (last) judged &= 0xFFFFu << (2 * (i - at));
        if (~static_cast<unsigned>(_mm_movemask_epi8(own)) & judged) return i;
        if (last) return n;
        i += 8;
    }
}
#endif

#ifdef LAPIMERVAN_KEY_AVX2
// Units in [first, first + span], unsigned.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i within16(__m256i x, unsigned short first,
                                                                    unsigned short span) {
    const __m256i d = _mm256_sub_epi16(x, _mm256_set1_epi16(static_cast<short>(first)));
    return _mm256_cmpeq_epi16(_mm256_subs_epu16(d, _mm256_set1_epi16(static_cast<short>(span))),
                              _mm256_setzero_si256());
}

// As ownUtf16Chunks() from the line's start, sixteen units at a time; shorter lines go to it.
template <bool kCase, bool kBigEndian>
[[gnu::target("avx2")]] std::size_t ownUtf16Avx2(Bytes p, std::size_t n) {
    if (n < 16) return n >= 8 ? ownUtf16Chunks<kCase, kBigEndian>(p, n, 0) : 0;
    for (std::size_t i = 0;;) {
        const bool last = n - i <= 16;
        const std::size_t at = last ? n - 16 : i;
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * at));
        if constexpr (kBigEndian)
            x = _mm256_or_si256(_mm256_slli_epi16(x, 8), _mm256_srli_epi16(x, 8));
        __m256i own = _mm256_or_si256(within16(x, 0, 0x7F), within16(x, 0x3001, 0x9FFF - 0x3001));
        if constexpr (kCase) own = _mm256_andnot_si256(within16(x, 'A', 25), own);
        unsigned judged = 0xFFFFFFFFu;
        if (last) judged <<= 2 * (i - at);
        if (~static_cast<unsigned>(_mm256_movemask_epi8(own)) & judged) return i;
        if (last) return n;
        i += 16;
    }
}
#endif

// A unit up to which the line (`n` whole units) is its own key, n when all of it is. Past it,
// the key's writing tells.
template <bool kWidth, bool kCase, bool kBigEndian>
std::size_t ownUtf16(Bytes p, std::size_t n) {
#ifdef LAPIMERVAN_KEY_SSE2
    if (n >= 8) return ownUtf16Chunks<kCase, kBigEndian>(p, n, 0);
#endif
    std::size_t i = 0;
    while (i < n && unitAt<kBigEndian>(p + 2 * i) < 0x80 &&
           !(kCase && unitAt<kBigEndian>(p + 2 * i) - 'A' < 26))
        ++i;
    return i;
}

#undef LAPIMERVAN_KEY_INLINE

}  // namespace dedup::detail
