// The progress line: what it shows, how often, how wide, and its erasure, at given times.
#include "cli/ProgressBar.h"

#include <QString>

#include <gtest/gtest.h>

namespace cli {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressBar::Clock;

// Every time is passed in as an offset from this one, so the tests neither wait nor depend on the
// machine's speed.
const Clock::time_point kStart{};

TEST(ProgressBar, NumbersAndTimesAsTheLineShowsThem) {
    EXPECT_EQ(groupedDigits(0), "0");
    EXPECT_EQ(groupedDigits(999), "999");
    EXPECT_EQ(groupedDigits(1000), "1,000");
    EXPECT_EQ(groupedDigits(1234567), "1,234,567");
    // The largest 64-bit value, which must not overflow on its way to text.
    EXPECT_EQ(groupedDigits(18446744073709551615ull), "18,446,744,073,709,551,615");
    EXPECT_EQ(clockTime(0), "0:00");
    EXPECT_EQ(clockTime(59), "0:59");
    EXPECT_EQ(clockTime(61), "1:01");
    EXPECT_EQ(clockTime(3600), "1:00:00");
    // 3723 seconds are 1 hour, 2 minutes and 3 seconds. The minutes get a leading zero only when
    // hours stand before them.
    EXPECT_EQ(clockTime(3723), "1:02:03");
    EXPECT_EQ(statsLine(10, 4, 3, 3), "read=10 kept=4 removed=3 empty=3\n");
    EXPECT_EQ(columnsOf("abc"), 3u);
    // The three Japanese characters take two columns each, the digit and the two spaces one each:
    // 9 columns, though the text has 6 characters and more bytes.
    EXPECT_EQ(columnsOf("毎秒 1 行"), 9u);
}

TEST(ProgressBar, PercentLinesRateAndTimeLeft) {
    const ProgressBar bar(Language::English, 1000, 80, kStart);
    // 250 of 1000 bytes are 25%, and 5,000 lines in 2 seconds are 2,500 a second. The other 750
    // bytes at 125 a second take 6 seconds.
    EXPECT_EQ(bar.line(kStart + 2s, {5000, 10, 250}),
              " 25%  5,000 lines  2,500 lines/s  0:06 left");
    EXPECT_EQ(bar.line(kStart + 2s, {5000, 10, 1000}),
              "100%  5,000 lines  2,500 lines/s  0:00 left");
    // Within the first second the time left is not known well enough to show.
    EXPECT_EQ(bar.line(kStart + 500ms, {10, 1, 5}), "  0%  10 lines  20 lines/s");
    const ProgressBar ja(Language::Japanese, 1000, 80, kStart);
    EXPECT_EQ(ja.line(kStart + 2s, {5000, 10, 250}), " 25%  5,000 行  毎秒 2,500 行  残り 0:06");
}

TEST(ProgressBar, WithoutTheBytesReadOrASizeOnlyTheLines) {
    const ProgressBar unsized(Language::English, std::nullopt, 80, kStart);
    // The percentage and the time left need both the size and the bytes read. If either is
    // missing, both are left out.
    EXPECT_EQ(unsized.line(kStart + 2s, {5000, 10, 250}), "5,000 lines  2,500 lines/s");
    const ProgressBar uncounted(Language::English, 1000, 80, kStart);
    EXPECT_EQ(uncounted.line(kStart + 2s, {5000, 10, std::nullopt}), "5,000 lines  2,500 lines/s");
}

TEST(ProgressBar, NeverAsWideAsTheTerminal) {
    const ProgressBar bar(Language::Japanese, 1000, 20, kStart);
    const std::string line = bar.line(kStart + 2s, {5000, 10, 250});
    // Strictly less than the width, because a line that fills the last column can wrap, and a
    // carriage return would then not reach its start.
    EXPECT_LT(columnsOf(line), 20u) << line;
    EXPECT_EQ(line.rfind(" 25%  5,000 行", 0), 0u) << line;
    // Cut between characters, never inside one.
    EXPECT_EQ(QString::fromUtf8(line.c_str()).toUtf8().toStdString(), line);
}

TEST(ProgressBar, AtMostTenUpdatesASecondEachOverwritingTheLastThenErased) {
    ProgressBar bar(Language::English, std::nullopt, 80, kStart);
    EXPECT_EQ(bar.erase(), "");  // nothing shown yet
    // The interval of 100 ms counts from the start too, so a run that ends sooner shows no line at
    // all.
    EXPECT_FALSE(bar.update(kStart + 99ms, {1, 1, {}}));
    const auto first = bar.update(kStart + 100ms, {1000, 1, {}});
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "\r1,000 lines  10,000 lines/s");
    EXPECT_FALSE(bar.update(kStart + 150ms, {2000, 1, {}}));
    EXPECT_FALSE(bar.update(kStart + 199ms, {2000, 1, {}}));
    // A shorter line covers what is left of the longer one.
    const auto second = bar.update(kStart + 200ms, {2, 1, {}});
    ASSERT_TRUE(second);
    // The first line had 27 columns and this one has 19, so 8 spaces cover the rest.
    EXPECT_EQ(*second, "\r2 lines  10 lines/s" + std::string(8, ' '));
    // Blanks all 27 columns, the padding included, and returns to the start of the line. A second
    // call then has nothing to erase.
    EXPECT_EQ(bar.erase(), "\r" + std::string(27, ' ') + "\r");
    EXPECT_EQ(bar.erase(), "");
}

}  // namespace
}  // namespace cli
