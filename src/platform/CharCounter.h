#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Counts the characters of text in one encoding; a byte that starts no valid character counts
// as one.
class CharCounter {
public:
    virtual ~CharCounter() = default;
    virtual std::size_t countChars(std::string_view bytes) const = 0;
};

// The counter for UTF-8.
const CharCounter& utf8Chars();

}  // namespace platform
