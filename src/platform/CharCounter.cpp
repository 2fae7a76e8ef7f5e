/*
 * Hands out one stateless UTF-8 counter, built on first use and shared by its callers;
 * countUtf8Chars() does the counting.
 */
#include "platform/CharCounter.h"

#include "platform/detail/TextEncodingShared.h"

namespace platform {
namespace {

class Utf8Chars final : public CharCounter {
public:
    std::size_t countChars(std::string_view bytes) const override {
        return detail::countUtf8Chars(bytes);
    }
};

}  // namespace

const CharCounter& utf8Chars() {
    static const Utf8Chars counter;
    return counter;
}

}  // namespace platform
