/*
 * Works out line keys in plain steps over whole code points, one element at a time. A form is
 * settled first, and with it how its keys are written. A line is then split into elements, the
 * options turn these into the key's code points, and those are written as bytes. The test for a
 * line that holds its own key runs all of these steps and compares the outcome with the line's
 * bytes. Undecodable bytes travel along as values from kUndecodedByte up, so they stay apart from
 * characters.
 */
#include "KeyReference.h"

#include "dedup/detail/KeyTables.h"
#include "platform/ByteTrie.h"
#include "platform/Utf8.h"

namespace dedup::test {
namespace {

using platform::ByteTrie;
using platform::kUndecodedByte;
namespace tables = detail::keytables;

// U+3000 counts as a space here whether or not width is ignored.
bool isSpace(char32_t c) {
    return c == 0x20 || c == 0x09 || c == 0x3000;
}

// The high bits of c pick a block and its low bits a place in it, so equal blocks can share their
// deltas. The sum wraps within the low 16 bits: a delta of 0xFFE0 goes down by 0x20 and leaves the
// bits above untouched.
char32_t fold(char32_t c) {
    if (c > tables::kLastFolded) return c;
    const unsigned block = tables::kFoldBlocks[c >> tables::kFoldBlockBits];
    const char32_t delta = tables::kFoldDeltas[(block << tables::kFoldBlockBits) |
                                               (c & ((1u << tables::kFoldBlockBits) - 1))];
    return (c & ~char32_t(0xFFFF)) | ((c + delta) & 0xFFFF);
}

// What NFC makes of a kana and U+3099 (voiced) or U+309A; 0 for nothing.
char32_t compose(char32_t base, bool voiced) {
    if (base < tables::kFirstKana || base >= tables::kFirstKana + 192) return 0;
    return (voiced ? tables::kVoiced : tables::kSemiVoiced)[base - tables::kFirstKana];
}

// The byte that starts the escapes of a codeset's keys: the first that starts no character.
int escapeOf(const ByteTrie& trie) {
    // Masking with 0xFF makes the search run from 0x80 to 0xFF and then from 0x00 to 0x7F, so an
    // ASCII byte is taken only when no higher one is free.
    for (unsigned b = 0x80; b < 0x180; ++b)
        if (trie.entry(0, static_cast<unsigned char>(b)) == ByteTrie::kNone) return b & 0xFF;
    return -1;
}

void appendUtf8(std::string& s, char32_t c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | c >> 18);
        s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendUnit(std::string& s, char32_t u, bool big) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    s += big ? hi : lo;
    s += big ? lo : hi;
}

// The UTF-8 mark overrules the decoder, which is asked only when there is no mark.
bool decodesAsUtf8(const KeyForm& f) {
    return f.form == TextForm::Utf8 ||
           (f.form == TextForm::Bytes && f.decoder->kind() == platform::TextDecoder::Kind::Utf8);
}

}  // namespace

// The form keeps the decoder's address, so the decoder must outlive it.
KeyForm formOf(const char* name, TextForm form, const platform::TextDecoder& decoder,
               bool utf8Text) {
    KeyForm f{name, form, &decoder, Writing::Utf8, utf8Text};
    f.utf8Text = utf8Text || decodesAsUtf8(f);
    if (form == TextForm::Utf16Le) f.writing = Writing::Utf16Le;
    if (form == TextForm::Utf16Be) f.writing = Writing::Utf16Be;
    // Without a free byte for escapes the keys stay in UTF-8, as written() uses the escape byte
    // without checking for -1.
    if (form == TextForm::Bytes && !decodesAsUtf8(f) && decoder.byteTrie() &&
        escapeOf(*decoder.byteTrie()) >= 0)
        f.writing = Writing::Codeset;
    return f;
}

// The elements follow the line's order and, except from a converter, cover it without gaps, so
// that the places of the first and last one kept bound a stretch of the line.
std::vector<Element> elementsOf(const KeyForm& f, std::string_view line) {
    std::vector<Element> out;
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    const std::size_t n = line.size();
    if (f.writing == Writing::Utf16Le || f.writing == Writing::Utf16Be) {
        const bool big = f.writing == Writing::Utf16Be;
        auto unit = [&](std::size_t i) -> char32_t {
            return big ? char32_t(p[i]) << 8 | p[i + 1] : char32_t(p[i + 1]) << 8 | p[i];
        };
        std::size_t i = 0;
        for (; i + 1 < n; i += 2) {
            const char32_t u = unit(i);
            // The second unit must be there in full before it is read. D83D DE00 gives 0x10000 +
            // 0xF400 + 0x200 = 0x1F600; a surrogate without its partner stays an element of its
            // own.
            if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n && unit(i + 2) >= 0xDC00 &&
                unit(i + 2) <= 0xDFFF) {
                out.push_back({0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00), i, 4});
                i += 2;
            } else {
                out.push_back({u, i, 2});
            }
        }
        if (i < n) out.push_back({kUndecodedByte + p[i], i, 1});
        return out;
    }
    if (decodesAsUtf8(f)) {
        for (std::size_t i = 0; i < n;) {
            char32_t cp = 0;
            const std::size_t len = platform::decodeUtf8(p + i, n - i, cp);
            out.push_back(len ? Element{cp, i, len} : Element{kUndecodedByte + p[i], i, 1});
            // After a failure only one byte is passed over, and decoding starts again at the next.
            i += len ? len : 1;
        }
        return out;
    }
    if (const ByteTrie* trie = f.decoder->byteTrie()) {
        for (std::size_t i = 0; i < n;) {
            std::uint32_t e = trie->entry(0, p[i]);
            std::size_t len = 1;
            // An entry from kNode up leads to a further byte. If the line ends on such an entry or
            // the bytes lead nowhere, only the first byte becomes undecoded and the bytes after it
            // are read anew, so an ASCII letter behind a stray lead byte is not lost.
            while (e != ByteTrie::kNone && e >= ByteTrie::kNode && i + len < n)
                e = trie->entry(e & ~ByteTrie::kNode, p[i + len++]);
            if (e < ByteTrie::kNode) {
                out.push_back({e, i, len});
                i += len;
            } else {
                out.push_back({kUndecodedByte + p[i], i, 1});
                ++i;
            }
        }
        return out;
    }
    // A converter: the elements, without their places.
    const std::unique_ptr<platform::CharDecoder> decoder = f.decoder->newCharDecoder();
    for (const char32_t c : decoder->decode(line)) out.push_back({c, 0, 0});
    return out;
}

// Width goes before case, so that a fullwidth A, U+FF21, becomes U+0041 and is then folded like
// any other A.
std::u32string referenceKey(const std::vector<Element>& elements, KeyOptions o) {
    std::u32string out;
    for (const Element& e : elements) {
        char32_t c = e.value;
        if (o.ignoreWidth) {
            if (c == 0x3000) {
                c = 0x20;
            } else if (c >= 0xFF01 && c <= 0xFF5E) {
                c -= 0xFEE0;
            } else if (c >= 0xFF61 && c <= 0xFF9D) {
                c = tables::kHalfwidthKana[c - 0xFF61];
            } else if (c == 0xFF9E || c == 0xFF9F) {
                // A halfwidth voicing mark joins the character already in the key: U+FF76 U+FF9E
                // first gives U+30AB, then turns it into U+30AC. At the start of the line, or
                // after a character that takes no such mark, it becomes a standalone one.
                const char32_t made = out.empty() ? 0 : compose(out.back(), c == 0xFF9E);
                if (made) {
                    out.back() = made;
                    continue;
                }
                c = c == 0xFF9E ? 0x309B : 0x309C;
            }
        }
        if (o.ignoreCase) c = fold(c);
        out += c;
    }
    if (o.trim) {
        std::size_t from = 0, to = out.size();
        while (from < to && isSpace(out[from])) ++from;
        while (to > from && isSpace(out[to - 1])) --to;
        out = out.substr(from, to - from);
    }
    return out;
}

std::string written(const KeyForm& f, std::u32string_view key) {
    std::string out;
    for (const char32_t c : key) {
        switch (f.writing) {
            case Writing::Utf8:
                if (c >= kUndecodedByte) {
                    // Bytes F8 to FB start no UTF-8 character, so an undecoded byte cannot look
                    // like one: 0xE3 is written as FB A3.
                    const unsigned b = c - kUndecodedByte;
                    out += static_cast<char>(0xF8 | b >> 6);
                    out += static_cast<char>(0x80 | (b & 0x3F));
                } else {
                    appendUtf8(out, c);
                }
                break;
            case Writing::Utf16Le:
            case Writing::Utf16Be: {
                const bool big = f.writing == Writing::Utf16Be;
                if (c >= kUndecodedByte) {
                    // Only the odd byte at a line's end is undecoded in UTF-16. It is not a space,
                    // so trimming leaves it last, and a single byte after it shifts no unit.
                    out += static_cast<char>(c - kUndecodedByte);
                } else if (c >= 0x10000) {
                    appendUnit(out, 0xD800 + ((c - 0x10000) >> 10), big);
                    appendUnit(out, 0xDC00 + ((c - 0x10000) & 0x3FF), big);
                } else {
                    appendUnit(out, c, big);
                }
                break;
            }
            case Writing::Codeset: {
                const ByteTrie& trie = *f.decoder->byteTrie();
                const ByteTrie::Code code = c < kUndecodedByte ? trie.encode(c) : 0;
                if (code) {
                    // A code holds its first byte in its lowest bits.
                    for (unsigned i = 0; i < ByteTrie::codeSize(code); ++i)
                        out += static_cast<char>(code >> (8 * i));
                } else {
                    // What the codeset cannot write, undecoded bytes included, takes four bytes:
                    // the escape, then 7 bits at a time with the top bit set. U+3042 gives 80 E0
                    // C2 after the escape.
                    out += static_cast<char>(escapeOf(trie));
                    out += static_cast<char>(0x80 | c >> 14);
                    out += static_cast<char>(0x80 | (c >> 7 & 0x7F));
                    out += static_cast<char>(0x80 | (c & 0x7F));
                }
                break;
            }
        }
    }
    return out;
}

// On success `own` is the key as a view into `line`, valid only as long as the line's bytes are.
// On false it may be unset or hold a stretch that is not the key, so callers must go by the
// result.
bool isOwnKey(const KeyForm& f, std::string_view line, KeyOptions o, std::string_view& own) {
    const std::vector<Element> elements = elementsOf(f, line);
    const std::u32string key = referenceKey(elements, o);
    if (f.writing == Writing::Utf8 && !decodesAsUtf8(f)) {
        // Through the decoder: only an ASCII line, where each byte is its character.
        if (f.decoder->kind() != platform::TextDecoder::Kind::AsciiCompatible) return false;
        std::size_t from = 0, to = line.size();
        for (const char c : line)
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        if (o.trim) {
            while (from < to && (line[from] == ' ' || line[from] == '\t')) ++from;
            while (to > from && (line[to - 1] == ' ' || line[to - 1] == '\t')) --to;
        }
        own = line.substr(from, to - from);
        return std::u32string(own.begin(), own.end()) == key;
    }
    std::size_t from = 0, to = elements.size();
    if (o.trim) {
        while (from < to && isSpace(elements[from].value)) ++from;
        while (to > from && isSpace(elements[to - 1].value)) --to;
    }
    std::u32string kept;
    for (std::size_t i = from; i < to; ++i) kept += elements[i].value;
    // A line of nothing but trimmed spaces has no first element to ask, and its key is the empty
    // stretch at the start.
    const std::size_t at = from < to ? elements[from].at : 0;
    const std::size_t end = from < to ? elements[to - 1].at + elements[to - 1].size : 0;
    own = line.substr(at, end - at);
    // Equal elements are not enough, since they may be written with other bytes: an undecoded 0xFF
    // in UTF-8 stays the same element, but its key is FB BF.
    return kept == key && written(f, key) == own;
}

// Returns false when the text is not valid UTF-8 or has a character this form cannot take; `out`
// then holds the part before it. No mark is written.
bool encodeIn(const KeyForm& f, std::string_view utf8, std::string& out) {
    out.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        const std::size_t len = platform::decodeUtf8(p + i, utf8.size() - i, cp);
        if (len == 0) return false;
        i += len;
        if (f.writing == Writing::Utf16Le || f.writing == Writing::Utf16Be) {
            const bool big = f.writing == Writing::Utf16Be;
            if (cp >= 0x10000) {
                appendUnit(out, 0xD800 + ((cp - 0x10000) >> 10), big);
                appendUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF), big);
            } else {
                appendUnit(out, cp, big);
            }
        } else if (f.utf8Text) {
            appendUtf8(out, cp);
        } else if (!f.decoder->byteTrie()) {
            if (cp >= 0x80) return false;  // a converter's: ASCII only here
            out += static_cast<char>(cp);
        } else {
            const ByteTrie::Code code = f.decoder->byteTrie()->encode(cp);
            if (code == 0) return false;
            for (unsigned k = 0; k < ByteTrie::codeSize(code); ++k)
                out += static_cast<char>(code >> (8 * k));
        }
    }
    return true;
}

}  // namespace dedup::test
