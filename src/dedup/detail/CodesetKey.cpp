/*
 * Makes the key of a line in a multi-byte codeset, with width, case and outer spaces ignored as
 * the options ask. The constructor flattens the codeset's trie into tables: one decodes
 * characters, one holds ready key bytes, and two hold flags for a quick check. The key function
 * first runs that check and returns a view of the line itself when nothing has to change.
 * Otherwise it copies the checked part into the caller's buffer and writes the rest there, so the
 * key lives no longer than the line or that buffer.
 */
#include "dedup/detail/CodesetKey.h"

#include "dedup/detail/KeyCopy.h"
#include "dedup/detail/KeyScan.h"
#include "dedup/detail/KeyWriter.h"
#include "platform/ByteTrie.h"
#include "platform/TextDecoder.h"

#include <bit>

namespace dedup::detail {
namespace {

#define LAPIMERVAN_KEY_INLINE [[gnu::always_inline]] inline

using Key = CodesetKey;

// The character at `in`: its entry, and its bytes in `len`; for a byte that starts none (or a
// character cut off by the line's end), 0 and 1.
LAPIMERVAN_KEY_INLINE std::uint32_t charAt(const std::uint32_t* entries, Bytes in, Bytes end,
                                           std::size_t& len) {
    // An entry with kNode holds the offset of the next 256 entries, so adding the next byte gives
    // the next entry without a multiplication.
    std::uint32_t e = entries[*in];
    len = 1;
    while (e & Key::kNode) {
        if (in + len == end) return 0;
        e = entries[(e & ~Key::kNode) + in[len]];
        ++len;
    }
    // A sequence that leads to no character takes one byte only, so the bytes after it are read
    // afresh and may start characters of their own.
    if (!(e & Key::kChar)) len = 1;
    return e;
}

// Where the ASCII bytes from `in` on that are their own key (A to Z are not, with kCase) end.
template <bool kCase>
LAPIMERVAN_KEY_INLINE Bytes ownAscii(Bytes in, Bytes end) {
#ifdef LAPIMERVAN_KEY_SSE2
    while (end - in >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        // The sign bits mark the bytes from 0x80 up. Those count as negative in the signed
        // comparisons below, so they never pass for A to Z.
        unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(x));
        if constexpr (kCase)
            stop |= static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('A' - 1)),
                                                _mm_cmplt_epi8(x, _mm_set1_epi8('Z' + 1)))));
        // The lowest set bit is the first byte to stop at: a mask of binary 1000 means three bytes
        // are their own key.
        if (stop) return in + std::countr_zero(stop);
        in += 16;
    }
#endif
    return in + ownAsciiPortable<kCase>(in, static_cast<std::size_t>(end - in), 0);
}

LAPIMERVAN_KEY_INLINE std::uint8_t flagsOf(std::uint32_t e) {
    return (e & Key::kOwn ? Key::kIsOwn : 0) | (e & Key::kSpace ? Key::kIsSpace : 0);
}

// The check's flags of the character at `in`, and its bytes in `len`.
LAPIMERVAN_KEY_INLINE std::uint8_t charFlags(const Key& key, Bytes in, Bytes end,
                                             std::size_t& len) {
    const unsigned b = *in;
    const std::uint8_t f = key.first()[b];
    // Two-byte characters take one lookup by both bytes. A pair that is no character has no flags,
    // which stops both callers' loops before they use its length.
    if (f & Key::kLeads) {
        len = 2;
        if (end - in >= 2) return key.pairs()[b << 8 | in[1]];
        len = 1;
        return 0;  // cut off
    }
    len = 1;
    if (f & Key::kDeeper) return flagsOf(charAt(key.entries(), in, end, len));
    return f;
}

LAPIMERVAN_KEY_INLINE bool isSpace(char32_t cp) {
    return cp == 0x20 || cp == 0x09 || cp == 0x3000;
}

// The end of the last byte in [from, to) that is no space or tab, or `last` when there is none.
template <typename P>
LAPIMERVAN_KEY_INLINE P lastNonSpace(P from, P to, P last) {
    while (to > from && (to[-1] == ' ' || to[-1] == '\t')) --to;
    // A run of spaces alone keeps the earlier end, as the last other character then lies before
    // the run.
    return to > from ? to : last;
}

// Writes an element the codeset cannot encode, as the escape byte and 21 bits in three groups of
// seven, high group first. 0x3042 becomes the escape, then 80 E0 C2. Since no character starts
// with the escape byte, this cannot be mistaken for an encoded character.
LAPIMERVAN_KEY_INLINE KeyOut putEscape(KeyOut o, unsigned char escape, char32_t element) {
    o[0] = escape;
    o[1] = static_cast<unsigned char>(0x80 | element >> 14);
    o[2] = static_cast<unsigned char>(0x80 | (element >> 7 & 0x7F));
    o[3] = static_cast<unsigned char>(0x80 | (element & 0x7F));
    return o + 4;
}

// All three bytes of the code are stored whatever its size, and the next element overwrites the
// surplus. The buffer has room, with four bytes reserved for each byte of the line.
LAPIMERVAN_KEY_INLINE KeyOut putChar(KeyOut o, const Key& key, char32_t cp) {
    const platform::ByteTrie::Code code = key.trie().encode(cp);
    if (code == 0) return putEscape(o, key.escape(), cp);
    o[0] = static_cast<unsigned char>(code);
    o[1] = static_cast<unsigned char>(code >> 8);
    o[2] = static_cast<unsigned char>(code >> 16);
    return o + platform::ByteTrie::codeSize(code);
}

// kAscii: each byte below 0x80 is the character of its code.
template <bool kWidth, bool kCase, bool kTrim, bool kAscii>
std::string_view codesetKey(const Key& key, KeyBuffer& buffer, std::string_view line) {
    const std::uint32_t* entries = key.entries();
    Bytes p = reinterpret_cast<Bytes>(line.data());
    const Bytes end = p + line.size();
    std::size_t len;
    if constexpr (kTrim) {
        while (p < end && (charFlags(key, p, end, len) & Key::kIsSpace)) p += len;
    }
    // How far the line is its own key; where the character before `q` starts, which a
    // half-width mark may join; the end of the last character that is no space.
    Bytes q = p, prevAt = nullptr, lastEnd = p;
    // Goes on while each character is its own key. It stops in front of the first that is not, and
    // the writing loop below takes over from there.
    while (q < end) {
        if (kAscii && *q < 0x80) {
            const Bytes r = ownAscii<kCase>(q, end);
            if (r == q) break;  // A to Z
            if constexpr (kTrim) lastEnd = lastNonSpace(q, r, lastEnd);
            prevAt = r - 1;
            q = r;
            continue;
        }
        const std::uint8_t f = charFlags(key, q, end, len);
        if (!(f & Key::kIsOwn)) break;
        prevAt = q;
        q += len;
        if (kTrim && !(f & Key::kIsSpace)) lastEnd = q;
    }
    // No byte had to change, so nothing is copied. With kTrim, a line of spaces alone has p and
    // lastEnd at its end and gives an empty key.
    if (q == end) {
        const Bytes keyEnd = kTrim ? lastEnd : end;
        return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(keyEnd - p)};
    }
    // A byte gives at most four bytes of key (an escape).
    const auto out =
        reinterpret_cast<KeyOut>(buffer.reserve(4 * static_cast<std::size_t>(end - p)));
    // The checked part is its own key, so offsets in the line and in the key agree up to here, and
    // prevAt and lastEnd carry over as they are.
    copyPrefix(out, p, static_cast<std::size_t>(q - p));
    KeyOut o = out + (q - p);
    // Where the element before starts, which a half-width mark may join: a character of the key
    // there is read back.
    KeyOut prevOut = prevAt ? out + (prevAt - p) : nullptr;
    KeyOut lastOut = out + (lastEnd - p);
    const std::uint32_t* const written = key.written();
    while (q < end) {
        if (kAscii && *q < 0x80) {
            const KeyOut from = o;
            std::uint32_t folded = 0;
            o = copyAscii<kCase>(o, q, end, folded);
            if constexpr (kTrim) lastOut = lastNonSpace(from, o, lastOut);
            prevOut = o - 1;
            continue;
        }
        const unsigned b = *q;
        // Stays slow for a lead byte at the line's end and for bytes that can start longer
        // characters; both need the full walk below.
        std::uint32_t code = Key::kSlow;
        if (key.first()[b] & Key::kLeads) {
            if (end - q >= 2) {
                code = written[(entries[b] & ~Key::kNode) + q[1]];
                len = 2;
            }
        } else if (!(key.first()[b] & Key::kDeeper)) {
            code = written[b];
            len = 1;
        }
        if (!(code & Key::kSlow)) {
            put3Packed(o, code);
            prevOut = o;
            // Bits 24 and 25 hold the number of bytes: 0x0200A082 is 82 A0 and moves o by 2.
            o += (code >> 24) & 3;
            q += len;
            if (kTrim && !(code & Key::kWrittenSpace)) lastOut = o;
            continue;
        }
        const std::uint32_t e = charAt(entries, q, end, len);
        char32_t cp = e & Key::kChar ? e & Key::kCodePoint : platform::kUndecodedByte + *q;
        q += len;
        if (kWidth && isHalfMark(cp)) {
            const bool voiced = cp == 0xFF9E;
            std::size_t l;
            // Reads the element back from the key, where the options are already applied to it. An
            // escaped element gives 0 here, because the escape byte has no entry.
            const char32_t base = prevOut ? charAt(entries, prevOut, o, l) & Key::kCodePoint : 0;
            const char32_t made = prevOut ? joined(base, voiced) : 0;
            if (made) {
                // The joined character replaces the one before it, and prevOut stays at its start,
                // so a further mark is tried against the joined character.
                o = putChar(prevOut, key, made);
                lastOut = o;
                continue;
            }
            cp = loneMark(voiced);
        } else {
            cp = changed<kWidth, kCase>(cp);
        }
        prevOut = o;
        // A byte that decodes to nothing is escaped with its value, which keeps lines with
        // different stray bytes apart.
        o = cp >= platform::kUndecodedByte ? putEscape(o, key.escape(), cp) : putChar(o, key, cp);
        if (!kTrim || !isSpace(cp)) lastOut = o;
    }
    const KeyOut keyEnd = kTrim ? lastOut : o;
    return {reinterpret_cast<const char*>(out), static_cast<std::size_t>(keyEnd - out)};
}

template <bool kAscii>
std::string_view (*pick(KeyOptions o))(const Key&, KeyBuffer&, std::string_view) {
    static constexpr std::string_view (*kFunctions[8])(const Key&, KeyBuffer&, std::string_view) = {
        codesetKey<false, false, false, kAscii>, codesetKey<false, false, true, kAscii>,
        codesetKey<false, true, false, kAscii>,  codesetKey<false, true, true, kAscii>,
        codesetKey<true, false, false, kAscii>,  codesetKey<true, false, true, kAscii>,
        codesetKey<true, true, false, kAscii>,   codesetKey<true, true, true, kAscii>,
    };
    // The bits follow the order of the table above: width and trim without case give 4 + 1 = 5,
    // codesetKey<true, false, true>. Choosing once per key object spares testing the options at
    // every character.
    return kFunctions[(o.ignoreWidth ? 4 : 0) | (o.ignoreCase ? 2 : 0) | (o.trim ? 1 : 0)];
}

// Whether an option makes another element of the character.
bool optionChanges(KeyOptions o, char32_t cp) {
    // A half-width mark may join the character before it, so it can never be passed as its own key
    // by a check that sees one character at a time.
    if (o.ignoreWidth && isHalfMark(cp)) return true;
    const char32_t to = o.ignoreWidth ? changed<true, false>(cp) : cp;
    return (o.ignoreCase ? foldCase(to) : to) != cp;
}

}  // namespace

std::unique_ptr<CodesetKey> CodesetKey::make(const platform::ByteTrie& trie, KeyOptions options) {
    // Looks for a byte that starts no character, from 0x80 to 0xFF first and then, by the cast,
    // from 0x00 to 0x7F. Without one, escapes would be ambiguous, so there is no key object and
    // the caller gets null.
    for (unsigned b = 0x80; b < 0x180; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        if (trie.entry(0, byte) == platform::ByteTrie::kNone)
            return std::unique_ptr<CodesetKey>(new CodesetKey(trie, byte, options));
    }
    return nullptr;
}

CodesetKey::CodesetKey(const platform::ByteTrie& trie, unsigned char escape, KeyOptions options)
    : trie_(trie), escape_(escape), entries_(trie.nodes() * 256, 0) {
    using platform::ByteTrie;
    auto visit = [&](auto& self, std::size_t node, ByteTrie::Code prefix, unsigned depth) -> void {
        for (unsigned b = 0; b < 256; ++b) {
            const std::uint32_t e = trie.entry(node, static_cast<unsigned char>(b));
            std::uint32_t& to = entries_[node * 256 + b];
            // Packs the bytes as the trie's codes do, first byte lowest. The mask only keeps the
            // shift below 32 at greater depths, where the result is not used.
            const ByteTrie::Code bytes = prefix | ByteTrie::Code(b) << (8 * (depth & 3));
            if (e == ByteTrie::kNone) continue;
            if (e >= ByteTrie::kNode) {
                to = kNode | (e & ~ByteTrie::kNode) * 256;
                self(self, e & ~ByteTrie::kNode, bytes, depth + 1);
                continue;
            }
            // A character spelled in two ways is its own key only in the spelling the trie encodes
            // it to; the other spelling is rewritten, so both give one key. Characters of four or
            // more bytes are never their own key.
            const bool itself =
                depth < 3 && trie.encode(e) == (bytes | ByteTrie::Code(depth + 1) << 24);
            to = kChar | e | (itself && !optionChanges(options, e) ? kOwn : 0) |
                 (isSpace(e) ? kSpace : 0);
        }
    };
    visit(visit, 0, 0, 0);
    // Has the same layout as entries_, so one index serves both. What is not filled in below stays
    // slow: nodes, bytes without a character, marks that may join, and characters whose changed
    // form has no code.
    written_.assign(entries_.size(), kSlow);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::uint32_t e = entries_[i];
        if (!(e & kChar)) continue;
        const char32_t cp = e & kCodePoint;
        if (options.ignoreWidth && isHalfMark(cp)) continue;
        char32_t to = options.ignoreWidth ? changed<true, false>(cp) : cp;
        if (options.ignoreCase) to = foldCase(to);
        const platform::ByteTrie::Code code = trie.encode(to);
        if (code) written_[i] = code | (isSpace(to) ? kWrittenSpace : 0);
    }
    pairs_.assign(65536, 0);
    for (unsigned b = 0; b < 256; ++b) {
        const std::uint32_t e = entries_[b];
        if (!(e & kNode)) {
            first_[b] = flagsOf(e);
            continue;
        }
        bool two = true;
        // A first byte counts as a lead only if none of its second bytes goes deeper. Otherwise
        // even its two-byte characters take the walk, as pairs_ has no flags for them.
        for (unsigned t = 0; t < 256; ++t) two = two && !(entries_[(e & ~kNode) + t] & kNode);
        first_[b] = two ? kLeads : kDeeper;
        if (two)
            for (unsigned t = 0; t < 256; ++t)
                pairs_[b << 8 | t] = flagsOf(entries_[(e & ~kNode) + t]);
    }
    function_ = trie.asciiIsItself() ? pick<true>(options) : pick<false>(options);
}

}  // namespace dedup::detail
