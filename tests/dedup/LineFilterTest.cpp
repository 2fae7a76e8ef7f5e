#include "TestFiles.h"
#include "dedup/LineBreaks.h"
#include "dedup/LineFilter.h"
#include "dedup/MemoryBudget.h"
#include "platform/TextEncoding.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace dedup {
namespace {

using test::filterBytes;
using test::utf8;
using Status = LineFilter::Status;

struct FilterCase {
    const char* name;
    std::string input;
    Status status;
    std::string fileBytes;  // after Finished
    std::uint64_t linesRead;
    std::uint64_t countedLines;
    std::uint64_t keptLines;
};

std::string bytes(const char* s, std::size_t n) {
    return std::string(s, n);
}

const FilterCase kFilterCases[] = {
    {"SixLines", "b\r\n\r\na\r\nb\r\nA\r\na \r\n", Status::Finished, "b\r\na\r\nA\r\na \r\n", 6, 5,
     4},
    {"OneLineWithoutBreak", "only", Status::Finished, "only\r\n", 1, 0, 1},
    {"FirstLineNeverRepeated", "x\ny\nx\r\nz\nx", Status::Finished, "x\r\ny\r\nz\r\n", 5, 4, 3},
    {"FinalBreakStartsNoLine", "a\n", Status::Finished, "a\r\n", 1, 0, 1},
    {"EmptyLastLineCounts", "a\n\n", Status::Finished, "a\r\n", 2, 1, 1},
    {"EmptyLinesBeforeTheFirstCount", "\n\r\nx\ny\n", Status::Finished, "x\r\ny\r\n", 4, 3, 2},
    {"OnlyLineBreaks", "\r\n\n\r\n", Status::NoKeptLine, "", 3, 3, 0},
    {"LoneCrStaysInTheLine", "a\rb\na\rb\r\nab\n", Status::Finished, "a\rb\r\nab\r\n", 3, 2, 2},
    {"CrAtTheEndOfTheInputStays", "a\r\na\r", Status::Finished, "a\r\na\r\r\n", 2, 1, 2},
    {"CrCrLfKeepsOneCr", "a\r\r\na\r\n", Status::Finished, "a\r\r\na\r\n", 2, 1, 2},
    {"LineOfOneCr", "\r", Status::Finished, "\r\r\n", 1, 0, 1},
    {"CaseAndSpacesCount", "a\nA\na \n a\na\n", Status::Finished, "a\r\nA\r\na \r\n a\r\n", 5, 4,
     4},
    {"NulBytesAreData", bytes("a\0b\na\0c\na\0b\n", 12), Status::Finished,
     bytes("a\0b\r\na\0c\r\n", 10), 3, 2, 2},
    // FF FE anywhere but at the very start is no byte-order mark.
    {"InvalidBytesComeBackUnchanged", "\x82\n\xff\xfe\n\xff\n\xff\xfe\n", Status::Finished,
     "\x82\r\n\xff\xfe\r\n\xff\r\n", 4, 3, 3},
};

void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

class FilterCases : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterCases, ResultAndCountersForEveryReadBlockSizeAndThreadCount) {
    const FilterCase& c = GetParam();
    // Tiny blocks put every line across block ends, CR and LF in different blocks included; on
    // several threads they are the chunks the workers read, so lines cross chunks too.
    for (unsigned threads : {1u, 2u, 8u}) {
        for (std::size_t block :
             {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7), std::size_t(0)}) {
            SCOPED_TRACE("read block " + std::to_string(block) + ", threads " +
                         std::to_string(threads));
            const test::FilterRun run = filterBytes(c.input, utf8(), block, threads);
            EXPECT_EQ(run.status, c.status);
            EXPECT_EQ(run.fileBytes, c.fileBytes);
            EXPECT_EQ(run.linesRead, c.linesRead);
            EXPECT_EQ(run.countedLines, c.countedLines);
            EXPECT_EQ(run.keptLines, c.keptLines);
            if (c.status == Status::Finished) {
                EXPECT_EQ(run.resultLines, c.keptLines);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, FilterCases, testing::ValuesIn(kFilterCases),
                         [](const testing::TestParamInfo<FilterCase>& i) { return i.param.name; });

// Files that start with a byte-order mark, and files that only nearly do.
std::string le(std::u16string_view text) {
    return test::kUtf16LeMark + test::utf16le(text);
}

std::string be(std::u16string_view text) {
    return test::kUtf16BeMark + test::utf16be(text);
}

std::string u8(const std::string& text) {
    return test::kUtf8Mark + text;
}

const FilterCase kFormCases[] = {
    // What Notepad saves as "Unicode" and a spreadsheet's Unicode text export writes.
    {"Utf16LeCrLf", le(u"りんご\r\nみかん\r\nりんご\r\n\r\nバナナ\r\nみかん\r\n"), Status::Finished,
     le(u"りんご\r\nみかん\r\nバナナ\r\n"), 6, 5, 3},
    {"Utf16LeLfOnly", le(u"b\n\na\nb\nA\na \n"), Status::Finished, le(u"b\r\na\r\nA\r\na \r\n"), 6,
     5, 4},
    {"Utf16LeNoFinalBreak", le(u"x\r\ny\nx"), Status::Finished, le(u"x\r\ny\r\n"), 3, 2, 2},
    {"Utf16BeCrLf", be(u"りんご\r\nみかん\r\nりんご\r\n\r\nバナナ\r\nみかん\r\n"), Status::Finished,
     be(u"りんご\r\nみかん\r\nバナナ\r\n"), 6, 5, 3},
    {"Utf16BeLfOnly", be(u"b\n\na\nb\nA\na \n"), Status::Finished, be(u"b\r\na\r\nA\r\na \r\n"), 6,
     5, 4},
    {"Utf16BeNoFinalBreak", be(u"x\r\ny\nx"), Status::Finished, be(u"x\r\ny\r\n"), 3, 2, 2},
    // U+0A0D is the bytes CR LF in UTF-16LE and LF CR in UTF-16BE, U+0D0A the other way round.
    {"Utf16LeLookAlikeUnitsAreText", le(u"\u0A0D\n\u0D0A\r\n\u0A30\u0D0A\n\u0A0D\n"),
     Status::Finished, le(u"\u0A0D\r\n\u0D0A\r\n\u0A30\u0D0A\r\n"), 4, 3, 3},
    {"Utf16BeLookAlikeUnitsAreText", be(u"\u0A0D\n\u0D0A\r\n\u0A30\u0D0A\n\u0A0D\n"),
     Status::Finished, be(u"\u0A0D\r\n\u0D0A\r\n\u0A30\u0D0A\r\n"), 4, 3, 3},
    {"Utf16LoneCrUnitStaysInTheLine", le(u"a\rb\na\rb\r\nab\n"), Status::Finished,
     le(u"a\rb\r\nab\r\n"), 3, 2, 2},
    {"Utf16CrAtTheEndOfTheInputStays", be(u"a\r\na\r"), Status::Finished, be(u"a\r\na\r\r\n"), 2, 1,
     2},
    // U+1F60A is D83D DE0A: its low half ends in the byte 0A in UTF-16LE.
    {"Utf16LeSurrogatePairs", le(u"😀\n😊\n😀\r\n😊"), Status::Finished, le(u"😀\r\n😊\r\n"), 4, 3, 2},
    {"Utf16BeSurrogatePairs", be(u"😀\n😊\n😀\r\n😊"), Status::Finished, be(u"😀\r\n😊\r\n"), 4, 3, 2},
    {"Utf16LoneSurrogatesAreUnitsToo", le(u"\xD83D\n\xD83D\xDE00\n\xD83D\n\xDE00"),
     Status::Finished, le(u"\xD83D\r\n\xD83D\xDE00\r\n\xDE00\r\n"), 4, 3, 3},
    {"Utf16LeMarkOnly", test::kUtf16LeMark, Status::NoKeptLine, "", 0, 0, 0},
    {"Utf16BeMarkOnly", test::kUtf16BeMark, Status::NoKeptLine, "", 0, 0, 0},
    {"Utf16LeMarkAndEmptyLines", le(u"\r\n\n\r\n"), Status::NoKeptLine, "", 3, 3, 0},
    {"Utf16BeMarkAndEmptyLines", be(u"\n\r\n"), Status::NoKeptLine, "", 2, 2, 0},
    // An odd final byte is half a unit, no character: it belongs to no line and is left out,
    // even one that looks like LF or CR.
    {"Utf16OddFinalByteBelongsToNoLine", le(u"a\nb\n") + "\n", Status::Finished, le(u"a\r\nb\r\n"),
     2, 1, 2},
    {"Utf16OddFinalByteAfterALastLineWithoutBreak", be(u"a\nb") + "\r", Status::Finished,
     be(u"a\r\nb\r\n"), 2, 1, 2},
    {"Utf16OddByteRightAfterTheMarkIsNoLine", test::kUtf16LeMark + "a", Status::NoKeptLine, "", 0,
     0, 0},
    {"Utf16LastLineWithAnOddByteIsARepeat", le(u"x\ny\nx") + "z", Status::Finished,
     le(u"x\r\ny\r\n"), 3, 2, 2},
    {"Utf8MarkBelongsToTheFile", u8("abc\r\nabc\r\n"), Status::Finished, u8("abc\r\n"), 2, 1, 1},
    {"Utf8MarkLfOnly", u8("b\n\na\nb\n"), Status::Finished, u8("b\r\na\r\n"), 4, 3, 2},
    {"Utf8MarkNoFinalBreak", u8("a\r\nb\na"), Status::Finished, u8("a\r\nb\r\n"), 3, 2, 2},
    {"Utf8MarkAnywhereElseIsText", u8("a\na\n" + test::kUtf8Mark + "a\n"), Status::Finished,
     u8("a\r\n" + test::kUtf8Mark + "a\r\n"), 3, 2, 2},
    {"Utf8MarkOnly", test::kUtf8Mark, Status::NoKeptLine, "", 0, 0, 0},
    {"Utf8MarkAndEmptyLines", u8("\r\n\n"), Status::NoKeptLine, "", 2, 2, 0},
    // Without a mark the bytes are read as they are.
    {"StartOfAUtf8MarkIsText",
     "\xEF\xBB"
     "a\n\xEF\xBB"
     "a\n",
     Status::Finished,
     "\xEF\xBB"
     "a\r\n",
     2, 1, 1},
    {"StartOfAMarkAlone", "\xEF\xBB", Status::Finished, "\xEF\xBB\r\n", 1, 0, 1},
    {"HalfAUtf16MarkAlone", "\xFE", Status::Finished, "\xFE\r\n", 1, 0, 1},
    {"Utf16WithoutAMarkIsBytes", test::utf16le(u"a\nb\n"), Status::Finished,
     bytes("a\0\r\n\0b\0\r\n\0\r\n", 12), 3, 2, 3},
    {"ZeroBytes", "", Status::EmptyInput, "", 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Forms, FilterCases, testing::ValuesIn(kFormCases),
                         [](const testing::TestParamInfo<FilterCase>& i) { return i.param.name; });

// ASCII text as bytes.
std::string ascii(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) out += static_cast<char>(c);
    return out;
}

// The character limit, counted in the encoding's characters, not in bytes: in the system's
// encoding, and after a byte-order mark in UTF-8 or UTF-16 whatever the system's encoding.
struct LimitCase {
    const char* name;
    const char* codeset;
    std::string character;  // one character (or one invalid byte) in the file's encoding
    std::string mark;
    std::string (*text)(std::u16string_view);  // ASCII text in the file's encoding
};

const LimitCase kLimitCases[] = {
    {"Ascii", "UTF-8", "a", "", ascii},
    {"HiraganaUtf8", "UTF-8", "\xE3\x81\x82", "", ascii},
    {"HiraganaCp932", "CP932", "\x82\xA0", "", ascii},
    {"HiraganaEucJp", "EUC-JP", "\xA4\xA2", "", ascii},
    {"InvalidByteUtf8", "UTF-8", "\xFF", "", ascii},
    // In CP932 these bytes would be 7.5 million characters.
    {"Utf8MarkInACp932Locale", "CP932", "\xE3\x81\x82", test::kUtf8Mark, ascii},
    {"Utf16LeHiragana", "CP932", test::utf16le(u"あ"), test::kUtf16LeMark, test::utf16le},
    {"Utf16LeSurrogatePair", "UTF-8", test::utf16le(u"😀"), test::kUtf16LeMark, test::utf16le},
    {"Utf16BeSurrogatePair", "UTF-8", test::utf16be(u"😀"), test::kUtf16BeMark, test::utf16be},
};

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class LimitCases : public testing::TestWithParam<LimitCase> {};

TEST_P(LimitCases, ExactlyTheLimitPassesOneMoreStopsTheRun) {
    const LimitCase& c = GetParam();
    const platform::TextEncoding encoding(c.codeset);
    const std::string longest = repeat(c.character, kMaxLineChars);

    // An odd read block puts block ends inside units and surrogate pairs too.
    for (std::size_t block : {std::size_t(0), (std::size_t(1) << 20) + 1}) {
        SCOPED_TRACE("read block " + std::to_string(block));
        const test::FilterRun ok =
            filterBytes(c.mark + c.text(u"x\n") + longest + c.text(u"\r\nx\n"), encoding, block);
        EXPECT_EQ(ok.status, Status::Finished);
        EXPECT_EQ(ok.keptLines, 2u);
        EXPECT_TRUE(ok.fileBytes == c.mark + c.text(u"x\r\n") + longest + c.text(u"\r\n"));
    }

    // The run stops right after the long line: the line after it is never read.
    const test::FilterRun over =
        filterBytes(c.mark + c.text(u"x\n") + longest + c.character + c.text(u"\r\ny\n"), encoding,
                    std::size_t(1) << 20);
    EXPECT_EQ(over.status, Status::LineTooLong);
    EXPECT_EQ(over.linesRead, 2u);
}

INSTANTIATE_TEST_SUITE_P(Codesets, LimitCases, testing::ValuesIn(kLimitCases),
                         [](const testing::TestParamInfo<LimitCase>& i) { return i.param.name; });

TEST(LineFilter, CharacterCutByABlockEndDoesNotMakeALineTooLong) {
    // 4999999 'a' and one four-byte character: exactly the limit. The first block ends inside
    // that character, when the unfinished line already holds more than kMaxLineChars bytes.
    const std::string line = std::string(kMaxLineChars - 1, 'a') + "\xF0\x9F\x98\x80";
    const test::FilterRun run = filterBytes(line + "\n", utf8(), kMaxLineChars + 1);
    EXPECT_EQ(run.status, Status::Finished);
    EXPECT_EQ(run.fileBytes, line + "\r\n");
}

#ifndef _WIN32  // a pipe in a folder
TEST(LineFilter, LongLineWithoutEndIsNotReadWhole) {
    // A writer that would go on for far longer than any line may be; the filter must give up
    // once the line is known to be too long, not wait for its end.
    test::TempDir dir;
    const std::string fifo = dir / "endless";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::signal(SIGPIPE, SIG_IGN);
    constexpr std::size_t kLimit = std::size_t(256) << 20;
    std::atomic<std::size_t> written{0};
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        const std::string chunk(1 << 16, 'a');
        while (written < kLimit) {
            const ssize_t n = ::write(fd, chunk.data(), chunk.size());
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    Status status = Status::More;
    {
        LineFilter filter(utf8());
        filter.open(fifo);
        status = filter.run();
    }
    writer.join();
    EXPECT_EQ(status, Status::LineTooLong);
    EXPECT_LT(written.load(), std::size_t(64) << 20);
}
#endif

TEST(LineFilter, StepsReportEveryLineOfTheSixLineExample) {
    test::TempDir dir;
    test::writeFile(dir / "in.txt", "b\r\n\r\na\r\nb\r\nA\r\na \r\n");
    // With one-byte reads and a deadline always past, every step handles exactly one line, the
    // way the window sees the count go up.
    LineFilter filter(utf8(), 1);
    filter.open(dir / "in.txt");
    std::vector<std::uint64_t> read, counted;
    Status status;
    while ((status = filter.step(std::chrono::steady_clock::time_point::min())) == Status::More) {
        read.push_back(filter.linesRead());
        counted.push_back(filter.countedLines());
    }
    EXPECT_EQ(status, Status::Finished);
    EXPECT_EQ(read, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(counted, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(filter.keptLines(), 4u);
    // A finished run answers the same again.
    EXPECT_EQ(filter.step(std::chrono::steady_clock::time_point::min()), Status::Finished);
    EXPECT_EQ(filter.takeResult().toString(), "b\r\na\r\nA\r\na \r\n");
}

TEST(LineFilter, EveryStepMakesProgressEvenPastItsDeadline) {
    std::string input;
    for (int i = 0; i < 3000; ++i) input += std::to_string(i % 1000) + "\n";
    test::TempDir dir;
    test::writeFile(dir / "in.txt", input);
    LineFilter filter(utf8(), 1000);
    filter.open(dir / "in.txt");
    std::uint64_t steps = 0, last = 0;
    Status status;
    while ((status = filter.step(std::chrono::steady_clock::now())) == Status::More) {
        ++steps;
        ASSERT_GT(filter.linesRead(), last);
        last = filter.linesRead();
        ASSERT_LE(steps, 3000u);
    }
    EXPECT_EQ(status, Status::Finished);
    EXPECT_EQ(filter.linesRead(), 3000u);
    EXPECT_EQ(filter.keptLines(), 1000u);
    EXPECT_GT(steps, 1u);  // the past deadline did cut the run into steps
}

TEST(LineFilter, InputThatCannotBeOpenedOrRead) {
    test::TempDir dir;
    LineFilter missing(utf8());
    missing.open(dir / "missing.txt");
    EXPECT_EQ(missing.run(), Status::ReadError);
    // A folder does not open for reading on Windows; elsewhere it opens, but reading it fails.
    LineFilter folder(utf8());
    folder.open(dir.path());
    EXPECT_EQ(folder.run(), Status::ReadError);
    LineFilter closed(utf8());
    test::writeFile(dir / "a.txt", "a\n");
    closed.open(dir / "a.txt");
    closed.close();
    EXPECT_EQ(closed.run(), Status::ReadError);
    LineFilter none(utf8());
    EXPECT_EQ(none.run(), Status::ReadError);
}

// Once the dropped runs are given back, none of their files is open: a tool can remove the folder
// of a run's working copy (Windows keeps a folder while a file in it is open, and the name of a
// removed file that is still open).
TEST(LineFilter, OnceDroppedRunsAreGivenBackTheirFolderCanGo) {
    test::TempDir dir;
    test::writeFile(dir / "in.txt", "\r\r\n");
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const std::string work = dir / "work/";
        ASSERT_TRUE(test::makeFolder(work));
        {
            LineFilter filter(utf8());
            filter.setUnifyLineBreaks(work);
            filter.open(dir / "in.txt");
            EXPECT_EQ(filter.run(), Status::NoKeptLine);
        }
        waitForDroppedRuns();
        std::error_code error;
        std::filesystem::remove(test::nativePath(work + kWorkingCopyName), error);
        EXPECT_TRUE(std::filesystem::remove(test::nativePath(work), error)) << error.message();
    }
}

TEST(LineFilter, AZeroByteFileIsNoRunWithOrWithoutTheWorkingCopy) {
    test::TempDir dir;
    test::writeFile(dir / "empty.txt", "");
    for (const bool unify : {false, true}) {
        LineFilter filter(utf8());
        if (unify) filter.setUnifyLineBreaks(dir.path());
        filter.open(dir / "empty.txt");
        EXPECT_EQ(filter.run(), Status::EmptyInput);
    }
    EXPECT_EQ(test::listFolder(dir.path()), std::vector<std::string>{"empty.txt"});
}

#ifndef _WIN32  // a pipe in a folder
// A regular file required: a pipe fails at once, as an input that cannot be read, never waiting
// for a writer. Without that requirement the same pipe is read to its end.
TEST(LineFilter, APipeWhereARegularFileIsRequiredFailsWithoutWaiting) {
    test::TempDir dir;
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        LineFilter filter(utf8());
        filter.requireRegularFile();
        filter.open(fifo);
        EXPECT_EQ(filter.run(), Status::ReadError);
    }
    // That run's end of the pipe closed, so the writer below meets the next one.
    waitForDroppedRuns();
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        const std::string text = "b\na\nb\n";
        if (::write(fd, text.data(), text.size()) < 0) return;
        ::close(fd);
    });
    LineFilter filter(utf8());
    filter.open(fifo);
    EXPECT_EQ(filter.run(), Status::Finished);
    writer.join();
    EXPECT_EQ(filter.takeResult().toString(), "b\r\na\r\n");
}
#endif

TEST(LineFilter, ResultHoldsManyChunksInOrder) {
    // More than one store chunk of kept lines, and lines long enough to get chunks of their own.
    std::string input, expected;
    for (int i = 0; i < 200000; ++i) {
        std::string line = "line " + std::to_string(i);
        if (i % 20000 == 7) line += std::string(100000, 'x');
        input += line + "\n" + line + "\r\n";
        expected += line + "\r\n";
    }
    const test::FilterRun run = filterBytes(input, utf8());
    ASSERT_EQ(run.status, Status::Finished);
    EXPECT_EQ(run.keptLines, 200000u);
    EXPECT_EQ(run.fileBytes.size(), expected.size());
    EXPECT_TRUE(run.fileBytes == expected);
}

TEST(ResultText, EmptyResultIsOneLineBreak) {
    ResultText empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.lineCount(), 0u);
    EXPECT_EQ(empty.fileSize(), 2u);
    EXPECT_EQ(empty.toString(), "\r\n");
}

TEST(ResultText, MovesAndClears) {
    test::TempDir dir;
    test::writeFile(dir / "in.txt", "a\nb\na\nc");
    LineFilter filter(utf8());
    filter.open(dir / "in.txt");
    ASSERT_EQ(filter.run(), Status::Finished);
    ResultText first = filter.takeResult();
    EXPECT_EQ(first.fileSize(), 9u);
    ResultText second = std::move(first);
    EXPECT_EQ(second.lineCount(), 3u);
    EXPECT_EQ(second.toString(), "a\r\nb\r\nc\r\n");
    second.clear();
    EXPECT_TRUE(second.empty());
}

// The bar as the window moves it: a counter of counted lines that every 100 lines moves the bar
// one step, and a bar that goes from 100 back to 0.
TEST(ProgressBar, PositionFollowsTheCounterAndWrapsAfterOneHundred) {
    int counter = 0, bar = 0;
    for (std::uint64_t n = 1; n <= 40000; ++n) {
        if (++counter == 100) {
            counter = 0;
            if (++bar > 100) bar = 0;
        }
        ASSERT_EQ(progressBarPosition(n), bar) << n;
    }
    EXPECT_EQ(progressBarPosition(0), 0);
    EXPECT_EQ(progressBarPosition(10000), 100);
    EXPECT_EQ(progressBarPosition(10099), 100);
    EXPECT_EQ(progressBarPosition(10100), 0);
    EXPECT_EQ(progressBarPosition(std::uint64_t(10100) * 1000000 + 5000), 50);
}

#ifndef _WIN32  // an address space limit in a child process
TEST(LineFilter, OutOfMemoryIsAStatusNotACrash) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than a limit could allow";
#endif
    test::TempDir dir;
    test::writeNumberedLines(dir / "in.txt", 4000000);
    const int code = test::runInChild([&] {
        // Some room above what the process uses now, far less than 4 million kept lines need.
        LineFilter filter(utf8());
        filter.open(dir / "in.txt");
        if (!test::limitAddressSpace(48 << 20)) return 4;
        if (filter.run() != Status::OutOfMemory) return 5;
        // The run is over and stays over; its memory is given back, so a new run can work.
        if (filter.step(std::chrono::steady_clock::now()) != Status::OutOfMemory) return 6;
        test::writeFile(dir / "small.txt", "a\na\nb\n");
        LineFilter small(utf8());
        small.open(dir / "small.txt");
        if (small.run() != Status::Finished) return 7;
        return small.takeResult().toString() == "a\r\nb\r\n" ? 0 : 8;
    });
    EXPECT_EQ(code, 0);
}
#endif

#ifndef _WIN32  // the memory as /proc tells it
TEST(LineFilter, TheDefaultBudgetIsHalfThePhysicalMemory) {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    while (meminfo >> key && key != "MemTotal:") meminfo.ignore(1 << 10, '\n');
    ASSERT_TRUE(meminfo >> kib) << "no MemTotal in /proc/meminfo";
    const double half = double(kib) * 1024 / 2;
    // The system reports whole pages on the one side and KiB on the other.
    EXPECT_NEAR(double(defaultMemoryBudget()), half, 4096.0);
}
#endif

#ifdef _WIN32
TEST(LineFilter, TheDefaultThreadsAreEveryCoreAndOneCoreKeepsTheSinglePass) {
    const HANDLE self = GetCurrentProcess();
    DWORD_PTR all = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(self, &all, &system));
    EXPECT_EQ(defaultFilterThreads(),
              std::min<unsigned>(std::popcount(static_cast<std::uint64_t>(all)), 64));
    std::vector<DWORD_PTR> cores;
    for (int c = 0; c < 64 && cores.size() < 2; ++c)
        if (all & (DWORD_PTR(1) << c)) cores.push_back(DWORD_PTR(1) << c);
    DWORD_PTR some = 0;
    for (std::size_t n = 1; n <= cores.size(); ++n) {
        SCOPED_TRACE(std::to_string(n) + " cores");
        some |= cores[n - 1];
        ASSERT_TRUE(SetProcessAffinityMask(self, some));
        EXPECT_EQ(defaultFilterThreads(), n);
    }
    ASSERT_TRUE(SetProcessAffinityMask(self, all));
}
#else
TEST(LineFilter, TheDefaultThreadsAreEveryCoreAndOneCoreKeepsTheSinglePass) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(defaultFilterThreads(), std::min<unsigned>(CPU_COUNT(&all), 64));
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE && cores.size() < 2; ++c)
        if (CPU_ISSET(c, &all)) cores.push_back(c);
    for (std::size_t n = 1; n <= cores.size(); ++n) {
        SCOPED_TRACE(std::to_string(n) + " cores");
        const int code = test::runInChild([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (std::size_t i = 0; i < n; ++i) CPU_SET(cores[i], &some);
            if (::sched_setaffinity(0, sizeof some, &some) != 0) return 2;
            return defaultFilterThreads() == n ? 0 : 1;
        });
        EXPECT_EQ(code, 0);
    }
}
#endif

}  // namespace
}  // namespace dedup
