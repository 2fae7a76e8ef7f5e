/*
 * Composes the bench's lines as UTF-32 text, so that widths, case and padding change by whole
 * characters, and turns them into bytes as the last step. The generators seed their own engines
 * with a constant, so a repeated run of the same build times the same lines. The UTF-16LE and
 * codeset writers start from the finished UTF-8 lines and keep their order and number, so an index
 * in firstOfText fits each form of the variants.
 */
#include "KeyCorpus.h"

#include "dedup/detail/KeyTables.h"
#include "platform/Utf8.h"

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>

namespace keybench {
namespace {

namespace tables = dedup::detail::keytables;

// A length of 0 from decodeUtf8 has to end the loop by throwing, since p and left would otherwise
// stop moving.
std::u32string decoded(std::string_view utf8) {
    std::u32string out;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    std::size_t left = utf8.size();
    while (left) {
        char32_t cp = 0;
        std::size_t len = platform::decodeUtf8(p, left, cp);
        if (len == 0) throw std::runtime_error("the bench's own text is not UTF-8");
        out += cp;
        p += len;
        left -= len;
    }
    return out;
}

// Expects a valid code point: surrogates and values past U+10FFFF are not checked. U+3042 takes
// the three-byte branch and becomes E3 81 82.
void appendUtf8(std::string& s, char32_t cp) {
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | cp >> 12);
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | cp >> 18);
        s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf8Of(const std::u32string& text) {
    std::string s;
    for (const char32_t cp : text) appendUtf8(s, cp);
    return s;
}

// Each katakana that has a half-width spelling, as that spelling: one character, or the letter
// and its voiced or semi-voiced mark.
std::map<char32_t, std::u32string> halfWidthKatakana() {
    std::map<char32_t, std::u32string> half;
    for (char32_t i = 0; i < sizeof tables::kHalfwidthKana / sizeof tables::kHalfwidthKana[0]; ++i)
        half[tables::kHalfwidthKana[i]] = std::u32string(1, tables::kFirstHalfwidthKana + i);
    // Builds the marked letters on the one-character spellings entered above, so this pass has to
    // come second. Entries it adds itself have two characters and are skipped as bases, so no
    // letter gets two marks. A zero in kVoiced or kSemiVoiced means there is no such form.
    for (char32_t base = 0x30A1; base <= 0x30FA; ++base) {
        const auto spelt = half.find(base);
        if (spelt == half.end() || spelt->second.size() != 1) continue;
        const char32_t i = base - tables::kFirstKana;
        if (tables::kVoiced[i]) half[tables::kVoiced[i]] = spelt->second + U'\xFF9E';
        if (tables::kSemiVoiced[i]) half[tables::kSemiVoiced[i]] = spelt->second + U'\xFF9F';
    }
    return half;
}

std::u32string kana(std::mt19937_64& rng, int n) {
    std::u32string s;
    for (int i = 0; i < n; ++i) {
        // The two halves have 82 letters each: k = 0 to 81 gives U+3042 to U+3093, k = 82 to 163
        // gives U+30A2 to U+30F3.
        const unsigned k = static_cast<unsigned>(rng() % 164);  // U+3042.., then U+30A2..
        s += static_cast<char32_t>(k < 82 ? 0x3042 + k : 0x30A2 + (k - 82));
    }
    return s;
}

std::u32string text(std::mt19937_64& rng, std::size_t n) {
    char id[40];
    // The decimal field alone makes texts with different n distinct, whatever kana are drawn. The
    // remainder stays below 0xFFFFF and so fits five hex digits: n = 1 gives " id0000001-01eef ".
    std::snprintf(id, sizeof id, " id%07zu-%05zx ", n, n * 7919 % 0xFFFFF);
    std::u32string s = kana(rng, 3 + static_cast<int>(rng() % 4));
    for (const char* c = id; *c; ++c) s += static_cast<char32_t>(*c);
    return s + kana(rng, 3 + static_cast<int>(rng() % 4));
}

}  // namespace

Variants variantLines(std::size_t n) {
    static const std::map<char32_t, std::u32string> half = halfWidthKatakana();
    static const std::u32string pads[] = {U" ",      U"  ",      U"\t",
                                          U"\x3000", U" \x3000", U"\x3000\x3000"};
    std::mt19937_64 rng(20240601);
    std::uniform_real_distribution<double> rand(0.0, 1.0);
    std::vector<std::u32string> texts;
    std::vector<long> firstLine;
    Variants out;
    for (std::size_t i = 0; i < n; ++i) {
        // Indexes texts, not lines; it stays at the next free index unless an earlier text is
        // drawn.
        std::size_t which = texts.size();
        if (!texts.empty() && rand(rng) < 0.5) {
            which = static_cast<std::size_t>(rand(rng) * static_cast<double>(texts.size()));
            out.firstOfText.push_back(firstLine[which]);
        } else {
            texts.push_back(text(rng, texts.size()));
            firstLine.push_back(static_cast<long>(i));
            out.firstOfText.push_back(-1);
        }
        // A copy, so the stored text stays unchanged for later repeats. A text's first line goes
        // through the same random changes as its repeats.
        std::u32string t = texts[which];
        if (rand(rng) < 1.0 / 3) {
            std::u32string halved;
            for (const char32_t c : t) {
                const auto h = half.find(c);
                halved += h == half.end() ? std::u32string(1, c) : h->second;
            }
            t = halved;
        }
        if (rand(rng) < 0.25) {
            const bool full = rand(rng) < 0.5;
            for (char32_t& c : t) {
                if (c >= U'a' && c <= U'z') c -= 0x20;
                // Runs after the capital step: 'a' becomes 'A' (0x41), then U+FF21. Digits and
                // punctuation widen too, while the id's spaces (0x20) lie below the range and
                // stay.
                if (full && c >= 0x21 && c <= 0x7E) c += 0xFEE0;
            }
        }
        if (rand(rng) < 0.2) {
            // One draw picks the ends: below 1/3 only the front, from 1/3 up to 2/3 both, above
            // that only the back.
            const double where = rand(rng);
            const std::u32string& pad = pads[rng() % 6];
            t = (where < 2.0 / 3 ? pad : U"") + t + (where >= 1.0 / 3 ? pad : U"");
        }
        out.lines.push_back(utf8Of(t));
    }
    return out;
}

std::vector<std::string> japaneseLines(std::size_t n) {
    std::mt19937_64 rng(20240601);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < n; ++i) lines.push_back(utf8Of(text(rng, i)));
    return lines;
}

std::vector<std::string> asciiLines(std::size_t n) {
    std::vector<std::string> lines;
    char line[80];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, "User%07zu@Example.com,Tokyo,%05zx,Active", i,
                      i * 7919 % 0xFFFFF);
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> toUtf16Le(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        std::string s;
        for (char32_t cp : decoded(line)) {
            // Each character is written as one 16-bit unit, low byte first (U+3042 as 42 30);
            // surrogate pairs are not produced.
            if (cp >= 0x10000) throw std::runtime_error("the bench's lines are in the first plane");
            s += static_cast<char>(cp & 0xFF);
            s += static_cast<char>(cp >> 8);
        }
        out.push_back(std::move(s));
    }
    return out;
}

Encoder::Encoder(const platform::TextDecoder& decoder) : bytes_(0x10000) {
    const std::unique_ptr<platform::CharDecoder> chars = decoder.newCharDecoder();
    auto learn = [&](std::string bytes) {
        const std::u32string_view d = chars->decode(bytes);
        // The size test drops a pair that reads as two characters, such as 41 42 in an ASCII-based
        // codeset. The empty test lets the first spelling win, so the loop order below decides
        // between duplicates.
        if (d.size() == 1 && d[0] < 0x10000 && bytes_[d[0]].empty()) bytes_[d[0]] = bytes;
    };
    for (int a = 0; a < 256; ++a) {
        learn(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b) learn({static_cast<char>(a), static_cast<char>(b)});
    }
}

std::string Encoder::encode(std::string_view utf8) const {
    std::string out;
    for (const char32_t cp : decoded(utf8)) {
        // The range test comes first and keeps the index inside the table's 0x10000 entries.
        // U+0000 is let through and written as one zero byte, without the table.
        if (cp >= 0x10000 || (bytes_[cp].empty() && cp != 0))
            throw std::runtime_error("a character the codeset lacks");
        out += cp == 0 ? std::string(1, '\0') : bytes_[cp];
    }
    return out;
}

std::vector<std::string> Encoder::encode(const std::vector<std::string>& lines) const {
    std::vector<std::string> out;
    for (const std::string& line : lines) out.push_back(encode(line));
    return out;
}

}  // namespace keybench
