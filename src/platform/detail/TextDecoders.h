#pragma once

#include "platform/ByteTrie.h"
#include "platform/TextDecoder.h"

#include <cstddef>
#include <memory>

namespace platform::detail {

// Elements that a decoder keeps from line to line, grown as a line needs, never shrunk.
class ElementBuffer {
public:
    char32_t* reserve(std::size_t elements) {
        if (elements > capacity_) {
            capacity_ = elements > 2 * capacity_ ? elements : 2 * capacity_;
            data_ = std::make_unique_for_overwrite<char32_t[]>(capacity_);
        }
        return data_.get();
    }
    // As reserve(), keeping the first `kept` elements.
    char32_t* grow(std::size_t elements, std::size_t kept);
    char32_t* data() const { return data_.get(); }

private:
    std::unique_ptr<char32_t[]> data_;
    std::size_t capacity_ = 0;
};

// What TextDecoder::forCodeset() makes on every system: UTF-8, and a decoding through a table.
std::unique_ptr<TextDecoder> newUtf8Decoder();
std::unique_ptr<TextDecoder> tabledDecoder(std::shared_ptr<ByteTrie> trie);
// Writes the elements of UTF-16 units to `out` (room for `count`), pairs joined; returns how
// many.
std::size_t appendUtf16(const char16_t* units, std::size_t count, char32_t* out);

}  // namespace platform::detail
