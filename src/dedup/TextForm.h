#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace dedup {

// The longest line, in characters of the text encoding (of UTF-8 or UTF-16 in a file that starts
// with their byte-order mark), that a run accepts.
inline constexpr std::size_t kMaxLineChars = 5000000;

// How a file's lines are read, decided by the byte-order mark at its very start and by nothing
// else: without one, its bytes as they are.
enum class TextForm {
    Bytes,    // no byte-order mark: lines of bytes, in the system's encoding
    Utf8,     // EF BB BF
    Utf16Le,  // FF FE, then 16-bit units, low byte first
    Utf16Be,  // FE FF, then 16-bit units, high byte first
};

struct ByteOrderMark {
    TextForm form = TextForm::Bytes;
    std::size_t size = 0;  // bytes of the mark, 0 for TextForm::Bytes
};

// The form of a file that starts with `head`. Nothing when it cannot be told yet: `head` is a
// proper beginning of a byte-order mark and `whole` (head is all of the file) is false.
std::optional<ByteOrderMark> byteOrderMarkOf(std::string_view head, bool whole);

// How a run ends every line it writes.
enum class LineEnd { CrLf, Lf };

// The mark that starts a file of that form (empty for TextForm::Bytes).
std::string_view byteOrderMarkBytes(TextForm form);
// The line break in that form: CR LF as two bytes or as the CR and LF units, LF as one byte or
// the LF unit.
std::string_view lineBreakBytes(TextForm form, LineEnd end = LineEnd::CrLf);
// Bytes per unit of text: 2 in UTF-16, else 1.
inline std::size_t unitBytes(TextForm form) {
    return form == TextForm::Utf16Le || form == TextForm::Utf16Be ? 2 : 1;
}

// Characters in `units` (UTF-16 in the given byte order): a surrogate pair is one character, every
// other unit is one, and an odd final byte is one.
std::size_t countUtf16Chars(std::string_view units, bool bigEndian);

}  // namespace dedup
