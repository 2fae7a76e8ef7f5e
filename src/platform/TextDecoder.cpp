/*
 * Turns bytes into code points by two ways that need no converter: a byte table built beforehand,
 * and strict UTF-8. The TextDecoder objects hold nothing that changes while decoding and can be
 * shared, while each CharDecoder they make owns the buffer its results point into. utf8Decoder()
 * and TextDecoder::system() each keep one decoder for the whole process.
 */
#include "platform/TextDecoder.h"

#include "platform/TextEncoding.h"
#include "platform/Utf8.h"
#include "platform/detail/TextDecoders.h"

#include <cstring>

namespace platform {
namespace detail {

char32_t* ElementBuffer::grow(std::size_t elements, std::size_t kept) {
    if (elements <= capacity_) return data_.get();
    // The old array is held here until its first `kept` elements are copied, then freed, so
    // pointers from before a growth are dead. capacity_ goes to 0 because data_ now holds nothing.
    std::unique_ptr<char32_t[]> old = std::move(data_);
    capacity_ = 0;
    char32_t* data = reserve(elements);
    if (kept) std::memcpy(data, old.get(), kept * sizeof(char32_t));
    return data;
}

std::size_t appendUtf16(const char16_t* units, std::size_t count, char32_t* out) {
    char32_t* const start = out;
    for (std::size_t i = 0; i < count; ++i) {
        // A high surrogate followed by a low one makes a single element: D83D DE00 gives 0x10000 +
        // 0xF400 + 0x200 = 0x1F600. One without its partner is copied as it is, so `out` needs
        // room for at most `count` elements.
        const char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            *out++ = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else {
            *out++ = u;
        }
    }
    return static_cast<std::size_t>(out - start);
}

namespace {

class TabledChars final : public CharDecoder {
public:
    explicit TabledChars(std::shared_ptr<const ByteTrie> trie) : trie_(std::move(trie)) {}
    std::u32string_view decode(std::string_view bytes) override {
        char32_t* out = buffer_.reserve(bytes.size());
        const std::size_t n =
            trie_->decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
        return {out, n};
    }

private:
    // A share in the table, so this object stays usable after the TextDecoder that made it is
    // gone.
    std::shared_ptr<const ByteTrie> trie_;
    ElementBuffer buffer_;
};

class Tabled final : public TextDecoder {
public:
    explicit Tabled(std::shared_ptr<const ByteTrie> trie)
        : trie_(std::move(trie)), ascii_(trie_->asciiIsItself()) {}
    Kind kind() const override { return ascii_ ? Kind::AsciiCompatible : Kind::Other; }
    const ByteTrie* byteTrie() const override { return trie_.get(); }
    std::unique_ptr<CharDecoder> newCharDecoder() const override {
        return std::make_unique<TabledChars>(trie_);
    }

private:
    // Must stay declared before ascii_, whose initializer already asks this table.
    std::shared_ptr<const ByteTrie> trie_;
    bool ascii_;
};

}  // namespace

std::unique_ptr<TextDecoder> tabledDecoder(std::shared_ptr<ByteTrie> trie) {
    // Done while the trie can still be changed; from the next line on it is held as const.
    trie->index();
    return std::make_unique<Tabled>(std::move(trie));
}

}  // namespace detail

namespace {

class Utf8Chars final : public CharDecoder {
public:
    std::u32string_view decode(std::string_view bytes) override {
        // Each round of the loop takes at least one byte and writes one element, so an element per
        // byte is always enough.
        char32_t* const out = buffer_.reserve(bytes.size());
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        std::size_t left = bytes.size(), n = 0;
        while (left) {
            char32_t cp;
            const std::size_t len = decodeUtf8(p, left, cp);
            // Length 0 means that no character starts here: a stray 0xFF becomes 0x1100FF, and
            // decoding goes on one byte later.
            out[n++] = len ? cp : kUndecodedByte + *p;
            const std::size_t step = len ? len : 1;
            p += step;
            left -= step;
        }
        return {out, n};
    }

private:
    detail::ElementBuffer buffer_;
};

class Utf8 final : public TextDecoder {
public:
    Kind kind() const override { return Kind::Utf8; }
    std::unique_ptr<CharDecoder> newCharDecoder() const override {
        return std::make_unique<Utf8Chars>();
    }
};

}  // namespace

namespace detail {

std::unique_ptr<TextDecoder> newUtf8Decoder() {
    return std::make_unique<Utf8>();
}

}  // namespace detail

const TextDecoder& utf8Decoder() {
    static const Utf8 decoder;
    return decoder;
}

const TextDecoder& TextDecoder::system() {
    // If forCodeset() throws, the static stays unmade and the next call tries again.
    static const std::unique_ptr<TextDecoder> decoder = forCodeset(TextEncoding::systemCodeset());
    return *decoder;
}

}  // namespace platform
