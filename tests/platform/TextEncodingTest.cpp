/*
 * Checks how TextEncoding counts, decodes and encodes text in UTF-8, CP932 and EUC-JP, with bytes
 * written out so that the expected results do not depend on the class itself. A table drives the
 * character counts, and single tests cover replacement of bad input, round trips and an unknown
 * name. The choice of the system's encoding is tested apart for Windows, by the active code page,
 * and for other systems, by the C locale.
 */
#include "platform/TextEncoding.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <clocale>
#include <cstdlib>
#include <string>

using platform::TextEncoding;

namespace {

struct CountCase {
    const char* codeset;
    // A std::string rather than a char pointer, so that a case can hold a NUL: "a\0b" given with
    // length 3 keeps its three bytes.
    std::string bytes;
    std::size_t chars;
};

class CountChars : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountChars, CountsCharactersNotBytes) {
    const CountCase& c = GetParam();
    EXPECT_EQ(TextEncoding(c.codeset).countChars(c.bytes), c.chars) << c.codeset;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CountChars,
    ::testing::Values(CountCase{"UTF-8", "", 0}, CountCase{"UTF-8", "abc", 3},
                      CountCase{"UTF-8", "\xE3\x81\x82\xE3\x81\x84", 2},  // あい
                      CountCase{"UTF-8", "\xF0\x9F\x98\x80", 1},          // one 4-byte character
                      CountCase{"UTF-8", "\xFF\xFE", 2},  // invalid bytes count one each
                      CountCase{"UTF-8", "\xE3\x81", 2},  // a cut-off sequence
                      CountCase{"UTF-8",
                                "a\x80"
                                "b",
                                3},                                   // a stray continuation byte
                      CountCase{"UTF-8", std::string("a\0b", 3), 3},  // NUL is a character
                      CountCase{"CP932",
                                "\x82\xA0\x82\xA2"
                                "a",
                                3},                                  // あいa in Shift-JIS
                      CountCase{"CP932", "\x82", 1},                 // a lone lead byte
                      CountCase{"EUC-JP", "\xA4\xA2\xA4\xA4", 2}));  // あい in EUC-JP

TEST(TextEncoding, DecodeMarksInvalidBytesAndEncodeMarksUnmappable) {
    const TextEncoding sjis("CP932");
    EXPECT_EQ(sjis.decode("\x82\xA0\\~"), QString::fromUtf8("あ\\~"));
    // 0x82 opens a two-byte character that never comes, so it turns into U+FFFD, whose UTF-8 form
    // is EF BF BD.
    EXPECT_EQ(sjis.decode("a\x82"), QString::fromUtf8("a\xEF\xBF\xBD"));
    EXPECT_EQ(sjis.encode(QString::fromUtf8("あ")), QByteArray("\x82\xA0"));
    // The unmappable character has to leave exactly one byte between a and b: dropping it would
    // give 2. The literal is split because a hex escape would take the b as a further digit.
    EXPECT_EQ(sjis.encode(QString::fromUtf8("a\xE4\xB8\x82"
                                            "b"))
                  .size(),
              3);  // 丂 is not in CP932
    const TextEncoding utf8("UTF-8");
    EXPECT_EQ(utf8.decode("\xFF"), QString(QChar(0xFFFD)));
    EXPECT_EQ(utf8.encode(QString::fromUtf8("あ")), QByteArray("\xE3\x81\x82"));
}

TEST(TextEncoding, RoundTripKeepsValidText) {
    // The sample mixes kanji, katakana, a full-width digit and CR LF, all of which the three code
    // sets can hold; a character missing from one of them could not come back unchanged.
    for (const char* cs : {"UTF-8", "CP932", "EUC-JP"}) {
        const TextEncoding enc(cs);
        const QString text = QString::fromUtf8("重複チェック\r\nline ２\r\n");
        EXPECT_EQ(enc.decode(enc.encode(text)), text) << cs;
    }
}

#ifdef _WIN32
// Files without a mark are the ANSI code page's bytes (the tests run under code page 932 and 1252).
TEST(TextEncoding, SystemEncodingIsTheAnsiCodePage) {
    const TextEncoding& system = TextEncoding::system();
    switch (GetACP()) {
        case 932:
            EXPECT_EQ(system.decode("\x82\xA0\x83\x65"), QString::fromUtf8("あテ"));
            EXPECT_EQ(system.encode(QString::fromUtf8("あテ")), QByteArray("\x82\xA0\x83\x65"));
            EXPECT_EQ(system.countChars("\x82\xA0"
                                        "a"),
                      2u);
            break;
        case 1252:
            EXPECT_EQ(system.decode("\xE9\x80"), QString::fromUtf8("é€"));
            // Code page 1252 has no kana, so the character becomes a question mark.
            EXPECT_EQ(system.encode(QString::fromUtf8("あ")), QByteArray("?"));
            EXPECT_EQ(system.countChars("\xE9\x80"), 2u);
            break;
        default:
            GTEST_SKIP() << "code page " << GetACP();
    }
}
#else
TEST(TextEncoding, CLocaleMeansUtf8) {
    // The locale belongs to the whole process and is not put back, so tests that run later in it
    // see the C locale too.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(TextEncoding::systemCodeset(), "UTF-8");
    EXPECT_TRUE(TextEncoding(TextEncoding::systemCodeset()).isUtf8());
}
#endif

TEST(TextEncoding, UnknownCodesetIsRefused) {
    EXPECT_THROW(TextEncoding("NO-SUCH-CODESET"), std::runtime_error);
}

}  // namespace
