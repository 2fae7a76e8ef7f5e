/*
 * Turns a test's UTF-8 text into the bytes it has in each form a line key is tried in. The UTF-16
 * forms go through code units first and then through a split into bytes, while the others return
 * the text as it came. The table at the end pairs each form with a function that hands out its
 * decoder, so a decoder built here comes to life on the first call.
 */
#include "KeyForms.h"

#include "platform/Utf8.h"

namespace dedup::test {
namespace {

const platform::TextDecoder& utf8() {
    return platform::utf8Decoder();
}

const platform::TextDecoder& other() {
    static const DecoderOnlyUtf8 decoder(platform::TextDecoder::Kind::Other);
    return decoder;
}

const platform::TextDecoder& ascii() {
    static const DecoderOnlyUtf8 decoder(platform::TextDecoder::Kind::AsciiCompatible);
    return decoder;
}

}  // namespace

std::u16string utf16(std::string_view utf8) {
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    std::size_t left = utf8.size();
    while (left) {
        char32_t cp = 0;
        const std::size_t len = platform::decodeUtf8(p, left, cp);
        if (len == 0) break;
        // Beyond U+FFFF a pair is needed: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D
        // give D83D and lower ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        p += len;
        left -= len;
    }
    return out;
}

std::string utf16Bytes(std::u16string_view units, bool bigEndian) {
    std::string out;
    for (const char16_t u : units) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

bool hasUndecodedUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size();
    while (left) {
        char32_t cp = 0;
        const std::size_t len = platform::decodeUtf8(p, left, cp);
        if (len == 0) return true;
        p += len;
        left -= len;
    }
    return false;
}

// Puts no byte order mark in front, not even for the form that is named after one.
std::string Form::encode(std::string_view text) const {
    switch (form) {
        case TextForm::Utf16Le:
            return utf16Bytes(utf16(text), false);
        case TextForm::Utf16Be:
            return utf16Bytes(utf16(text), true);
        case TextForm::Bytes:
        case TextForm::Utf8:
            break;
    }
    return std::string(text);
}

const std::array<Form, 6> kAllForms = {
    Form{"no mark, UTF-8", TextForm::Bytes, utf8, true},
    Form{"UTF-8 mark", TextForm::Utf8, utf8, true},
    Form{"no mark, the decoder", TextForm::Bytes, other, true},
    Form{"no mark, ASCII then the decoder", TextForm::Bytes, ascii, true},
    Form{"UTF-16LE", TextForm::Utf16Le, utf8, false},
    Form{"UTF-16BE", TextForm::Utf16Be, utf8, false},
};

}  // namespace dedup::test
