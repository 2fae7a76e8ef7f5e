// The decoders and the choice of the page text, as tables.
#include "publisher/PageFetch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

using namespace Qt::StringLiterals;

namespace {

// Checks how the bytes of a page become text: the Shift-JIS decoder, the decoder that follows the
// declared charset, the choice between their results, and the test for the page marker. The tables
// feed each function separately, so the choice rows supply a client text by hand instead of
// decoding one. Results are compared as hexadecimal UTF-16 units, which tells look-alike
// characters apart in a failure message and shows a NUL or U+FFFD plainly.
std::string units(const QString& s) {
    std::string out;
    char buf[8];
    for (QChar c : s) {
        // A QChar is one 16-bit unit, so four digits, the space and the closing NUL take 6 of the
        // 8 bytes. A character outside the basic plane prints as two groups.
        std::snprintf(buf, sizeof buf, "%04X ", c.unicode());
        out += buf;
    }
    return out;
}

struct ShiftJisCase {
    const char* name;
    // A bare literal is measured up to its first NUL, so a row with a NUL inside must pass its
    // length, as nulIsKept does with 3.
    QByteArray bytes;
    QString text;
};

void PrintTo(const ShiftJisCase& c, std::ostream* os) {
    *os << c.name;
}

class DecodeShiftJis : public testing::TestWithParam<ShiftJisCase> {};

TEST_P(DecodeShiftJis, IsCodePage932) {
    EXPECT_EQ(units(publisher::decodeShiftJis(GetParam().bytes)), units(GetParam().text));
}

// Several rows separate code page 932 from other Shift-JIS tables: 81 60 must give U+FF5E, not the
// wave dash U+301C. Bad input costs one U+FFFD per bad byte and swallows nothing after it: in 81
// 20 the lead byte is replaced and the space survives.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeShiftJis,
    testing::Values(ShiftJisCase{"ascii", "<BODY>ab", u"<BODY>ab"_s},
                    ShiftJisCase{"backslashIsNotYen", "\x5C", u"\\"_s},
                    ShiftJisCase{"tildeIsNotOverline", "\x7E", u"~"_s},
                    ShiftJisCase{"waveDashIsFullWidthTilde", "\x81\x60", QString(QChar(0xFF5E))},
                    ShiftJisCase{"fullWidthMinusSign", "\x81\x7C", QString(QChar(0xFF0D))},
                    ShiftJisCase{"fullWidthCentAndNot", "\x81\x91\x81\xCA", u"\uFFE0\uFFE2"_s},
                    ShiftJisCase{"necRowCircledOne", "\x87\x40", u"\u2460"_s},
                    ShiftJisCase{"necRowParenthesisedStock", "\x87\x8D", u"\u337E"_s},
                    ShiftJisCase{"ibmRowSmallRomanOne", "\xFA\x40", u"\u2170"_s},
                    ShiftJisCase{"necSelectedIbmRow", "\xED\x40", u"\u7E8A"_s},
                    ShiftJisCase{"hiraganaAndKanji", "\x82\xA0\x93\xFA", u"あ日"_s},
                    ShiftJisCase{"halfWidthKatakana", "\xB1\xDD", u"ｱﾝ"_s},
                    ShiftJisCase{"userDefinedArea", "\xF0\x40", u"\uE000"_s},
                    ShiftJisCase{"undefinedSingleBytes", QByteArray("\x80\xA0\xFD", 3),
                                 u"\uFFFD\uFFFD\uFFFD"_s},
                    ShiftJisCase{"leadByteWithBadTrail", "\x81\x20", u"\uFFFD "_s},
                    ShiftJisCase{"leadByteAtTheEnd", "a\x82", u"a\uFFFD"_s},
                    ShiftJisCase{"nulIsKept", QByteArray("a\0b", 3),
                                 QString::fromUtf16(u"a\0b", 3)},
                    ShiftJisCase{"empty", "", u""_s}));

struct ClientTextCase {
    const char* name;
    QByteArray body;
    // The whole header value, parameters included; empty when the answer declares no type.
    QByteArray contentType;
    QString text;
};

void PrintTo(const ClientTextCase& c, std::ostream* os) {
    *os << c.name;
}

class DecodeClientText : public testing::TestWithParam<ClientTextCase> {};

TEST_P(DecodeClientText, FollowsTheDeclaredCharset) {
    const auto& c = GetParam();
    EXPECT_EQ(units(publisher::decodeClientText(c.body, c.contentType)), units(c.text));
}

// Without a charset the bytes are read as UTF-8. The parameter is found in any case, after other
// parameters, with spaces around the equals sign or quotes around the value. Malformed UTF-8 gives
// one U+FFFD per byte, so the cut-off E3 81 gives two; a decoder that merges them into one would
// fail here. A charset that is refused gives empty text, not an error.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeClientText,
    testing::Values(
        ClientTextCase{"noTypeIsUtf8", "\xE3\x81\x82", "", u"あ"_s},
        ClientTextCase{"noCharsetIsUtf8", "\xE3\x81\x82", "text/html", u"あ"_s},
        ClientTextCase{"declaredUtf8", "\xE3\x81\x82", "text/html; charset=UTF-8", u"あ"_s},
        ClientTextCase{"quotedLowerCase", "\xE3\x81\x82", "text/html;charset=\"utf-8\"", u"あ"_s},
        ClientTextCase{"charsetAfterOtherParameter", "\xE3\x81\x82",
                       "text/html; q=1 ; CHARSET = utf-8", u"あ"_s},
        // Invalid bytes never become '?': a Shift-JIS page read as UTF-8 holds no "???".
        ClientTextCase{"shiftJisReadAsUtf8", "\x82\xA0\x82\xA2\x82\xA4", "text/html",
                       u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"_s},
        ClientTextCase{"truncatedUtf8AtTheEnd", "a\xE3\x81", "", u"a\uFFFD\uFFFD"_s},
        ClientTextCase{"declaredShiftJisIsCodePage932", "\x5C\x81\x60",
                       "text/html; charset=Shift_JIS", u"\\\uFF5E"_s},
        ClientTextCase{"declaredWindows31j", "\x87\x40", "text/html; charset=windows-31j",
                       u"\u2460"_s},
        ClientTextCase{"declaredEucJp", "\xA4\xA2", "text/html; charset=EUC-JP", u"あ"_s},
        ClientTextCase{"declaredLatin1", "\xE9", "text/plain; charset=ISO-8859-1", u"é"_s},
        ClientTextCase{"unknownCharsetGivesNoText", "abc", "text/html; charset=x-no-such", u""_s},
        ClientTextCase{"conversionSuffixRefused", "abc", "text/html; charset=UTF-16//IGNORE",
                       u""_s}));

struct ChoiceCase {
    const char* name;
    QString clientText;
    // The raw bytes, which chooseText decodes as Shift-JIS itself when the client text is not
    // kept.
    QByteArray body;
    QString chosen;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class ChooseText : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseText, FollowsTheChoiceTable) {
    const auto& c = GetParam();
    EXPECT_EQ(units(publisher::chooseText(c.clientText, c.body)), units(c.chosen));
}

// Only three question marks in a row keep the client text: the three separate ones in a?b?c? do
// not, and 82 A0 is decoded instead. An empty body has nothing to decode, so the client text stays
// even without marks.
INSTANTIATE_TEST_SUITE_P(
    Table, ChooseText,
    testing::Values(
        ChoiceCase{"clientTextWithThreeMarksIsKept", u"あ???"_s, "\x82\xA0???", u"あ???"_s},
        ChoiceCase{"moreThanThreeMarks", u"a????"_s, "b", u"a????"_s},
        ChoiceCase{"twoMarksAreNotEnough", u"a??"_s, "\x82\xA0", u"あ"_s},
        ChoiceCase{"scatteredMarksAreNotEnough", u"a?b?c?"_s, "\x82\xA0", u"あ"_s},
        ChoiceCase{"shiftJisDecodingReplacesTheClientText", u"<BODY>x"_s, "\x82\xA0<BODY>",
                   u"あ<BODY>"_s},
        ChoiceCase{"emptyBodyKeepsTheClientText", u"<BODY>"_s, "", u"<BODY>"_s},
        ChoiceCase{"emptyClientTextTakesTheDecoding", u""_s, "\x5C<BODY>", u"\\<BODY>"_s},
        ChoiceCase{"bothEmpty", u""_s, "", u""_s}));

// The marker is matched as literal text, so other case, an attribute or full-width brackets all
// fail. A null string, which a failed fetch returns, is no page either.
TEST(IsVendorPage, NeedsTheUpperCaseMarkerExactly) {
    EXPECT_TRUE(publisher::isVendorPage(u"<html><BODY>x"_s));
    EXPECT_TRUE(publisher::isVendorPage(u"<BODY>"_s));
    EXPECT_FALSE(publisher::isVendorPage(u"<body>"_s));
    EXPECT_FALSE(publisher::isVendorPage(u"<Body>"_s));
    EXPECT_FALSE(publisher::isVendorPage(u"<BODY class=x>"_s));
    EXPECT_FALSE(publisher::isVendorPage(u"＜BODY＞"_s));
    EXPECT_FALSE(publisher::isVendorPage(QString()));
}

}  // namespace
