#include "dedup/LineKey.h"

#include "dedup/detail/KeyWriter.h"
#include "platform/TextDecoder.h"
#include "platform/Utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace dedup {
namespace {

using detail::KeyWriter;
using Bytes = const unsigned char*;

// Room past the bound of a key that its writer may use (KeyWriter::asciiWord).
constexpr std::size_t kSlack = 16;
constexpr std::uint64_t kOnes = 0x0101010101010101;

std::uint64_t load64(Bytes p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The ASCII bytes from `in` on, eight at a time where they can; returns where they end.
Bytes asciiRun(KeyWriter& w, Bytes in, Bytes end) {
    while (end - in >= 8) {
        const std::uint64_t x = load64(in);
        if (x & (0x80 * kOnes)) break;
        w.asciiWord(x, 8);
        in += 8;
    }
    while (in < end && *in < 0x80) w.ascii(*in++);
    return in;
}

void writeUtf8(KeyWriter& w, Bytes in, Bytes end) {
    while (in < end) {
        if (*in < 0x80) {
            in = asciiRun(w, in, end);
            continue;
        }
        char32_t cp;
        const std::size_t len = platform::decodeUtf8(in, static_cast<std::size_t>(end - in), cp);
        if (len == 0) {
            w.undecoded(*in++);
            continue;
        }
        in += len;
        w.element(cp);
    }
}

template <bool kBigEndian>
char32_t unitAt(Bytes p) {
    return kBigEndian ? char32_t(p[0]) << 8 | p[1] : char32_t(p[1]) << 8 | p[0];
}

// Four ASCII units read as a word (in the machine's order, little-endian) as their four bytes;
// nothing when one of them is not ASCII.
template <bool kBigEndian>
bool asciiUnits(std::uint64_t x, std::uint64_t& bytes) {
    if constexpr (kBigEndian) x = ((x >> 8) & 0x00FF00FF00FF00FF) | ((x & 0x00FF00FF00FF00FF) << 8);
    if (x & 0xFF80FF80FF80FF80) return false;
    const std::uint64_t t = x | (x >> 8);
    bytes = (t & 0xFFFF) | ((t >> 16) & 0xFFFF0000);
    return true;
}

template <bool kBigEndian>
void writeUtf16(KeyWriter& w, Bytes in, std::size_t size) {
    const Bytes end = in + (size & ~std::size_t(1));
    while (in < end) {
        char32_t u = unitAt<kBigEndian>(in);
        if (u < 0x80) {
            if constexpr (std::endian::native == std::endian::little) {
                std::uint64_t four;
                while (end - in >= 8 && asciiUnits<kBigEndian>(load64(in), four)) {
                    w.asciiWord(four, 4);
                    in += 8;
                }
            }
            while (in < end && (u = unitAt<kBigEndian>(in)) < 0x80) {
                w.ascii(static_cast<unsigned char>(u));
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
        }
        w.element(u);  // an unpaired surrogate as itself
    }
    if (size & 1) w.undecoded(*end);
}

void writeElements(KeyWriter& w, std::u32string_view elements) {
    for (const char32_t e : elements) {
        if (e < 0x80)
            w.ascii(static_cast<unsigned char>(e));
        else
            w.element(e);
    }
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

LineKey::LineKey(KeyOptions options, TextForm form, const platform::TextDecoder& system)
    : options_(options) {
    using Kind = platform::TextDecoder::Kind;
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

char* LineKey::reserve(std::size_t bytes, std::size_t kept) {
    bytes += kSlack;
    if (bytes > capacity_) {
        const std::size_t capacity = bytes > 2 * capacity_ ? bytes : 2 * capacity_;
        auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
        if (kept) std::memcpy(buffer.get(), buffer_.get(), kept);
        buffer_ = std::move(buffer);
        capacity_ = capacity;
    }
    return buffer_.get();
}

std::string_view LineKey::key(std::string_view line) {
    if (options_.exact()) return line;
    const auto in = reinterpret_cast<Bytes>(line.data());
    const std::size_t size = line.size();
    // Bounds: a byte of UTF-8 gives at most 2 bytes of key (an undecoded byte; a character
    // never grows by more than half), a UTF-16 unit at most 3, an element at most 4.
    char* out = nullptr;
    switch (reading_) {
        case Reading::Utf8:
            out = reserve(2 * size, 0);
            break;
        case Reading::Utf16Le:
        case Reading::Utf16Be:
            out = reserve(3 * (size / 2) + 2, 0);
            break;
        case Reading::AsciiThenDecoder:
            out = reserve(size, 0);
            break;
        case Reading::Decoder:
            break;
    }
    KeyWriter w(options_.ignoreWidth, options_.ignoreCase, out);
    switch (reading_) {
        case Reading::Utf8:
            writeUtf8(w, in, in + size);
            break;
        case Reading::Utf16Le:
            writeUtf16<false>(w, in, size);
            break;
        case Reading::Utf16Be:
            writeUtf16<true>(w, in, size);
            break;
        case Reading::AsciiThenDecoder:
        case Reading::Decoder: {
            // Up to the first byte above 0x7F each byte is its character, and that byte starts
            // one: the decoder takes the rest.
            const Bytes rest =
                reading_ == Reading::AsciiThenDecoder ? asciiRun(w, in, in + size) : in;
            if (rest == in + size) break;
            const std::u32string_view elements = decoder_->decode(std::string_view(
                reinterpret_cast<const char*>(rest), static_cast<std::size_t>(in + size - rest)));
            const std::size_t kept = static_cast<std::size_t>(w.end() - out);
            out = reserve(kept + 4 * elements.size(), kept);
            w.moveTo(out + kept);
            writeElements(w, elements);
            break;
        }
    }
    if (options_.trim) return trimmed(out, w.end());
    return {out, static_cast<std::size_t>(w.end() - out)};
}

}  // namespace dedup
