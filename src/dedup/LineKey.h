#pragma once

#include "dedup/TextForm.h"

#include <cstddef>
#include <memory>
#include <string_view>

namespace platform {
class CharDecoder;
class TextDecoder;
}  // namespace platform

namespace dedup {

// Which lines count as repeats of each other. A kept line is always written as it first stood.
// All off is the exact rule: lines are the same when their bytes are, and no key is made.
struct KeyOptions {
    // U+FF01 to U+FF5E as U+0021 to U+007E, U+3000 as U+0020, the half-width katakana (U+FF61
    // to U+FF9D) as their full-width forms; a half-width voiced or semi-voiced mark (U+FF9E,
    // U+FF9F) joins the character before it where NFC makes one character of that character and
    // U+3099 or U+309A (so ｶﾞ, カﾞ and かﾞ give ガ and が), and is ゛ or ゜ (U+309B, U+309C)
    // elsewhere.
    bool ignoreWidth = false;
    // Unicode simple case folding (CaseFolding.txt, statuses C and S), character by character.
    bool ignoreCase = false;
    // No U+0020, U+0009 or U+3000 at either end (a CR left in a line is no space).
    bool trim = false;

    bool exact() const { return !ignoreWidth && !ignoreCase && !trim; }
};

// The comparison key of lines: a line's decoded text with each option that is on applied in this
// order: width, then case, then trim. Two lines are repeats when their keys are the same bytes;
// a line whose key is empty (empty once trimmed) counts as an empty line.
//
// Decoding, by the file's form: UTF-16 unit for unit, surrogate pairs joined and an unpaired
// surrogate kept as itself (an odd final byte is a byte of its own); after the UTF-8 mark,
// strict UTF-8 (no overlong form, no encoded surrogate, nothing above U+10FFFF); without a mark,
// the system's encoding through its platform::TextDecoder. Each byte that does not decode is an
// element of its own, equal only to the same byte, never to a character.
//
// The key's bytes: each element as UTF-8 writes a code point (an unpaired surrogate in the three
// bytes UTF-8 would give it), and an undecoded byte b as the two bytes F8 + b / 64 and
// 80 + b % 64, which start no code point's form. The form is prefix-free, so two keys are the
// same bytes exactly when their elements are the same: hash and compare them as bytes. A valid
// UTF-8 line that no option changes is its own key.
//
// One per thread: it keeps the buffer the key is made in (grown to the longest line, so no
// allocation per line once it has seen one) and, for a file without a mark, its own decoder.
class LineKey {
public:
    // `system` decodes a file without a mark (TextForm::Bytes); it must outlive the key.
    LineKey(KeyOptions options, TextForm form, const platform::TextDecoder& system);
    ~LineKey();
    LineKey(const LineKey&) = delete;
    LineKey& operator=(const LineKey&) = delete;

    const KeyOptions& options() const { return options_; }

    // The key of one line: its bytes in the file's form (UTF-16 bytes in their order), without
    // its line break. Valid until the next call; with KeyOptions::exact() the line itself.
    std::string_view key(std::string_view line);

private:
    enum class Reading { Utf8, Utf16Le, Utf16Be, AsciiThenDecoder, Decoder };
    struct Kernel;  // the loops for the options that are on

    // Room past a key's bound that its writing may use (eight ASCII bytes at a time).
    static constexpr std::size_t kSlack = 16;

    // Room for `bytes` of key and the slack, the first `kept` bytes kept.
    char* reserve(std::size_t bytes, std::size_t kept) {
        bytes += kSlack;
        return bytes <= capacity_ ? buffer_.get() : grow(bytes, kept);
    }
    char* grow(std::size_t bytes, std::size_t kept);

    KeyOptions options_;
    Reading reading_ = Reading::Utf8;
    const Kernel* kernel_ = nullptr;
    std::unique_ptr<platform::CharDecoder> decoder_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
};

}  // namespace dedup
