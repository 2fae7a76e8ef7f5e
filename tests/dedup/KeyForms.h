#pragma once

#include "dedup/LineKey.h"
#include "dedup/TextForm.h"
#include "platform/TextDecoder.h"

#include <array>
#include <string>
#include <string_view>

// The forms a line key is tested in, each with how a UTF-8 text is written in it.
namespace dedup::test {

std::u16string utf16(std::string_view utf8);  // valid UTF-8 only
std::string utf16Bytes(std::u16string_view units, bool bigEndian);
bool hasUndecodedUtf8(std::string_view bytes);

// The options named by letters: w width, c case, t trim.
inline KeyOptions opts(std::string_view which) {
    KeyOptions o;
    o.ignoreWidth = which.find('w') != std::string_view::npos;
    o.ignoreCase = which.find('c') != std::string_view::npos;
    o.trim = which.find('t') != std::string_view::npos;
    return o;
}

// UTF-8 decoded by a decoder of the given kind, as a system's decoder that is not UTF-8 would
// be: the key then takes the platform's decoder's path.
class DecoderOnlyUtf8 final : public platform::TextDecoder {
public:
    explicit DecoderOnlyUtf8(Kind kind) : kind_(kind) {}
    Kind kind() const override { return kind_; }
    std::unique_ptr<platform::CharDecoder> newCharDecoder() const override {
        return platform::utf8Decoder().newCharDecoder();
    }

private:
    Kind kind_;
};

struct Form {
    const char* name;
    TextForm form;
    const platform::TextDecoder& (*decoder)();
    // Whether a line's bytes in this form are its UTF-8 bytes.
    bool bytesAsTheyAre;
    std::string encode(std::string_view utf8) const;
};

// No mark with the system's UTF-8, the UTF-8 mark, no mark through a decoder of kind Other and
// of kind AsciiCompatible, UTF-16LE, UTF-16BE.
extern const std::array<Form, 6> kAllForms;

}  // namespace dedup::test
