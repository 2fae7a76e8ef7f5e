// The line key's fast paths against the plain way (KeyReference.h), on random lines in every form:
// the same key bytes, the line as its own key exactly when it is, and sameKey() as the keys
// compare.

#include "KeyForms.h"
#include "KeyReference.h"
#include "dedup/LineKey.h"
#include "dedup/detail/KeyScan.h"
#include "platform/TextDecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedup {
namespace {

using test::Element;
using test::KeyForm;
using test::Writing;

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
        out += ' ';
    }
    return out;
}

struct Forms {
    std::vector<std::unique_ptr<platform::TextDecoder>> decoders;
    std::vector<KeyForm> all;
};

// Every way a key is made: each mark, UTF-8 without a mark, the two ways through a decoder the
// platform does not table, and the codesets of one to three bytes with and without a free byte.
const Forms& forms() {
    static const Forms f = [] {
        Forms f;
        f.all.push_back(test::formOf("UTF-8 mark", TextForm::Utf8, platform::utf8Decoder()));
        f.all.push_back(test::formOf("no mark, UTF-8", TextForm::Bytes, platform::utf8Decoder()));
        f.all.push_back(test::formOf("UTF-16LE", TextForm::Utf16Le, platform::utf8Decoder()));
        f.all.push_back(test::formOf("UTF-16BE", TextForm::Utf16Be, platform::utf8Decoder()));
        f.all.push_back(
            test::formOf("the decoder", TextForm::Bytes, test::kAllForms[2].decoder(), true));
        f.all.push_back(test::formOf("ASCII, then the decoder", TextForm::Bytes,
                                     test::kAllForms[3].decoder(), true));
        // Latin-1 starts a character with every byte; glibc's SHIFT_JIS reads 5C as the yen
        // sign; ISO-2022-JP is converted.
        for (const char* codeset :
             {"CP932", "EUC-JP", "CP1252", "ISO-8859-1", "SHIFT_JIS", "ISO-2022-JP"}) {
            try {
                f.decoders.push_back(platform::TextDecoder::forCodeset(codeset));
            } catch (const std::runtime_error&) {
                continue;
            }
            f.all.push_back(test::formOf(codeset, TextForm::Bytes, *f.decoders.back()));
        }
        return f;
    }();
    return f;
}

const char* const kText[] = {
    "a",
    "Z",
    "Q",
    " ",
    "\t",
    "\r",
    "0",
    "@",
    "[",
    "`",
    "{",
    "\\",
    "~",
    "ｶ",
    "ﾊ",
    "ｳ",
    "ﾜ",
    "ﾞ",
    "ﾟ",
    "ｰ",
    "｡",
    "ｦ",
    "カ",
    "か",
    "は",
    "う",
    "ゝ",
    "ヽ",
    "　",
    "Ａ",
    "ｚ",
    "！",
    "～",
    "〜",
    "ß",
    "ẞ",
    "Σ",
    "ς",
    "İ",
    "K",
    "Å",
    "é",
    "É",
    "ÿ",
    "Ÿ",
    "µ",
    "東",
    "京",
    "、",
    "。",
    "①",
    "😀",
    "𐐀",
    "𐐨",
    "가",
    "Ω",
    "Ⅰ",
    "ⓐ",
    "ǅ",
    "ﬀ",
    "¬",
    "∵",
    "abcdefghijklmnopqrstuvwxyz",
    "ABCDEFGHIJKLMNOP",
    "あいうえおかきくけこさしすせそ",
    "ｱｲｳｴｵｶｷｸｹｺ",
    "ＡＢＣＤＥＦＧ",
    "ｶﾞｷﾞﾊﾟ",
};

// Bytes that do not decode, or spell a character a second way, in some form.
const char* const kRaw[] = {
    "\xFF",         "\xE3\x81",       "\xC0\xAF",
    "\xED\xA0\x80", "\x80",           "\xF4\x90\x80\x80",
    "\xEF\xBE",     "\xE3\x80",       "\xF0\x9F\x98",
    "\xA0",         "\xFD",           "\x82",
    "\x81",         "\xED\x40",       "\xFA\x5C",
    "\x87\x90",     "\xFA\x4A",       "\xEE\xF9",
    "\x8E",         "\x8F\xB0\xA1",   "\x81\x40",
    "\x82\x60",     "\x1B$B#A\x1B(B", "\x8D",
};

std::string randomLine(const KeyForm& form, std::mt19937& rng, std::size_t pieces) {
    std::string line, piece;
    const std::size_t n = rng() % (pieces + 1);
    for (std::size_t k = 0; k < n; ++k) {
        if (rng() % 6 == 0) {
            if (form.writing == Writing::Utf16Le || form.writing == Writing::Utf16Be) {
                // Unpaired surrogates.
                const char16_t units[] = {0xD801, 0xDC00, 0xDBFF};
                line += test::utf16Bytes(std::u16string(1, units[rng() % 3]),
                                         form.writing == Writing::Utf16Be);
            } else {
                line += kRaw[rng() % (sizeof kRaw / sizeof kRaw[0])];
            }
        } else if (test::encodeIn(form, kText[rng() % (sizeof kText / sizeof kText[0])], piece)) {
            line += piece;
        }
    }
    if (form.writing != Writing::Utf8 && form.writing != Writing::Codeset && rng() % 8 == 0)
        line += static_cast<char>(rng());  // an odd final byte
    return line;
}

const char* const kOptionSets[] = {"w", "c", "t", "wc", "wt", "ct", "wct"};

using test::opts;

// The line in a block of its own size, so that a read past its end is caught where the tests run
// under AddressSanitizer.
class Exact {
public:
    explicit Exact(const std::string& line)
        : bytes_(new char[line.size() ? line.size() : 1]), size_(line.size()) {
        std::memcpy(bytes_.get(), line.data(), line.size());
    }
    operator std::string_view() const { return {bytes_.get(), size_}; }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
};

bool within(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

TEST(LineKeyPaths, KeysAreTheReferenceWrittenInTheForm) {
    for (const KeyForm& form : forms().all) {
        for (const char* which : kOptionSets) {
            const KeyOptions o = opts(which);
            LineKey key(o, form.form, *form.decoder);
            std::mt19937 rng(2027);
            for (int i = 0; i < 1500; ++i) {
                const Exact exact(randomLine(form, rng, 40));
                const std::string_view line = exact;
                const std::u32string reference =
                    test::referenceKey(test::elementsOf(form, line), o);
                const std::string_view k = key.key(line);
                ASSERT_EQ(hex(k), hex(test::written(form, reference)))
                    << form.name << " [" << which << "] " << hex(line);
                std::string_view own;
                const bool isOwn = test::isOwnKey(form, line, o, own);
                ASSERT_EQ(within(k, line), isOwn)
                    << form.name << " [" << which << "] " << hex(line);
                if (isOwn && !own.empty()) {
                    ASSERT_EQ(k.data(), own.data()) << form.name << " " << hex(line);
                }
            }
        }
    }
}

// Lines of kana and ASCII, which the checks take sixteen or thirty-two bytes at a time, ending in
// each way at every place in a window: a cut-off character, U+3000, a mark, a letter, a space.
TEST(LineKeyPaths, EveryLengthAndEveryEnding) {
    const char* const endings[] = {"",  "\xE3", "\xE3\x81", "　",       "あ",           "Ａ", "ｶﾞ",
                                   "ﾞ", "A",    " ",        "\xEF\xBE", "\xF0\x9F\x98", "é"};
    // Kana after up to two ASCII bytes, and ASCII alone with capitals here and there.
    std::vector<std::string> heads;
    for (int ascii = 0; ascii < 3; ++ascii) {
        for (int kana = 0; kana < 26; ++kana) {
            std::string head(ascii, 'a');
            for (int k = 0; k < kana; ++k) head += k % 5 == 4 ? "z" : "あ";
            heads.push_back(head);
        }
    }
    for (int n = 0; n < 72; ++n) {
        std::string head;
        for (int k = 0; k < n; ++k) head += "abcXYZ09- "[k * 7 % 10];
        heads.push_back(head);
    }
    std::string piece;
    for (const KeyForm& form : forms().all) {
        if (form.writing == Writing::Codeset) continue;
        for (const char* which : kOptionSets) {
            const KeyOptions o = opts(which);
            LineKey key(o, form.form, *form.decoder);
            for (const std::string& head : heads) {
                for (const char* ending : endings) {
                    std::string text;
                    if (!test::encodeIn(form, head, text)) continue;
                    if (test::encodeIn(form, ending, piece))
                        text += piece;
                    else if (form.writing == Writing::Utf8)
                        text += ending;  // bytes that do not decode
                    else
                        continue;
                    const Exact exact(text);
                    const std::string_view line = exact;
                    const std::u32string reference =
                        test::referenceKey(test::elementsOf(form, line), o);
                    const std::string_view k = key.key(line);
                    ASSERT_EQ(hex(k), hex(test::written(form, reference)))
                        << form.name << " [" << which << "] " << hex(line);
                    std::string_view own;
                    ASSERT_EQ(within(k, line), test::isOwnKey(form, line, o, own))
                        << form.name << " [" << which << "] " << hex(line);
                }
            }
        }
    }
}

// Short lines of a few characters, so that many have the same key: every pair compared.
TEST(LineKeyPaths, SameKeyTellsWhetherTheKeysAreTheSame) {
    const char* const alphabet[] = {"a",  "A",  "Ａ",  "ａ", " ",   "　",
                                    "ｶﾞ", "ガ", "カﾞ", "ｶ",  "\xFF"};
    for (const KeyForm& form : forms().all) {
        std::vector<std::string> lines;
        std::mt19937 rng(23);
        std::string piece;
        for (int i = 0; i < 150; ++i) {
            std::string line;
            for (std::size_t k = rng() % 4; k > 0; --k) {
                const std::string_view p = alphabet[rng() % (sizeof alphabet / sizeof alphabet[0])];
                const bool utf16 =
                    form.writing == Writing::Utf16Le || form.writing == Writing::Utf16Be;
                if (p == "\xFF") {
                    if (!utf16) line += p;  // a byte that does not decode
                } else if (test::encodeIn(form, p, piece)) {
                    line += piece;
                }
            }
            lines.push_back(line);
        }
        for (const char* which : kOptionSets) {
            const KeyOptions o = opts(which);
            LineKey key(o, form.form, *form.decoder);
            std::vector<std::u32string> references;
            for (const std::string& line : lines)
                references.push_back(test::referenceKey(test::elementsOf(form, line), o));
            std::vector<std::unique_ptr<Exact>> stored;
            for (const std::string& line : lines) stored.push_back(std::make_unique<Exact>(line));
            for (std::size_t a = 0; a < lines.size(); ++a) {
                const Exact again(lines[a]);  // the same bytes elsewhere
                const std::string_view k = key.key(again);
                for (std::size_t b = 0; b < lines.size(); ++b)
                    ASSERT_EQ(key.sameKey(*stored[b], k), references[a] == references[b])
                        << form.name << " [" << which << "] " << hex(lines[a]) << "/ "
                        << hex(lines[b]);
                // A key that is no longer the last one made is compared all the same.
                const std::string kept(k);
                key.key(lines[(a + 1) % lines.size()]);
                for (std::size_t b = 0; b < lines.size(); ++b)
                    ASSERT_EQ(key.sameKey(*stored[b], kept), references[a] == references[b])
                        << form.name << " [" << which << "] " << hex(lines[a]);
            }
        }
    }
}

// The checks that vouch for a line's start without writing it stop only after whole characters
// that are their own key: with AVX2 thirty-two bytes at a time, on SSE2 sixteen, everywhere ASCII
// eight at a time. (The keys above take whichever this machine has.)
template <bool kWidth, bool kCase>
void expectSoundChecks(const KeyForm& form, const std::string& text) {
    const Exact exact(text);
    const std::string_view line = exact;
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    const std::vector<Element> elements = test::elementsOf(form, line);
    const KeyOptions o{kWidth, kCase, false};
    auto sound = [&](std::size_t until, std::size_t unit) {
        for (const Element& e : elements) {
            if (e.at >= until * unit) return e.at == until * unit;
            if (e.at + e.size > until * unit) return false;  // a character cut
            if (test::referenceKey({e}, o) != std::u32string(1, e.value)) return false;
            if (e.value >= platform::kUndecodedByte) return false;
        }
        return true;
    };
    if (form.writing == Writing::Utf8) {
        EXPECT_TRUE(sound(detail::ownAsciiPortable<kCase>(p, line.size(), 0), 1)) << hex(line);
#ifdef LAPIMERVAN_KEY_SSE2
        EXPECT_TRUE(sound(detail::ownUtf8Chunks<kWidth, kCase>(p, line.size(), 0), 1)) << hex(line);
#endif
#ifdef LAPIMERVAN_KEY_AVX2
        if (detail::hasAvx2()) {
            EXPECT_TRUE(sound(detail::ownUtf8Avx2<kWidth, kCase>(p, line.size()), 1)) << hex(line);
        }
#endif
    } else {
        const bool big = form.writing == Writing::Utf16Be;
        const std::size_t units = line.size() / 2;
        const std::size_t own = big ? detail::ownUtf16<kWidth, kCase, true>(p, units)
                                    : detail::ownUtf16<kWidth, kCase, false>(p, units);
        EXPECT_TRUE(sound(own, 2)) << hex(line);
#ifdef LAPIMERVAN_KEY_AVX2
        if (detail::hasAvx2()) {
            const std::size_t wide = big ? detail::ownUtf16Avx2<kCase, true>(p, units)
                                         : detail::ownUtf16Avx2<kCase, false>(p, units);
            EXPECT_TRUE(sound(wide, 2)) << hex(line);
        }
#endif
    }
}

TEST(LineKeyPaths, ChecksVouchOnlyForWholeCharactersThatAreTheirOwnKey) {
    for (const KeyForm& form : forms().all) {
        // The forms that these checks serve: UTF-8 and UTF-16.
        if (form.writing == Writing::Codeset ||
            (form.form == TextForm::Bytes &&
             form.decoder->kind() != platform::TextDecoder::Kind::Utf8))
            continue;
        std::mt19937 rng(7);
        for (int i = 0; i < 3000; ++i) {
            std::string line = randomLine(form, rng, 30);
            if (line.size() & 1 && form.writing != Writing::Utf8) line.pop_back();
            expectSoundChecks<false, false>(form, line);
            expectSoundChecks<false, true>(form, line);
            expectSoundChecks<true, false>(form, line);
            expectSoundChecks<true, true>(form, line);
        }
    }
}

}  // namespace
}  // namespace dedup
