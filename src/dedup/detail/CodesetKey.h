#pragma once

#include "dedup/LineKey.h"
#include "dedup/detail/KeyBuffer.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace platform {
class ByteTrie;
}

namespace dedup::detail {

// The key of lines in an encoding that a table decodes (platform::ByteTrie: Shift-JIS, EUC-JP, the
// code pages of one and two bytes...), written in that encoding itself, so that a line no option
// changes is its own key:
// - a character is the bytes that encode it first in byte order (ByteTrie::encode()), when they
//   are at most three: a character with another spelling (CP932 spells some twice) is written in
//   that one;
// - any other element (a character without such bytes, an undecoded byte b as kUndecodedByte + b)
//   is an escape of four bytes: the first byte that starts no character in the encoding, then
//   three bytes 80 | the element's bits 20 to 14, 13 to 7 and 6 to 0.
// Every character's bytes end where the table says (no character's bytes begin another's) and no
// character begins with the escape's byte, so a key reads back into its elements in one way only:
// keys are the same bytes exactly when their elements are the same.
class CodesetKey {
public:
    // Nothing when every byte starts a character, which leaves none for the escape.
    static std::unique_ptr<CodesetKey> make(const platform::ByteTrie& trie, KeyOptions options);

    std::string_view key(KeyBuffer& buffer, std::string_view line) const {
        return function_(*this, buffer, line);
    }

    // An entry for each entry of the trie: kNode | 256 * the next node's index; or kChar | the
    // code point, with kOwn when it is written as itself and no option changes it, and kSpace for
    // U+0020, U+0009 and U+3000; or 0 where no character goes on.
    static constexpr std::uint32_t kNode = 1u << 31;
    static constexpr std::uint32_t kChar = 1u << 30;
    static constexpr std::uint32_t kOwn = 1u << 29;
    static constexpr std::uint32_t kSpace = 1u << 28;
    static constexpr std::uint32_t kCodePoint = 0x1FFFFF;

    const std::uint32_t* entries() const { return entries_.data(); }

    // What a line's check reads instead, without a load that waits for another: flags by a
    // character's first byte, and for a byte that leads characters of two bytes only, by both.
    static constexpr std::uint8_t kLeads = 1;    // the first of two bytes: read pairs()
    static constexpr std::uint8_t kDeeper = 2;   // the first of more: read entries()
    static constexpr std::uint8_t kIsOwn = 4;    // as kOwn
    static constexpr std::uint8_t kIsSpace = 8;  // as kSpace
    const std::uint8_t* first() const { return first_; }
    const std::uint8_t* pairs() const { return pairs_.data(); }

    // For each character entry, what the key's writing puts for it: its element's bytes (a
    // character that is its own key: its own bytes), packed with the first lowest and their count
    // at bit 24; kWritten* flags beside them, kSlow where it takes the long way (an escape, a
    // half-width mark, no character).
    static constexpr std::uint32_t kSlow = 1u << 31;
    static constexpr std::uint32_t kWrittenSpace = 1u << 30;  // U+0020, U+0009 or U+3000
    const std::uint32_t* written() const { return written_.data(); }
    const platform::ByteTrie& trie() const { return trie_; }
    unsigned char escape() const { return escape_; }

private:
    using Function = std::string_view (*)(const CodesetKey&, KeyBuffer&, std::string_view);

    CodesetKey(const platform::ByteTrie& trie, unsigned char escape, KeyOptions options);

    const platform::ByteTrie& trie_;
    unsigned char escape_;
    std::vector<std::uint32_t> entries_;
    std::uint8_t first_[256];
    std::vector<std::uint8_t> pairs_;  // by first byte * 256 + second
    std::vector<std::uint32_t> written_;
    Function function_;
};

}  // namespace dedup::detail
