#pragma once

#include "dedup/LineKey.h"
#include "platform/TextDecoder.h"

#include <string>
#include <string_view>
#include <vector>

// The line key the plain way, for tests of its fast paths: a line decoded element by element,
// each option applied as the rule says, and the key written as LineKey.h says for the form.
namespace dedup::test {

struct Element {
    char32_t value;      // a code point, or platform::kUndecodedByte + b
    std::size_t at = 0;  // its bytes in the line
    std::size_t size = 0;
};

// How a form's key is written.
enum class Writing { Utf8, Utf16Le, Utf16Be, Codeset };

struct KeyForm {
    const char* name;
    TextForm form;
    const platform::TextDecoder* decoder;
    Writing writing;
    bool utf8Text;  // the decoder reads UTF-8 (so text goes in as it is)
};

// A form and the writing of its keys, as LineKey chooses it.
KeyForm formOf(const char* name, TextForm form, const platform::TextDecoder& decoder,
               bool utf8Text = false);

// The line's elements, as the form decodes them.
std::vector<Element> elementsOf(const KeyForm& form, std::string_view line);
// The key's elements: width, case, trim.
std::u32string referenceKey(const std::vector<Element>& elements, KeyOptions options);
// The key's bytes.
std::string written(const KeyForm& form, std::u32string_view key);
// Whether the line is its own key: its elements (trimmed) are the key's and their writing is the
// line's own bytes there. Then `own` is that part of the line.
bool isOwnKey(const KeyForm& form, std::string_view line, KeyOptions options,
              std::string_view& own);

// A text (UTF-8) in the form's bytes, when the form has every character of it.
bool encodeIn(const KeyForm& form, std::string_view utf8, std::string& out);

}  // namespace dedup::test
