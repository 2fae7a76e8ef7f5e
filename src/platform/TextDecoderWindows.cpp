#include "platform/TextDecoder.h"
#include "platform/detail/CodePages.h"
#include "platform/detail/TextDecoders.h"
#include "platform/detail/TextEncodingShared.h"

#include <windows.h>

#include <climits>
#include <optional>
#include <vector>

namespace platform {
namespace {

// The character that `size` bytes convert to, when they are exactly one.
std::optional<char32_t> oneChar(UINT cp, const char* bytes, int size) {
    wchar_t units[8];
    const int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes, size, units, 8);
    if (n <= 0) return std::nullopt;
    char32_t chars[8];
    if (detail::appendUtf16(reinterpret_cast<const char16_t*>(units), static_cast<std::size_t>(n),
                            chars) != 1)
        return std::nullopt;
    return chars[0];
}

// A code page of one- and two-byte characters, read byte by byte as TextEncoding counts it; any
// other gives nothing.
std::shared_ptr<ByteTrie> tableOf(UINT cp, const CPINFO& info) {
    if (!detail::reportsInvalid(cp) || info.MaxCharSize > 2) return nullptr;
    bool lead[256] = {};
    for (int i = 0; i < MAX_LEADBYTES - 1 && info.LeadByte[i]; i += 2)
        for (int b = info.LeadByte[i]; b <= info.LeadByte[i + 1]; ++b) lead[b] = true;
    auto trie = std::make_shared<ByteTrie>();
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        if (lead[b]) {
            const std::size_t node = trie->addNode(0, static_cast<unsigned char>(b));
            if (node == SIZE_MAX) return nullptr;
            for (int trail = 0; trail < 256; ++trail) {
                const char pair[2] = {byte, static_cast<char>(trail)};
                if (const auto c = oneChar(cp, pair, 2))
                    trie->setChar(node, static_cast<unsigned char>(trail), *c);
            }
        } else if (detail::isDefinedByte(cp, byte)) {
            if (const auto c = oneChar(cp, &byte, 1))
                trie->setChar(0, static_cast<unsigned char>(b), *c);
        }
    }
    return trie;
}

// A code page without a table (54936, the ISO-2022 pages): the whole line converted where it
// converts, otherwise one character at a time, the shortest run of up to four bytes that
// converts, each byte that starts none undecoded.
class ConvertedChars final : public CharDecoder {
public:
    explicit ConvertedChars(UINT cp) : cp_(cp) {}

    std::u32string_view decode(std::string_view bytes) override {
        char32_t* out = elements_.reserve(bytes.size() + 16);
        if (bytes.empty()) return {out, 0};
        const bool fits = bytes.size() <= INT_MAX / 2;
        if (fits && (!detail::reportsInvalid(cp_) ||
                     detail::converts(cp_, bytes.data(), static_cast<int>(bytes.size())))) {
            std::size_t n = 0;
            append(bytes.data(), static_cast<int>(bytes.size()), 0, n);
            return {elements_.data(), n};
        }
        std::size_t n = 0, at = 0;
        while (at < bytes.size()) {
            int len = 1;
            while (len <= 4 && at + len <= bytes.size() &&
                   !detail::converts(cp_, bytes.data() + at, len))
                ++len;
            if (len > 4 || at + len > bytes.size()) {
                out = elements_.grow(n + 1, n);
                out[n++] = kUndecodedByte + static_cast<unsigned char>(bytes[at]);
                ++at;
                continue;
            }
            append(bytes.data() + at, len, MB_ERR_INVALID_CHARS, n);
            at += static_cast<std::size_t>(len);
        }
        return {elements_.data(), n};
    }

private:
    // Converts and appends after the first n elements.
    void append(const char* bytes, int size, DWORD flags, std::size_t& n) {
        const int count = MultiByteToWideChar(cp_, flags, bytes, size, nullptr, 0);
        if (count <= 0) return;
        units_.resize(static_cast<std::size_t>(count));
        MultiByteToWideChar(cp_, flags, bytes, size, units_.data(), count);
        char32_t* out = elements_.grow(n + units_.size(), n);
        n += detail::appendUtf16(reinterpret_cast<const char16_t*>(units_.data()), units_.size(),
                                 out + n);
    }

    UINT cp_;
    detail::ElementBuffer elements_;
    std::vector<wchar_t> units_;
};

class Converted final : public TextDecoder {
public:
    explicit Converted(UINT cp) : cp_(cp) {}
    Kind kind() const override { return Kind::Other; }
    std::unique_ptr<CharDecoder> newCharDecoder() const override {
        return std::make_unique<ConvertedChars>(cp_);
    }

private:
    UINT cp_;
};

}  // namespace

std::unique_ptr<TextDecoder> TextDecoder::forCodeset(const std::string& codeset) {
    if (detail::namesUtf8(codeset)) return detail::newUtf8Decoder();
    CPINFO info{};
    const UINT cp = detail::knownCodePage(codeset, info);
    if (auto trie = tableOf(cp, info)) return detail::tabledDecoder(std::move(trie));
    return std::make_unique<Converted>(cp);
}

}  // namespace platform
