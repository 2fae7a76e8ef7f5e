#pragma once

#include "platform/TextDecoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::detail {

// The characters of a stateless encoding whose characters are one to four bytes, as a tree of
// 256-entry nodes: from the first node, each byte either ends a character, leads on to another
// node, or starts no character.
class ByteTrie {
public:
    // Past this many nodes (of 1 KiB each) an encoding is converted, not tabled.
    static constexpr std::size_t kMaxNodes = 512;
    static constexpr std::size_t kMaxDepth = 4;

    ByteTrie() : entries_(256, kNone) {}

    std::size_t nodes() const { return entries_.size() / 256; }
    void setChar(std::size_t node, unsigned char byte, char32_t cp) { at(node, byte) = cp; }
    // The node that `byte` leads on to from `node`, made new; nothing (SIZE_MAX) past kMaxNodes.
    std::size_t addNode(std::size_t node, unsigned char byte);
    // Whether each byte below 0x80 is the character of its code.
    bool asciiIsItself() const;

    // Decodes as CharDecoder::decode does into `out`, which has room for one element per byte;
    // returns the elements written.
    std::size_t decode(const unsigned char* bytes, std::size_t size, char32_t* out) const;

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    static constexpr std::uint32_t kNode = 0x80000000;  // | the node's index

    std::uint32_t& at(std::size_t node, unsigned char byte) { return entries_[node * 256 + byte]; }

    std::vector<std::uint32_t> entries_;
};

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
std::unique_ptr<TextDecoder> tabledDecoder(std::shared_ptr<const ByteTrie> trie);
// Writes the elements of UTF-16 units to `out` (room for `count`), pairs joined; returns how
// many.
std::size_t appendUtf16(const char16_t* units, std::size_t count, char32_t* out);

}  // namespace platform::detail
