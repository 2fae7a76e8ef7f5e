// The comparison key of lines: which lines are the same under which options, in every text form.

#include "KeyForms.h"
#include "dedup/LineKey.h"
#include "platform/TextDecoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace dedup {
namespace {

using test::Form;
using test::kAllForms;

using test::opts;

struct SameCase {
    const char* options;  // w: width, c: case, t: trim
    std::string a, b;     // UTF-8
    bool same;
};

std::ostream& operator<<(std::ostream& os, const SameCase& c) {
    return os << "[" << c.options << "] \"" << c.a << "\" / \"" << c.b << "\"";
}

class SameText : public ::testing::TestWithParam<SameCase> {};

// Every case in every form: each mark's form, and without a mark both through the table of
// UTF-8 (the system's fast path) and through a decoder that only the platform knows.
TEST_P(SameText, InEveryForm) {
    const SameCase& c = GetParam();
    for (const Form& form : kAllForms) {
        LineKey key(opts(c.options), form.form, form.decoder());
        const std::string a(key.key(form.encode(c.a)));
        const std::string b(key.key(form.encode(c.b)));
        EXPECT_EQ(a == b, c.same) << form.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SameText,
    ::testing::Values(
        // Case: ASCII and full width, one character at a time.
        SameCase{"c", "Apple", "apple", true}, SameCase{"w", "Apple", "apple", false},
        SameCase{"c", "Ａｐｐｌｅ", "ａＰＰＬＥ", true}, SameCase{"c", "Ａ", "a", false},
        SameCase{"c", "ΣΑΣ", "σας", true},  // the final sigma folds to σ
        SameCase{"c", "ß", "ss", false}, SameCase{"c", "ẞ", "ß", true},
        SameCase{"c", "İ", "i", false}, SameCase{"c", "İ", "i̇", false},
        SameCase{"c", "K", "k", true},  // KELVIN SIGN
        SameCase{"c", "𐐀", "𐐨", true},  // beyond the first plane
        SameCase{"c", "@[`{", "@[`{", true}, SameCase{"c", "@", "`", false},
        SameCase{"c", "[", "{", false},
        // Width: full-width ASCII and U+3000, before case.
        SameCase{"w", "ＡＢＣ", "ABC", true}, SameCase{"w", "ＡＢＣ", "abc", false},
        SameCase{"wc", "ＡＢＣ", "abc", true}, SameCase{"c", "ＡＢＣ", "abc", false},
        SameCase{"w", "東京　都", "東京 都", true}, SameCase{"w", "！～", "!~", true},
        SameCase{"w", "～", "〜", false},  // U+FF5E and U+301C stay different
        SameCase{"wc", "①", "1", false}, SameCase{"w", "｟", "⦅", false},
        // Half-width katakana and their marks.
        SameCase{"w", "ｶﾞｲﾄﾞ", "ガイド", true}, SameCase{"w", "ﾊﾟﾝ", "パン", true},
        SameCase{"w", "ｳﾞ", "ヴ", true}, SameCase{"w", "ﾜﾞ", "ヷ", true},
        SameCase{"w", "ｦﾞ", "ヺ", true}, SameCase{"w", "ｧｯｰ｡｢｣､･", "ァッー。「」、・", true},
        SameCase{"w", "カﾞ", "ガ", true}, SameCase{"w", "かﾞ", "が", true},
        SameCase{"w", "はﾟ", "ぱ", true}, SameCase{"w", "ゝﾞ", "ゞ", true},
        SameCase{"w", "ﾞ", "゛", true}, SameCase{"w", "ﾟ", "゜", true},  // lone marks
        SameCase{"w", "aﾞ", "a゛", true}, SameCase{"w", "ｱﾟ", "ア゜", true},
        SameCase{"w", "ﾝﾞ", "ン゛", true}, SameCase{"w", "ｶﾞﾞ", "ガ゛", true},
        SameCase{"w", "ｶﾞ", "ｶ゛", false}, SameCase{"w", "ｶﾞ", "カ゛", false},
        SameCase{"w", "ｶ\u3099", "ガ", false},  // only the half-width mark joins
        SameCase{"w", " ﾞ", " ゛", true}, SameCase{"wt", " ﾞ", "゛", true},
        SameCase{"c", "ｶﾞ", "ガ", false}, SameCase{"t", "ｶﾞ", "ガ", false},
        // Trim: spaces, tabs and U+3000 at both ends, nothing else.
        SameCase{"t", " \t　東京　\t ", "東京", true}, SameCase{"t", "東 京", "東京", false},
        SameCase{"t", "abc\r", "abc", false}, SameCase{"t", " abc \r", "abc \r", true},
        SameCase{"t", "\rabc", "abc", false}, SameCase{"t", "\u00A0abc", "abc", false},
        SameCase{"w", " abc", "abc", false}, SameCase{"wct", "　ＡＢＣ　", "abc", true},
        SameCase{"t", "　", " ", true}, SameCase{"c", "ABC ", "abc", false}));

// The key is the same text whatever form the line came in, written in that form.
TEST(LineKey, ExactKeysAreTheTextInTheLinesForm) {
    struct Exact {
        const char* options;
        std::string line, key;
    } cases[] = {
        {"wct", "  ＡＢＣ ｶﾞｲﾄﾞ Straße ΣΑΣ　", "abc ガイド straße σασ"},
        {"c", "ＡＢＣ", "ａｂｃ"},
        {"w", "ﾊﾟｰﾄﾞ ﾟ", "パード ゜"},
        {"t", "\t a b \t", "a b"},
        {"c", "plain ascii, unchanged", "plain ascii, unchanged"},
    };
    for (const auto& c : cases) {
        for (const Form& form : kAllForms) {
            LineKey key(opts(c.options), form.form, form.decoder());
            EXPECT_EQ(key.key(form.encode(c.line)), form.encode(c.key))
                << c.line << " " << form.name;
        }
    }
}

TEST(LineKey, AllOptionsOffIsTheLineItself) {
    LineKey key(KeyOptions{}, TextForm::Utf16Le, platform::utf8Decoder());
    const std::string line("A\0\xFF", 3);
    const std::string_view k = key.key(line);
    EXPECT_EQ(k.data(), line.data());
    EXPECT_EQ(k.size(), line.size());
}

TEST(LineKey, ALineBlankOnceTrimmedHasAnEmptyKey) {
    for (const Form& form : kAllForms) {
        LineKey trim(opts("t"), form.form, form.decoder());
        EXPECT_TRUE(trim.key(form.encode("")).empty()) << form.name;
        EXPECT_TRUE(trim.key(form.encode(" \t　  ")).empty()) << form.name;
        EXPECT_FALSE(trim.key(form.encode(" \r ")).empty()) << form.name;
        LineKey noTrim(opts("wc"), form.form, form.decoder());
        EXPECT_FALSE(noTrim.key(form.encode(" ")).empty()) << form.name;
    }
}

// Bytes that do not decode: each is an element of its own, equal only to the same byte.
TEST(LineKey, UndecodedBytesEqualOnlyTheSameByte) {
    struct Pair {
        const char* options;
        std::string a, b;
        bool same;
    } cases[] = {
        {"wct", "a\xFF", "a\xFF", true},
        {"wct", "a\xFF", "a\xFE", false},
        {"wct", "\xFF", "ÿ", false},  // U+00FF
        {"wct", "\xC3", "Ã", false},
        {"wct", "\xE3\x81", "\xE3\x81\x82", false},  // cut off, against あ
        {"wct", "\xC0\xAF", "/", false},             // overlong
        {"wct", "\xE0\x80\xAF", "/", false},
        {"wct", "\xED\xA0\x80", "\xED\xA0\x81", false},          // encoded surrogates
        {"wct", "\xF4\x90\x80\x80", "\xF4\x90\x80\x81", false},  // above U+10FFFF
        {"c", "A\xC3", "a\xC3", true},
        {"t", " \xFF ", "\xFF", true},
        {"w", "\xEF\xBD\xB6\xEF\xBE", "\xE3\x82\xAB\xEF\xBE", true},  // ｶ and a cut-off mark
        {"w", "\xEF\xBD\xB6\xEF\xBE", "\xE3\x82\xAC", false},
    };
    for (const auto& c : cases) {
        for (const Form& form : kAllForms) {
            if (!form.bytesAsTheyAre) continue;
            LineKey key(opts(c.options), form.form, form.decoder());
            const std::string a(key.key(c.a));
            EXPECT_EQ(a == key.key(c.b), c.same) << c.a << " / " << c.b << " " << form.name;
        }
    }
    LineKey key(opts("c"), TextForm::Utf8, platform::utf8Decoder());
    EXPECT_EQ(key.key("A\xFF\x80"), "a\xFB\xBF\xFA\x80");
}

TEST(LineKey, Utf16InBothOrders) {
    struct Pair {
        const char* options;
        std::u16string a, b;
        bool same;
    } cases[] = {
        {"c", u"\xD801\xDC00", u"\xD801\xDC28", true},  // a pair, folded: 𐐀 and 𐐨
        {"c", u"\xD801", u"\xD801", true},              // unpaired surrogates as themselves
        {"c", u"\xD801", u"\xD802", false},
        {"c", u"\xDC00", u"\xD801\xDC00", false},
        {"c",
         u"\xD801"
         u"A",
         u"\xD801"
         u"a",
         true},
        {"c", u"\xD801\xD801\xDC00", u"\xD801\xD801\xDC28", true},
        {"t", u" \xDC00 ", u"\xDC00", true},
        {"wc", u"\xFF21\xD801", u"a\xD801", true},
        {"c", u"\x0130", u"i", false},
        {"c", u"\xD801\xE000", u"\xD802\xDC00", false},  // U+E000 is no low surrogate
        // Units whose other byte is zero are not ASCII in either order.
        {"c", std::u16string(u"\0\x4100\x4200\x4300", 4), std::u16string(u"\0abc", 4), false},
        {"c", std::u16string(u"\0\x0041\x0042\x0043", 4), std::u16string(u"\0abc", 4), true},
    };
    for (const bool big : {false, true}) {
        const TextForm form = big ? TextForm::Utf16Be : TextForm::Utf16Le;
        for (const auto& c : cases) {
            LineKey key(opts(c.options), form, platform::utf8Decoder());
            const std::string a(key.key(test::utf16Bytes(c.a, big)));
            EXPECT_EQ(a == key.key(test::utf16Bytes(c.b, big)), c.same) << big;
        }
        LineKey key(opts("c"), form, platform::utf8Decoder());
        EXPECT_EQ(key.key(test::utf16Bytes(u"A\xD800", big)), test::utf16Bytes(u"a\xD800", big));
        // An odd final byte is a byte of its own, not a unit.
        const std::string ab = test::utf16Bytes(u"ab", big);
        const std::string a(key.key(ab.substr(0, 3)));
        EXPECT_NE(a, key.key(test::utf16Bytes(u"a", big)));
        EXPECT_NE(a, key.key(ab));
        EXPECT_EQ(a, key.key(ab.substr(0, 3)));
    }
}

// ASCII goes through a fast path eight bytes (four units) at a time: every byte value at every
// offset, folded exactly where it is A to Z, in every form.
TEST(LineKey, AsciiFoldsExactlyAToZAtEveryOffset) {
    std::string all;
    for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
    for (const Form& form : kAllForms) {
        LineKey key(opts("c"), form.form, form.decoder());
        for (std::size_t from = 0; from < 24; ++from) {
            const std::string line = all.substr(from) + "é" + all.substr(0, from);
            std::string folded = line;
            for (char& c : folded)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
            EXPECT_EQ(key.key(form.encode(line)), form.encode(folded))
                << form.name << " from " << from;
        }
    }
}

// Any bytes: the system's UTF-8 fast path and the platform's decoder give the same key, and valid
// text gives the same key in UTF-16.
TEST(LineKey, FastPathsAgreeWithTheDecoderOnRandomLines) {
    const std::vector<std::string> pieces = {
        "a",  "Z",  " ",  "\t", "\r",           "ｶ",        "ﾞ",
        "ﾟ",  "ﾊ",  "カ", "か", "　",           "Ａ",       "ｚ",
        "ß",  "Σ",  "ς",  "𐐀",  "\xFF",         "\xE3\x81", "\xC0",
        "東", "～", "é",  "İ",  "\xED\xA0\x80", "\x80"};
    std::mt19937 rng(23);
    for (const char* o : {"w", "c", "t", "wc", "wct"}) {
        LineKey a(opts(o), TextForm::Bytes, platform::utf8Decoder());
        LineKey b(opts(o), TextForm::Bytes, kAllForms[2].decoder());
        LineKey c(opts(o), TextForm::Bytes, kAllForms[3].decoder());
        LineKey le(opts(o), TextForm::Utf16Le, platform::utf8Decoder());
        for (int i = 0; i < 3000; ++i) {
            std::string line;
            const int n = static_cast<int>(rng() % 40);
            bool valid = true;
            for (int k = 0; k < n; ++k) {
                const std::string& p = pieces[rng() % pieces.size()];
                valid = valid && !test::hasUndecodedUtf8(p);
                line += p;
            }
            const std::string ka(a.key(line));
            ASSERT_EQ(ka, b.key(line)) << o << " " << line;
            ASSERT_EQ(ka, c.key(line)) << o << " " << line;
            if (valid) {
                ASSERT_EQ(test::utf16Bytes(test::utf16(ka), false),
                          le.key(test::utf16Bytes(test::utf16(line), false)))
                    << line;
            }
        }
    }
}

}  // namespace
}  // namespace dedup
