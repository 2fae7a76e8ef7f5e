/*
 * Holds the parts of text encoding that do not depend on the system: codeset name comparison, a
 * UTF-8 character count that tolerates invalid bytes, and the shared encoding built from
 * systemCodeset().
 */
#include "platform/TextEncoding.h"

#include "platform/detail/TextEncodingShared.h"

#include <algorithm>
#include <cctype>

namespace platform {
namespace detail {
namespace {

// Length of the valid UTF-8 sequence at p, or 0 when the bytes there are not one.
std::size_t utf8SequenceLength(const unsigned char* p, std::size_t left) {
    const unsigned char b = p[0];
    std::size_t len;
    // Only the second byte's range varies with the first: after E0 and F0 the higher lower bound
    // refuses overlong forms, after ED the upper bound refuses surrogates, and after F4 it stops
    // at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Must come before p[1] is read: a sequence cut off by the end of the input is invalid.
    if (left < len) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    for (std::size_t i = 2; i < len; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return len;
}

}  // namespace

std::string upperAscii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

bool namesUtf8(const std::string& codeset) {
    const std::string u = upperAscii(codeset);
    return u == "UTF-8" || u == "UTF8";
}

std::size_t countUtf8Chars(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size(), count = 0;
    while (left) {
        if (*p < 0x80) {
            ++p;
            --left;
        } else {
            const std::size_t len = utf8SequenceLength(p, left);
            // An invalid byte is stepped over alone, so E3 81 41 counts as three: E3, 81 and the
            // letter A.
            const std::size_t step = len ? len : 1;
            p += step;
            left -= step;
        }
        ++count;
    }
    return count;
}

}  // namespace detail

const TextEncoding& TextEncoding::system() {
    static const TextEncoding encoding(systemCodeset());
    return encoding;
}

}  // namespace platform
