/*
 * Decodes crafted byte strings in several codesets and compares the UTF-32 that comes back, in
 * which a byte that belongs to no character keeps an element of its own. A TextDecoder is the
 * shared description of a codeset; the decoding itself is done by a character decoder obtained
 * from it, one for each user or thread. For table codesets the byte trie is checked in the other
 * direction, from character to bytes. The last tests depend on the platform: the ANSI code page on
 * Windows, and the locale and further codesets elsewhere.
 */
#include "platform/ByteTrie.h"
#include "platform/TextDecoder.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <clocale>
#include <string>
#include <thread>
#include <vector>

using platform::kUndecodedByte;
using platform::TextDecoder;
using Kind = platform::TextDecoder::Kind;

namespace {

// The element expected for a byte that could not be decoded. The byte's value stays in it, so 0xE3
// and 0x81 give two different elements.
constexpr char32_t undecoded(unsigned char b) {
    return kUndecodedByte + b;
}

// The result is copied within the statement, while the temporary character decoder still exists.
std::u32string decode(const TextDecoder& decoder, std::string_view bytes) {
    return std::u32string(decoder.newCharDecoder()->decode(bytes));
}

// `bytes` is a std::string and not a pointer so that a case can contain a zero byte, as the
// "\0\x7F" one does with its explicit length of 2.
struct DecodeCase {
    const char* codeset;
    std::string bytes;
    std::u32string chars;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, OneElementPerCharacterOrUndecodedByte) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(decode(*TextDecoder::forCodeset(c.codeset), c.bytes), c.chars) << c.codeset;
}

// Some literals are split because a hex escape takes in every hex digit that follows: "\x80" and
// "a" written together would be one escape. Among the UTF-8 cases, ED A0 80 would be the surrogate
// U+D800 and F4 90 80 80 would be U+110000, past the last code point, so each of their bytes comes
// back undecoded.
INSTANTIATE_TEST_SUITE_P(
    Table, Decode,
    ::testing::Values(
        DecodeCase{"UTF-8", "a\xE3\x81\x82\xF0\x9F\x98\x80", U"aあ😀"},
        DecodeCase{"UTF-8", "\xE3\x81", {undecoded(0xE3), undecoded(0x81)}},
        DecodeCase{"UTF-8", "\xC0\xAF", {undecoded(0xC0), undecoded(0xAF)}},  // overlong
        DecodeCase{"UTF-8", "\xED\xA0\x80", {undecoded(0xED), undecoded(0xA0), undecoded(0x80)}},
        DecodeCase{"UTF-8",
                   "\xF4\x90\x80\x80"
                   "a",
                   {undecoded(0xF4), undecoded(0x90), undecoded(0x80), undecoded(0x80), U'a'}},
        DecodeCase{"UTF-8", std::string("\0\x7F", 2), std::u32string(U"\0\x7F", 2)},
        DecodeCase{"CP932",
                   "\x82\xA0"
                   "a\xB6\xDE\\~",
                   U"あaｶﾞ\\~"},
        DecodeCase{"CP932", "a\x82", {U'a', undecoded(0x82)}},         // a lead byte cut off
        DecodeCase{"CP932", "\x82 a", {undecoded(0x82), U' ', U'a'}},  // then what follows it
        DecodeCase{"CP932", "\xA0\xFD", {undecoded(0xA0), undecoded(0xFD)}},
        DecodeCase{"EUC-JP",
                   "\xA4\xA2\x8E\xB6\x8E\xDE"
                   "a",
                   U"あｶﾞa"},
        DecodeCase{"EUC-JP", "\xA4", {undecoded(0xA4)}},
        DecodeCase{"CP1252", "\x80\xE4\xC4", U"€äÄ"},
        DecodeCase{"CP1252",
                   "\x81"
                   "a",
                   {undecoded(0x81), U'a'}}));

TEST(TextDecoder, KindsTellWhatTheKeyMayReadItself) {
    EXPECT_EQ(platform::utf8Decoder().kind(), Kind::Utf8);
    // The name is also accepted in lower case and without its hyphen.
    EXPECT_EQ(TextDecoder::forCodeset("utf8")->kind(), Kind::Utf8);
    EXPECT_EQ(TextDecoder::forCodeset("CP932")->kind(), Kind::AsciiCompatible);
    EXPECT_EQ(TextDecoder::forCodeset("EUC-JP")->kind(), Kind::AsciiCompatible);
    EXPECT_EQ(TextDecoder::forCodeset("CP1252")->kind(), Kind::AsciiCompatible);
}

// A table's encoder gives each character the first of its spellings in byte order: CP932 spells
// some twice (NEC's and IBM's rows), and the key writes a character one way only.
TEST(TextDecoder, TablesSpellEachCharacterTheFirstWay) {
    using platform::ByteTrie;
    for (const char* codeset : {"CP932", "EUC-JP", "CP1252"}) {
        const auto decoder = TextDecoder::forCodeset(codeset);
        const ByteTrie* trie = decoder->byteTrie();
        // The trie is dereferenced below, so a codeset without one has to stop the test here.
        ASSERT_NE(trie, nullptr) << codeset;
        const auto chars = decoder->newCharDecoder();
        std::u32string seen;
        int checked = 0;
        // Every spelling of one or two bytes, in byte order.
        for (int a = 0; a < 256; ++a) {
            // -1 stands for no second byte. Thus "a" alone comes before "a" with 00 to FF, which
            // keeps the spellings in byte order.
            for (int b = -1; b < 256; ++b) {
                std::string bytes(1, static_cast<char>(a));
                if (b >= 0) bytes += static_cast<char>(b);
                const std::u32string_view d = chars->decode(bytes);
                // Leaves out pairs that are two characters, such as "aa", and single bytes that
                // decode to nothing: from kUndecodedByte up, an element is not a character.
                if (d.size() != 1 || d[0] >= platform::kUndecodedByte) continue;
                const ByteTrie::Code code = trie->encode(d[0]);
                ASSERT_NE(code, 0u) << codeset << " " << a << " " << b;
                // Unpacks the code, whose lowest byte is the first of the spelling: 0x020040ED
                // gives ED, then 40.
                std::string spelt;
                for (unsigned i = 0; i < ByteTrie::codeSize(code); ++i)
                    spelt += static_cast<char>(code >> (8 * i));
                // The first spelling met is the encoder's; a later one is another.
                const bool first = seen.find(d[0]) == std::u32string::npos;
                // Checks both directions: the first spelling met must be the encoder's, and any
                // later one must differ from it.
                EXPECT_EQ(spelt == bytes, first) << codeset << " " << a << " " << b;
                if (first) seen += d[0];
                ++checked;
            }
        }
        // Guards against a loop that skipped everything and so passed without comparing.
        // Single-byte CP1252 has at most 256 spellings, so the bound has to stay below that.
        EXPECT_GT(checked, 200) << codeset;
    }
    const auto cp932 = TextDecoder::forCodeset("CP932");
    EXPECT_EQ(cp932->byteTrie()->encode(U'\u7E8A'), 0x020040EDu);  // ED 40, not FA 5C
    // A character the codeset lacks encodes to 0, which is why 0 counts as a failure in the loop
    // above.
    EXPECT_EQ(cp932->byteTrie()->encode(U'\u00E9'), 0u);           // é: none
    EXPECT_EQ(platform::utf8Decoder().byteTrie(), nullptr);
}

TEST(TextDecoder, UnknownCodesetIsRefused) {
    EXPECT_THROW(TextDecoder::forCodeset("NO-SUCH-CODESET"), std::runtime_error);
}

// Each thread decodes with its own decoder of one shared decoding.
TEST(TextDecoder, ThreadsDecodeWithTheirOwnDecoders) {
    const auto euc = TextDecoder::forCodeset("EUC-JP");
    std::string line;
    std::u32string expected;
    // Each round adds 6 bytes and 4 elements, so the line has 1200 bytes and 800 elements, with an
    // undecodable byte in every round.
    for (int i = 0; i < 200; ++i) {
        line +=
            "\xA4\xA2"
            "a\x8E\xB6\xFF";
        expected += U"あaｶ";
        expected += undecoded(0xFF);
    }
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector never reallocates while they run, and each
    // thread writes to its own element only.
    std::vector<int> right(4, 0);
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop changes it; the rest is captured by reference
        // and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            const auto decoder = euc->newCharDecoder();
            for (int i = 0; i < 200; ++i) right[t] += decoder->decode(line) == expected;
        });
    }
    // The counts may be read only after every thread has ended.
    for (auto& t : threads) t.join();
    for (int r : right) EXPECT_EQ(r, 200);
}

#ifdef _WIN32
// Files without a mark are the ANSI code page's bytes (the tests run under code page 932 and 1252).
TEST(TextDecoder, SystemDecoderIsTheAnsiCodePage) {
    const TextDecoder& system = TextDecoder::system();
    switch (GetACP()) {
        case 932:
            EXPECT_EQ(system.kind(), Kind::AsciiCompatible);
            // The second byte of 83 65 is an ASCII "e" by value, but after a lead byte it belongs
            // to the character.
            EXPECT_EQ(decode(system, "\x82\xA0\x83\x65\xB6"), U"あテｶ");
            EXPECT_EQ(decode(system, "\x82"), std::u32string{undecoded(0x82)});
            break;
        case 1252:
            EXPECT_EQ(system.kind(), Kind::AsciiCompatible);
            EXPECT_EQ(decode(system, "\xE9\x80"), U"é€");
            EXPECT_EQ(decode(system, "\x8D"), std::u32string{undecoded(0x8D)});
            break;
        default:
            GTEST_SKIP() << "code page " << GetACP();
    }
}
#else
TEST(TextDecoder, SystemDecoderOfAUtf8LocaleIsUtf8) {
    // Set before system() is asked, since the locale is what its answer is expected to follow.
    std::setlocale(LC_ALL, "C.UTF-8");
    EXPECT_EQ(TextDecoder::system().kind(), Kind::Utf8);
    EXPECT_EQ(decode(TextDecoder::system(), "\xE3\x81\x82\xFF"),
              (std::u32string{U'あ', undecoded(0xFF)}));
}

// glibc's Shift-JIS reads 0x5C as the yen sign and 0x7E as the overline.
TEST(TextDecoder, AsciiBytesThatAreOtherCharactersAreNotAsciiCompatible) {
    const auto sjis = TextDecoder::forCodeset("SHIFT_JIS");
    // The bytes 5C and 7E come out as other characters here, so a byte below 0x80 cannot be taken
    // for the ASCII character of the same value.
    EXPECT_EQ(sjis->kind(), Kind::Other);
    EXPECT_EQ(decode(*sjis, "\\~\x82\xA0"), U"¥‾あ");
}

// A codeset with shift sequences is converted, not tabled, still one line at a time from its
// initial state and each undecodable byte kept.
TEST(TextDecoder, StatefulCodesetIsConverted) {
    const auto jis = TextDecoder::forCodeset("ISO-2022-JP");
    EXPECT_EQ(jis->kind(), Kind::Other);
    const auto decoder = jis->newCharDecoder();
    // ESC $ B switches to two-byte characters, where $" is あ and $$ is い; ESC ( B switches back to
    // ASCII for the final "b".
    EXPECT_EQ(decoder->decode("a\x1B$B$\"$$\x1B(Bb"), U"aあいb");
    // The same two bytes that were あ above are plain ASCII in the initial state.
    EXPECT_EQ(decoder->decode("$\""), U"$\"");
    EXPECT_EQ(decoder->decode("a\xFF"
                              "b"),
              (std::u32string{U'a', undecoded(0xFF), U'b'}));
}

TEST(TextDecoder, ThreeByteEucJp) {
    // The prefix 8F announces two more bytes, and all three together make one element.
    EXPECT_EQ(decode(*TextDecoder::forCodeset("EUC-JP"), "\x8F\xB0\xA1"), U"丂");
}
#endif

}  // namespace
