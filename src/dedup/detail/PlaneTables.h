#pragma once

#include <cstdint>
#include <vector>

// What the options make of each character of the first plane, as a table that the writing of a
// key reads without a branch: a character's element is its own bytes XOR the table's flip for it,
// so that the flip of a character no option changes is 0 and most blocks share the zero block.
namespace dedup::detail {

// Set in a flip: the character takes the long way (a half-width mark, or no character at all).
inline constexpr std::uint32_t kSpecial = 1u << 31;
inline constexpr std::uint32_t kHalfMark = 1u << 30;    // with kSpecial; U+FF9E or U+FF9F
inline constexpr std::uint32_t kVoicedMark = 1u << 29;  // with kHalfMark: U+FF9E

// UTF-8 characters of three bytes, read as the little-endian word w of their bytes (b0 | b1 << 8
// | b2 << 16, a fourth byte above): flip = flips[blocks[w & 0xFFFF] * 256 + (w >> 16 & 0xFF)]
// turns w into the element's UTF-8 (w ^ flip, its first three bytes, the first lowest) of
// 3 - (flip >> 24) bytes. kSpecial where w starts no three-byte character (an overlong form, a
// surrogate, a byte that is no lead or trail byte).
struct Utf8Plane {
    std::vector<std::uint8_t> blocks;  // 65536, by b0 | b1 << 8
    std::vector<std::uint32_t> flips;  // 256 per block, by b2
};

// UTF-16 units: flip = flips[blocks[u >> 6] * 64 + (u & 0x3F)] turns u into the element's unit;
// kSpecial for surrogates.
struct Utf16Plane {
    std::vector<std::uint8_t> blocks;  // 1024
    std::vector<std::uint32_t> flips;
};

// What a half-width mark makes of the kana before it, by the kana's UTF-8 as packed in a code
// (b0 | b1 << 8 | b2 << 16): joinedUtf8(code, voiced) is the packed UTF-8 of what NFC makes of the
// kana and U+3099 (voiced) or U+309A, or 0 when it makes nothing (or `code` is no kana).
std::uint32_t joinedUtf8(std::uint32_t code, bool voiced);

// Made on first use, once per process.
template <bool kWidth, bool kCase>
const Utf8Plane& utf8Plane();
template <bool kWidth, bool kCase>
const Utf16Plane& utf16Plane();

}  // namespace dedup::detail
