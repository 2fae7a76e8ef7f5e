#pragma once

#include "platform/TextDecoder.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The lines that lapimervan-key-bench times: the kinds of bench/compare's corpora, made the same
// way (the same shapes and shares, not the same random numbers), and written in the text forms.
namespace keybench {

// Lines of `bench/compare --corpus variants`, in UTF-8: every second line on average repeats the
// text of an earlier one, and each line as written may differ from the others of its text: a third
// with its katakana in half width, a quarter with its ASCII in capitals (half of those full-width
// capitals), a fifth padded at either end with spaces, tabs or U+3000.
struct Variants {
    std::vector<std::string> lines;
    // For each line, the line that first had its text (the line a run keeps), or -1 for that line.
    std::vector<long> firstOfText;
};
Variants variantLines(std::size_t n);

// Lines of bench/compare's plain corpus (kana, an ASCII id, kana), all distinct.
std::vector<std::string> japaneseLines(std::size_t n);
// Comma-separated ASCII records, all distinct.
std::vector<std::string> asciiLines(std::size_t n);

// UTF-8 lines in UTF-16LE.
std::vector<std::string> toUtf16Le(const std::vector<std::string>& lines);

// Writes UTF-8 text in a codeset of one- and two-byte characters, each character as the first
// bytes (in byte order) that the codeset's decoder reads as it.
class Encoder {
public:
    explicit Encoder(const platform::TextDecoder& decoder);
    // Throws std::runtime_error for a character the codeset lacks.
    std::string encode(std::string_view utf8) const;
    std::vector<std::string> encode(const std::vector<std::string>& lines) const;

private:
    std::vector<std::string> bytes_;  // by code point, in the first plane
};

}  // namespace keybench
