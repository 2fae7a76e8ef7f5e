/*
 * Recognises a text's form by its first bytes and supplies the fixed bytes of each form, then
 * counts characters in UTF-16 text. One table of marks serves both directions, so a mark that is
 * recognised is the same one that is handed out.
 */
#include "dedup/TextForm.h"

#include <array>

namespace dedup {
namespace {

using namespace std::string_view_literals;

struct Mark {
    TextForm form;
    std::string_view bytes;
};

constexpr std::array kMarks{
    Mark{TextForm::Utf8, "\xEF\xBB\xBF"sv},
    Mark{TextForm::Utf16Le, "\xFF\xFE"sv},
    Mark{TextForm::Utf16Be, "\xFE\xFF"sv},
};

}  // namespace

std::optional<ByteOrderMark> byteOrderMarkOf(std::string_view head, bool whole) {
    bool maybe = false;
    for (const Mark& m : kMarks) {
        if (head.starts_with(m.bytes)) return ByteOrderMark{m.form, m.bytes.size()};
        // A mark also starts with an empty head or a lone FF, so both leave the answer open until
        // more bytes come or the file is whole.
        maybe = maybe || m.bytes.starts_with(head);
    }
    if (maybe && !whole) return std::nullopt;
    return ByteOrderMark{};
}

std::string_view byteOrderMarkBytes(TextForm form) {
    for (const Mark& m : kMarks)
        if (m.form == form) return m.bytes;
    return {};
}

std::string_view lineBreakBytes(TextForm form, LineEnd end) {
    const bool crLf = end == LineEnd::CrLf;
    switch (form) {
        case TextForm::Utf16Le:
            // The sv suffix keeps the zero bytes; as a plain C string, the LF unit here would end
            // after one byte.
            return crLf ? "\r\0\n\0"sv : "\n\0"sv;
        case TextForm::Utf16Be:
            return crLf ? "\0\r\0\n"sv : "\0\n"sv;
        case TextForm::Bytes:
        case TextForm::Utf8:
            break;
    }
    return crLf ? "\r\n"sv : "\n"sv;
}

std::size_t countUtf16Chars(std::string_view units, bool bigEndian) {
    const auto* p = reinterpret_cast<const unsigned char*>(units.data());
    const std::size_t n = units.size() / 2;
    // The byte of each unit that tells a surrogate (D800 to DFFF) from other units.
    const std::size_t high = bigEndian ? 0 : 1;
    std::size_t pairs = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        // Skipping the low half as well keeps it out of the next pair. D83D DE00 and one odd byte
        // give n = 2 and one pair, so 2 + 1 - 1 = 2 characters.
        if ((p[2 * i + high] & 0xFC) == 0xD8 && (p[2 * i + 2 + high] & 0xFC) == 0xDC) {
            ++pairs;
            ++i;
        }
    }
    return n + units.size() % 2 - pairs;
}

}  // namespace dedup
