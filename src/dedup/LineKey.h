#pragma once

#include "dedup/TextForm.h"
#include "dedup/detail/KeyBuffer.h"

#include <cstddef>
#include <memory>
#include <string_view>

namespace platform {
class CharDecoder;
class TextDecoder;
}  // namespace platform

namespace dedup {

namespace detail {
class CodesetKey;
}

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
// A key's bytes depend on the form, as keys are only compared within one run, whose files all have
// one form. In each form the elements are written so that they read back in one way only (so keys
// are the same bytes exactly when their elements are the same: hash and compare them as bytes),
// and so that a line which no option changes is its own key, a part of the line itself (without
// the spaces that trim drops), with nothing copied:
// - UTF-8 (the mark, or no mark in a UTF-8 system): each element as UTF-8 writes a code point,
//   and an undecoded byte b as the two bytes F8 + b / 64 and 80 + b % 64, which start no code
//   point's form.
// - UTF-16: the elements' units in the file's byte order, a pair for a character above U+FFFF; an
//   unpaired surrogate is its own unit (what follows it never pairs with it, in the line or in
//   the key), and an odd final byte stays the key's last byte, which only it makes odd in length.
// - No mark, in an encoding that a table decodes and that leaves a byte starting no character
//   (Shift-JIS, EUC-JP, most code pages): that encoding's bytes, escapes for the rest
//   (detail/CodesetKey.h).
// - No mark, in any other encoding: as in UTF-8; only an ASCII line is its own key.
//
// Speed: a line is checked for being its own key 32 bytes at a time where the processor has AVX2,
// else 16 (SSE2) or 8 ASCII bytes; a line that is not is written from its first change on, a
// character through one table lookup (first use in a process builds the tables, about a
// millisecond). lapimervan-key-bench times it.
//
// One per thread: it keeps the buffers keys are made in (grown to the longest line, so no
// allocation per line once it has seen one), for a file without a mark its own decoder, and for a
// table's encoding tables of its own (about 200 KiB for Shift-JIS, made in about 0.3 ms).
class LineKey {
public:
    // `system` decodes a file without a mark (TextForm::Bytes); it must outlive the key.
    LineKey(KeyOptions options, TextForm form, const platform::TextDecoder& system);
    ~LineKey();
    LineKey(const LineKey&) = delete;
    LineKey& operator=(const LineKey&) = delete;

    const KeyOptions& options() const { return options_; }

    // The key of one line: its bytes in the file's form, without its line break. A part of the
    // line itself or of the key's own buffer, valid until the next call of key() (sameKey() keeps
    // it); with KeyOptions::exact() the line itself.
    std::string_view key(std::string_view line);

    // Whether the line `stored` (a kept line's bytes, as the run keeps them) has the key
    // `candidate`. The stored line's key goes to a buffer of its own, so a key from key() stays
    // valid: one LineKey per thread serves both, and a thread needs no second one.
    //
    // When `candidate` is what the last key() returned (the run's case: key a line, look its key
    // up, compare), the line given to that key() must still be readable: a stored line with the
    // same bytes is then a repeat for one comparison, as is a stored line that is the candidate's
    // own key. Otherwise the stored line's key is made (no copy when it is its own key).
    bool sameKey(std::string_view stored, std::string_view candidate);

private:
    // The key of `line`, written (when it must be) to `buffer`.
    std::string_view make(detail::KeyBuffer& buffer, std::string_view line);
    std::string_view decoded(detail::KeyBuffer& buffer, std::string_view line);

    using ElementWriter = unsigned char* (*)(unsigned char* o, unsigned char* start,
                                             const char32_t* e, std::size_t n);

    KeyOptions options_;
    std::string_view (*unicode_)(detail::KeyBuffer&, std::string_view) = nullptr;  // UTF-8, UTF-16
    std::unique_ptr<detail::CodesetKey> codeset_;
    // Without either: through the decoder, ASCII first (up to a line's first byte above 0x7F,
    // each byte is its character) when asciiFirst_.
    std::unique_ptr<platform::CharDecoder> decoder_;
    bool asciiFirst_ = false;
    ElementWriter elements_ = nullptr;
    detail::KeyBuffer buffer_, stored_;
    // What the last key() was given and returned.
    std::string_view lastLine_, lastKey_;
};

}  // namespace dedup
