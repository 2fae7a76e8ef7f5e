#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace platform {

// The characters of a stateless encoding whose characters are one to four bytes, as a tree of
// 256-entry nodes: from the first node, each byte either ends a character, leads on to another
// node, or starts no character. What a table decoder (TextDecoder::byteTrie()) reads by, and what
// the line key reads by to write a line's key in its own encoding.
class ByteTrie {
public:
    // Past this many nodes (of 1 KiB each) an encoding is converted, not tabled.
    static constexpr std::size_t kMaxNodes = 512;
    static constexpr std::size_t kMaxDepth = 4;
    // An entry below kNode is a character's code point; kNode | i leads on to node i.
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    static constexpr std::uint32_t kNode = 0x80000000;

    ByteTrie() : entries_(256, kNone) {}

    std::size_t nodes() const { return entries_.size() / 256; }
    std::uint32_t entry(std::size_t node, unsigned char byte) const {
        return entries_[node * 256 + byte];
    }
    void setChar(std::size_t node, unsigned char byte, char32_t cp) { at(node, byte) = cp; }
    // The node that `byte` leads on to from `node`, made new; nothing (SIZE_MAX) past kMaxNodes.
    std::size_t addNode(std::size_t node, unsigned char byte);
    // Whether each byte below 0x80 is the character of its code.
    bool asciiIsItself() const;

    // Decodes as CharDecoder::decode does into `out`, which has room for one element per byte;
    // returns the elements written.
    std::size_t decode(const unsigned char* bytes, std::size_t size, char32_t* out) const;

    // The bytes of a character, at most three, packed: the first in the low eight bits, their
    // count in the top eight. 0 for none.
    using Code = std::uint32_t;
    static constexpr unsigned codeSize(Code c) { return c >> 24; }
    // Of all the byte sequences that decode to `cp`, the first in byte order, when it has at most
    // three bytes; else 0. Only after index().
    Code encode(char32_t cp) const {
        if (cp < 0x10000) return pages_[std::size_t(pageOf_[cp >> 8]) * 256 + (cp & 0xFF)];
        return encodeBeyond(cp);
    }
    // Makes what encode() answers from, once every character is set.
    void index();

private:
    Code encodeBeyond(char32_t cp) const;
    std::uint32_t& at(std::size_t node, unsigned char byte) { return entries_[node * 256 + byte]; }

    std::vector<std::uint32_t> entries_;
    // encode(): for the first plane, a page of 256 codes for each high byte (page 0 has none);
    // above it, sorted pairs.
    std::vector<std::uint16_t> pageOf_;
    std::vector<Code> pages_;
    std::vector<std::pair<char32_t, Code>> beyond_;
};

}  // namespace platform
