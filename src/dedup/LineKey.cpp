/*
 * Turns lines into comparison keys and compares stored lines with them. The constructor settles on
 * one way for the whole run: no key at all, a function for UTF-8 or UTF-16, a table of the
 * system's encoding, or a character decoder. make() follows that choice for both callers: key()
 * writes to one buffer and remembers its line and key, and sameKey() uses these to avoid making a
 * second key where it can.
 */
#include "dedup/LineKey.h"

#include "dedup/detail/CodesetKey.h"
#include "dedup/detail/KeyCopy.h"
#include "dedup/detail/KeyScan.h"
#include "dedup/detail/KeyWriter.h"
#include "dedup/detail/UnicodeKeys.h"
#include "platform/TextDecoder.h"

#include <cstring>

namespace dedup {
namespace {

using namespace detail;

// Writes without checking for room, so the caller reserves four bytes for each element. `start` is
// the first byte of the whole key, which may lie before `o` when ASCII was written ahead.
template <bool kWidth, bool kCase>
KeyOut writeElements(KeyOut o, KeyOut start, const char32_t* e, std::size_t n) {
    for (const char32_t* end = e + n; e < end; ++e) {
        if (*e < 0x80) {
            o = putAscii<kCase>(o, static_cast<unsigned char>(*e));
        } else if (*e - 0x3001 <= 0x9FFF - 0x3001) {
            // One unsigned comparison tests both bounds, as anything below U+3001 wraps to a huge
            // value. U+3000 stays outside the range because ignoreWidth changes it.
            put3(o, *e);  // kana and kanji, which no option changes
            o += 3;
        } else {
            o = putElement<kWidth, kCase>(o, start, *e);
        }
    }
    return o;
}

bool isU3000(const char* p) {
    return p[0] == '\xE3' && p[1] == '\x80' && p[2] == '\x80';
}

// A key of UTF-8 elements without U+0020, U+0009 or U+3000 at either end. In this form a space or
// tab byte is always that character, and E3 80 80 always U+3000.
std::string_view trimmed(const char* begin, const char* end) {
    for (;;) {
        if (begin < end && (*begin == ' ' || *begin == '\t'))
            ++begin;
        else if (end - begin >= 3 && isU3000(begin))
            begin += 3;
        else
            break;
    }
    // A key of blanks only is used up by the loop above, so this one stops at once and the result
    // is empty.
    for (;;) {
        if (begin < end && (end[-1] == ' ' || end[-1] == '\t'))
            --end;
        else if (end - begin >= 3 && isU3000(end - 3))
            end -= 3;
        else
            break;
    }
    return {begin, static_cast<std::size_t>(end - begin)};
}

template <bool kCase>
std::size_t ownAsciiPrefix(Bytes in, std::size_t n) {
    // Counts the leading bytes that are their own key: ASCII, and with kCase no capital, as
    // folding would change it. For "abC" that is 2 with kCase, 3 without.
    std::size_t i = 0;
    while (i < n && in[i] < 0x80 && !(kCase && unsigned(in[i]) - 'A' < 26)) ++i;
    return i;
}

}  // namespace

LineKey::LineKey(KeyOptions options, TextForm form, const platform::TextDecoder& system)
    : options_(options) {
    if (options_.exact()) return;
    using Kind = platform::TextDecoder::Kind;
    switch (form) {
        case TextForm::Utf8:
            unicode_ = utf8KeyFunction(options_);
            return;
        case TextForm::Utf16Le:
        case TextForm::Utf16Be:
            unicode_ = utf16KeyFunction(options_, form == TextForm::Utf16Be);
            return;
        case TextForm::Bytes:
            break;
    }
    if (system.kind() == Kind::Utf8) {
        unicode_ = utf8KeyFunction(options_);
        return;
    }
    if (const platform::ByteTrie* trie = system.byteTrie()) {
        codeset_ = CodesetKey::make(*trie, options_);
        // A null here is no failure: the decoder below takes over.
        if (codeset_) return;
    }
    decoder_ = system.newCharDecoder();
    asciiFirst_ = system.kind() == Kind::AsciiCompatible;
    static constexpr ElementWriter kWriters[4] = {
        writeElements<false, false>,
        writeElements<false, true>,
        writeElements<true, false>,
        writeElements<true, true>,
    };
    // Width counts 2 and case 1, so width alone picks writeElements<true, false>. Trim has no
    // writer, as decoded() applies it at the end.
    elements_ = kWriters[(options.ignoreWidth ? 2 : 0) + (options.ignoreCase ? 1 : 0)];
}

LineKey::~LineKey() = default;

std::string_view LineKey::key(std::string_view line) {
    lastLine_ = line;
    lastKey_ = make(buffer_, line);
    return lastKey_;
}

bool LineKey::sameKey(std::string_view stored, std::string_view candidate) {
    if (candidate.data() == lastKey_.data() && candidate.size() == lastKey_.size()) {
        if (stored == lastLine_) return true;
        // A key that is part of its line is that line's own key, and is then the own key of any
        // line of the same bytes.
        const bool own = candidate.data() >= lastLine_.data() &&
                         candidate.data() + candidate.size() <= lastLine_.data() + lastLine_.size();
        // With trim on, " ab " has the key "ab" inside itself, so a stored "ab" matches here. A
        // key in the buffer does not qualify: it may be UTF-8 while stored lines are in the
        // system's encoding, where equal bytes can mean other characters.
        if (own && stored == candidate) return true;
    }
    // Different bytes prove nothing yet: with ignoreCase, "AB" and "ab" share a key.
    return make(stored_, stored) == candidate;
}

std::string_view LineKey::make(KeyBuffer& buffer, std::string_view line) {
    if (unicode_) return unicode_(buffer, line);
    if (codeset_) return codeset_->key(buffer, line);
    if (!decoder_) return line;  // exact
    return decoded(buffer, line);
}

std::string_view LineKey::decoded(KeyBuffer& buffer, std::string_view line) {
    const auto in = reinterpret_cast<Bytes>(line.data());
    const std::size_t size = line.size();
    // Up to the first byte above 0x7F each byte is its character, and that byte starts one: the
    // decoder takes the rest.
    Bytes rest = in;
    std::size_t kept = 0;
    char* out = nullptr;
    if (asciiFirst_) {
        const std::size_t own =
            options_.ignoreCase ? ownAsciiPrefix<true>(in, size) : ownAsciiPrefix<false>(in, size);
        if (own == size) return options_.trim ? trimmed(line.data(), line.data() + size) : line;
        // ASCII gives one byte for each byte read, so the line's size is room enough for this
        // part.
        out = buffer.reserve(size);
        std::memcpy(out, in, own);
        rest = in + own;
        const auto o = reinterpret_cast<KeyOut>(out);
        std::uint32_t folded = 0;
        KeyOut end = options_.ignoreCase ? copyAscii<true>(o + own, rest, in + size, folded)
                                         : copyAscii<false>(o + own, rest, in + size, folded);
        kept = static_cast<std::size_t>(end - o);
    }
    if (rest < in + size) {
        const std::u32string_view elements = decoder_->decode(std::string_view(
            reinterpret_cast<const char*>(rest), static_cast<std::size_t>(in + size - rest)));
        // An element gives at most four bytes.
        out = buffer.reserve(kept + 4 * elements.size(), kept);
        // Taken only after reserve(), which may have moved the buffer. With 3 bytes kept and 2
        // elements to come, it was asked for 11.
        const auto start = reinterpret_cast<KeyOut>(out);
        kept = static_cast<std::size_t>(
            elements_(start + kept, start, elements.data(), elements.size()) - start);
    }
    const char* end = out + kept;
    // Trimming the finished key rather than the line lets it look for blanks in UTF-8 only,
    // whatever the system's encoding.
    if (options_.trim) return trimmed(out, end);
    return {out, kept};
}

}  // namespace dedup
