// The line key of a file without a mark, in the system's encoding and in others the platform
// decodes.

#include "dedup/LineKey.h"
#include "platform/TextDecoder.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <clocale>
#include <memory>
#include <string>

namespace dedup {
namespace {

KeyOptions all() {
    return KeyOptions{true, true, true};
}

struct Pair {
    std::string a, b;
    bool same;
};

void expectPairs(const platform::TextDecoder& decoder, KeyOptions options,
                 std::initializer_list<Pair> pairs) {
    LineKey key(options, TextForm::Bytes, decoder);
    for (const Pair& p : pairs) {
        const std::string a(key.key(p.a));
        EXPECT_EQ(a == key.key(p.b), p.same) << p.a << " / " << p.b;
    }
}

TEST(LineKeySystem, ShiftJis) {
    const auto cp932 = platform::TextDecoder::forCodeset("CP932");
    expectPairs(*cp932, all(),
                {
                    {"\xB6\xDE\xB2\xC4\xDE", "\x83\x4B\x83\x43\x83\x68", true},  // ｶﾞｲﾄﾞ, ガイド
                    {"\x82\x60\x82\x61", "ab", true},                            // ＡＢ
                    {"\x81\x40"
                     "abc\x81\x40",
                     "ABC", true},                     // U+3000
                    {"abc\xB1", "ABC\x83\x41", true},  // ASCII, then ｱ and ア
                    {"\x82", "\x82", true},
                    {"\x82", "\x81", false},
                    {"\x82 ", "\x82", true},          // the lead byte alone, then a space
                    {"\x81\x60", "\x81\x5B", false},  // ～ and ー
                });
    LineKey key(all(), TextForm::Bytes, *cp932);
    EXPECT_EQ(key.key("\x83\x41\xB6\xDE"), "\x83\x41\x83\x4B");  // アガ in CP932
}

TEST(LineKeySystem, EucJp) {
    const auto euc = platform::TextDecoder::forCodeset("EUC-JP");
    expectPairs(*euc, all(),
                {
                    {"\x8E\xB6\x8E\xDE", "\xA5\xAC", true},  // ｶﾞ, ガ
                    {"\xA3\xC1", "a", true},                 // Ａ
                    {"\xA1\xA1"
                     "x",
                     "x", true},  // U+3000
                    {"\xA4", "\xA5", false},
                });
}

TEST(LineKeySystem, Windows1252) {
    const auto cp1252 = platform::TextDecoder::forCodeset("CP1252");
    expectPairs(*cp1252, all(),
                {
                    {"\xC4\xD6", "\xE4\xF6", true},  // ÄÖ, äö
                    {"\x81", "\x81", true},
                    {"\x81", "\x8D", false},
                    {"\xFF", "\xC3\xBF", false},  // ÿ against the two characters Ã¿
                });
}

#ifdef _WIN32
// The ANSI code page (the tests run under code page 932 and 1252).
TEST(LineKeySystem, TheSystemsEncoding) {
    const platform::TextDecoder& system = platform::TextDecoder::system();
    switch (GetACP()) {
        case 932:
            expectPairs(system, all(),
                        {{"\x82\x60\x82\x61", "ab", true}, {"\xB6\xDE", "\x83\x4B", true}});
            break;
        case 1252:
            expectPairs(system, all(), {{"\xC4", "\xE4", true}, {"\x81", "\x8D", false}});
            break;
        default:
            GTEST_SKIP() << "code page " << GetACP();
    }
}
#else
TEST(LineKeySystem, TheSystemsEncoding) {
    std::setlocale(LC_ALL, "C.UTF-8");
    expectPairs(platform::TextDecoder::system(), all(),
                {{"ＡＢ\xFF", "ab\xFF", true}, {"ｶﾞ", "ガ", true}, {"\xFF", "ÿ", false}});
}

// Through a converter of the thread's own.
TEST(LineKeySystem, Iso2022Jp) {
    const auto jis = platform::TextDecoder::forCodeset("ISO-2022-JP");
    expectPairs(*jis, all(),
                {
                    {"\x1B$B#A#B\x1B(B", "ab", true},  // ＡＢ
                    {"ABC", "abc", true},
                    {"a\xFF", "a\xFF", true},
                    {"a\xFF", "a\xFE", false},
                });
}
#endif

}  // namespace
}  // namespace dedup
