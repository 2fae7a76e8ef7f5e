#include "platform/TextEncoding.h"

#include "platform/Utf8.h"
#include "platform/detail/TextEncodingShared.h"

#include <algorithm>
#include <cctype>

namespace platform {
namespace detail {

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
            char32_t cp;
            const std::size_t len = decodeUtf8(p, left, cp);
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
