#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dedup::detail {

// One 16-bit unit of UTF-16 text as its two bytes in file order.
struct Unit {
    unsigned char first;
    unsigned char second;

    bool at(const char* p) const {
        return static_cast<unsigned char>(p[0]) == first &&
               static_cast<unsigned char>(p[1]) == second;
    }
};

// The first whole unit in [p, end) that equals one of `want`, or null. The units start at p,
// which need not be aligned; an odd last byte is no unit. Sixteen bytes are compared at a time
// where the processor allows it.
template <typename... Want>
inline const char* findAnyUnit(const char* p, const char* end, Want... want) {
#if defined(__SSE2__)
    // Loaded as 16-bit lanes on a little-endian processor, file order (first, second) is the
    // value first + second * 256.
    auto lane = [](Unit u) { return _mm_set1_epi16(static_cast<short>(u.first | u.second << 8)); };
    const __m128i lanes[] = {lane(want)...};
    auto hits = [&](const char* at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        __m128i h = _mm_cmpeq_epi16(v, lanes[0]);
        for (std::size_t i = 1; i < sizeof...(Want); ++i)
            h = _mm_or_si128(h, _mm_cmpeq_epi16(v, lanes[i]));
        return h;
    };
    while (end - p >= 32) {
        const __m128i low = hits(p), high = hits(p + 16);
        if (_mm_movemask_epi8(_mm_or_si128(low, high))) {
            if (const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(low)))
                return p + __builtin_ctz(m);
            return p + 16 + __builtin_ctz(static_cast<unsigned>(_mm_movemask_epi8(high)));
        }
        p += 32;
    }
    if (end - p >= 16) {
        if (const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(hits(p))))
            return p + __builtin_ctz(m);
        p += 16;
    }
#endif
    for (; end - p >= 2; p += 2)
        if ((want.at(p) || ...)) return p;
    return nullptr;
}

// The first byte in [p, end) that is `a` or `b`, or null; sixteen bytes at a time where the
// processor allows it.
inline const char* findEitherByte(const char* p, const char* end, char a, char b) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (const unsigned m = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)))))
            return p + __builtin_ctz(m);
        p += 16;
    }
#endif
    for (; p != end; ++p)
        if (*p == a || *p == b) return p;
    return nullptr;
}

}  // namespace dedup::detail
