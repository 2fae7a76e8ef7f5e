#include "dedup/LineKey.h"

#include "dedup/detail/KeyWriter.h"
#include "platform/TextDecoder.h"
#include "platform/Utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace dedup {
namespace {

using namespace detail;
using Bytes = const unsigned char*;

#define LAPIMERVAN_KEY_INLINE [[gnu::always_inline]] inline

constexpr std::uint64_t kOnes = 0x0101010101010101;

LAPIMERVAN_KEY_INLINE std::uint64_t load64(Bytes p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The ASCII bytes from `in` on, eight at a time where they can; `in` moves to where they end.
template <bool kCase>
LAPIMERVAN_KEY_INLINE KeyOut asciiRun(KeyOut o, Bytes& in, Bytes end) {
    while (end - in >= 8) {
        const std::uint64_t x = load64(in);
        if (x & (0x80 * kOnes)) break;
        o = putAsciiWord<kCase>(o, x, 8);
        in += 8;
    }
    while (in < end && *in < 0x80) o = putAscii<kCase>(o, *in++);
    return o;
}

// One character of UTF-8 at `in` in full.
template <bool kWidth, bool kCase>
LAPIMERVAN_KEY_INLINE KeyOut utf8Char(KeyOut o, KeyOut start, Bytes& in, Bytes end) {
    if (*in < 0x80) return putAscii<kCase>(o, *in++);
    char32_t cp;
    const std::size_t len = platform::decodeUtf8(in, static_cast<std::size_t>(end - in), cp);
    if (len == 0) return putUndecoded(o, *in++);
    in += len;
    if ((kWidth && mayWiden(cp)) || (kCase && mayFold(cp)))
        return putElement<kWidth, kCase>(o, start, cp);
    return putCodePoint(o, cp);
}

template <bool kWidth, bool kCase>
KeyOut writeUtf8(KeyOut start, Bytes in, Bytes end) {
    KeyOut o = start;
    while (in < end) {
        const unsigned b = *in;
        if (b < 0x80) {
            o = asciiRun<kCase>(o, in, end);
            continue;
        }
        // Kana, kanji and hangul (U+3000 to U+9FFF, U+B000 to U+CFFF) are copied as they are,
        // checked only for their two trailing bytes: no option changes them but U+3000.
        if ((b & 0xF0) == 0xE0 && (0x1BF8u >> (b & 0x0F) & 1) && end - in >= 3 &&
            (in[1] & 0xC0) == 0x80 && (in[2] & 0xC0) == 0x80 &&
            !(kWidth && b == 0xE3 && in[1] == 0x80 && in[2] == 0x80)) {
            std::memcpy(o, in, 3);
            o += 3;
            in += 3;
            continue;
        }
        o = utf8Char<kWidth, kCase>(o, start, in, end);
    }
    return o;
}

template <bool kBigEndian>
LAPIMERVAN_KEY_INLINE char32_t unitAt(Bytes p) {
    return kBigEndian ? char32_t(p[0]) << 8 | p[1] : char32_t(p[1]) << 8 | p[0];
}

// Four ASCII units read as a word (in the machine's order, little-endian) as their four bytes;
// false when one of them is not ASCII.
template <bool kBigEndian>
LAPIMERVAN_KEY_INLINE bool asciiUnits(std::uint64_t x, std::uint64_t& bytes) {
    if constexpr (kBigEndian) x = ((x >> 8) & 0x00FF00FF00FF00FF) | ((x & 0x00FF00FF00FF00FF) << 8);
    if (x & 0xFF80FF80FF80FF80) return false;
    const std::uint64_t t = x | (x >> 8);
    bytes = (t & 0xFFFF) | ((t >> 16) & 0xFFFF0000);
    return true;
}

template <bool kWidth, bool kCase, bool kBigEndian>
KeyOut writeUtf16(KeyOut start, Bytes in, std::size_t size) {
    KeyOut o = start;
    const Bytes end = in + (size & ~std::size_t(1));
    while (in < end) {
        char32_t u = unitAt<kBigEndian>(in);
        if (u < 0x80) {
            if constexpr (std::endian::native == std::endian::little) {
                std::uint64_t four;
                while (end - in >= 8 && asciiUnits<kBigEndian>(load64(in), four)) {
                    o = putAsciiWord<kCase>(o, four, 4);
                    in += 8;
                }
            }
            while (in < end && (u = unitAt<kBigEndian>(in)) < 0x80) {
                o = putAscii<kCase>(o, static_cast<unsigned char>(u));
                in += 2;
            }
            continue;
        }
        in += 2;
        if (u >= 0xD800 && u <= 0xDBFF && in < end) {
            const char32_t low = unitAt<kBigEndian>(in);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                in += 2;
            }
        } else if (u - 0x3001 <= 0x9FFF - 0x3001) {
            put3(o, u);  // kana and kanji, which no option changes
            o += 3;
            continue;
        } else if (!(kWidth && mayWiden(u)) && !(kCase && mayFold(u))) {
            // What no option changes, an unpaired surrogate too, as itself.
            if (u < 0x800) {
                o = putCodePoint(o, u);
            } else {
                put3(o, u);
                o += 3;
            }
            continue;
        }
        o = putElement<kWidth, kCase>(o, start, u);
    }
    if (size & 1) o = putUndecoded(o, *end);
    return o;
}

template <bool kWidth, bool kCase>
KeyOut writeElements(KeyOut o, KeyOut start, const char32_t* e, std::size_t n) {
    for (const char32_t* end = e + n; e < end; ++e) {
        if (*e < 0x80) {
            o = putAscii<kCase>(o, static_cast<unsigned char>(*e));
        } else if (*e - 0x3001 <= 0x9FFF - 0x3001) {
            put3(o, *e);  // kana and kanji, which no option changes
            o += 3;
        } else {
            o = putElement<kWidth, kCase>(o, start, *e);
        }
    }
    return o;
}

template <bool kCase>
KeyOut writeAscii(KeyOut o, Bytes& in, Bytes end) {
    return asciiRun<kCase>(o, in, end);
}

bool isU3000(const char* p) {
    return p[0] == '\xE3' && p[1] == '\x80' && p[2] == '\x80';
}

// The key without U+0020, U+0009 or U+3000 at either end. In the key's form a space or tab byte
// is always that character, and E3 80 80 always U+3000.
std::string_view trimmed(const char* begin, const char* end) {
    for (;;) {
        if (begin < end && (*begin == ' ' || *begin == '\t'))
            ++begin;
        else if (end - begin >= 3 && isU3000(begin))
            begin += 3;
        else
            break;
    }
    for (;;) {
        if (begin < end && (end[-1] == ' ' || end[-1] == '\t'))
            --end;
        else if (end - begin >= 3 && isU3000(end - 3))
            end -= 3;
        else
            break;
    }
    return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

struct LineKey::Kernel {
    KeyOut (*utf8)(KeyOut start, Bytes in, Bytes end);
    KeyOut (*utf16le)(KeyOut start, Bytes in, std::size_t size);
    KeyOut (*utf16be)(KeyOut start, Bytes in, std::size_t size);
    KeyOut (*ascii)(KeyOut o, Bytes& in, Bytes end);
    KeyOut (*elements)(KeyOut o, KeyOut start, const char32_t* e, std::size_t n);

    template <bool kWidth, bool kCase>
    static constexpr Kernel of() {
        return {writeUtf8<kWidth, kCase>, writeUtf16<kWidth, kCase, false>,
                writeUtf16<kWidth, kCase, true>, writeAscii<kCase>, writeElements<kWidth, kCase>};
    }
};

LineKey::LineKey(KeyOptions options, TextForm form, const platform::TextDecoder& system)
    : options_(options) {
    using Kind = platform::TextDecoder::Kind;
    static constexpr Kernel kKernels[4] = {
        Kernel::of<false, false>(),
        Kernel::of<false, true>(),
        Kernel::of<true, false>(),
        Kernel::of<true, true>(),
    };
    kernel_ = &kKernels[(options.ignoreWidth ? 2 : 0) + (options.ignoreCase ? 1 : 0)];
    switch (form) {
        case TextForm::Utf8:
            reading_ = Reading::Utf8;
            break;
        case TextForm::Utf16Le:
            reading_ = Reading::Utf16Le;
            break;
        case TextForm::Utf16Be:
            reading_ = Reading::Utf16Be;
            break;
        case TextForm::Bytes:
            switch (system.kind()) {
                case Kind::Utf8:
                    reading_ = Reading::Utf8;
                    break;
                case Kind::AsciiCompatible:
                    reading_ = Reading::AsciiThenDecoder;
                    break;
                case Kind::Other:
                    reading_ = Reading::Decoder;
                    break;
            }
            if (reading_ != Reading::Utf8 && !options_.exact()) decoder_ = system.newCharDecoder();
            break;
    }
}

LineKey::~LineKey() = default;

char* LineKey::grow(std::size_t bytes, std::size_t kept) {
    const std::size_t capacity = bytes > 2 * capacity_ ? bytes : 2 * capacity_;
    auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
    if (kept) std::memcpy(buffer.get(), buffer_.get(), kept);
    buffer_ = std::move(buffer);
    capacity_ = capacity;
    return buffer_.get();
}

std::string_view LineKey::key(std::string_view line) {
    if (options_.exact()) return line;
    const auto in = reinterpret_cast<Bytes>(line.data());
    const std::size_t size = line.size();
    // Bounds: a byte of UTF-8 gives at most 2 bytes of key (an undecoded byte; a character
    // never grows by more than half), a UTF-16 unit at most 3, an element at most 4.
    KeyOut o = nullptr;
    char* out = nullptr;
    switch (reading_) {
        case Reading::Utf8:
            out = reserve(2 * size, 0);
            o = kernel_->utf8(reinterpret_cast<KeyOut>(out), in, in + size);
            break;
        case Reading::Utf16Le:
            out = reserve(3 * (size / 2) + 2, 0);
            o = kernel_->utf16le(reinterpret_cast<KeyOut>(out), in, size);
            break;
        case Reading::Utf16Be:
            out = reserve(3 * (size / 2) + 2, 0);
            o = kernel_->utf16be(reinterpret_cast<KeyOut>(out), in, size);
            break;
        case Reading::AsciiThenDecoder:
        case Reading::Decoder: {
            // Up to the first byte above 0x7F each byte is its character, and that byte starts
            // one: the decoder takes the rest.
            Bytes rest = in;
            std::size_t kept = 0;
            if (reading_ == Reading::AsciiThenDecoder) {
                out = reserve(size, 0);
                kept = static_cast<std::size_t>(
                    kernel_->ascii(reinterpret_cast<KeyOut>(out), rest, in + size) -
                    reinterpret_cast<KeyOut>(out));
            }
            if (rest == in + size) {
                o = reinterpret_cast<KeyOut>(out) + kept;
                break;
            }
            const std::u32string_view elements = decoder_->decode(std::string_view(
                reinterpret_cast<const char*>(rest), static_cast<std::size_t>(in + size - rest)));
            out = reserve(kept + 4 * elements.size(), kept);
            const auto start = reinterpret_cast<KeyOut>(out);
            o = kernel_->elements(start + kept, start, elements.data(), elements.size());
            break;
        }
    }
    const char* end = reinterpret_cast<const char*>(o);
    if (options_.trim) return trimmed(out, end);
    return {out, static_cast<std::size_t>(end - out)};
}

}  // namespace dedup
