// The filter on several threads against the single pass: the same result bytes, status and
// counts on seeded random inputs, counts that are always those of a prefix of the input, the
// character limit across many chunks, and runs abandoned at random moments.

#include "dedup/LineFilter.h"

#include "TestFiles.h"
#include "platform/TextEncoding.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace dedup {
namespace {

using Status = LineFilter::Status;
using test::filterBytes;
using test::utf8;

// Random text of `lines` lines: a pool of lines that repeat, empty lines, CR LF and LF breaks, a
// lone CR now and then, and sometimes a line long enough to cross many chunks.
std::u16string randomText(std::mt19937_64& rng, int lines, bool units) {
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    const std::u16string alphabet = units ? u"ab\r\u0A0D\u0D0A\u3042\xD83D\xDE0A" : u"abc\r";
    std::vector<std::u16string> pool;
    std::u16string text;
    const int repeatPercent = static_cast<int>(pick(90));
    for (int i = 0; i < lines; ++i) {
        std::u16string line;
        const std::size_t roll = pick(1000);
        if (roll < 60) {
            // empty
        } else if (!pool.empty() && static_cast<int>(pick(100)) < repeatPercent) {
            line = pool[pick(pool.size())];
        } else {
            const std::size_t length = roll < 62 ? 2000 + pick(30000) : pick(12);
            for (std::size_t k = 0; k < length; ++k) line += alphabet[pick(alphabet.size())];
            pool.push_back(line);
        }
        text += line;
        if (i + 1 == lines && pick(2)) break;
        text += pick(2) ? u"\r\n" : u"\n";
    }
    return text;
}

std::string asBytes(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out += static_cast<char>(c);
    return out;
}

void expectSameRun(const test::FilterRun& run, const test::FilterRun& single) {
    EXPECT_EQ(run.status, single.status);
    EXPECT_EQ(run.linesRead, single.linesRead);
    EXPECT_EQ(run.countedLines, single.countedLines);
    EXPECT_EQ(run.keptLines, single.keptLines);
    EXPECT_EQ(run.resultLines, single.resultLines);
    EXPECT_TRUE(run.fileBytes == single.fileBytes);
}

TEST(ParallelFilter, SameAsTheSinglePassOnSeededRandomInputs) {
    std::mt19937_64 rng(20240612);
    const unsigned threadCounts[] = {1, 2, 3, 8, 16};
    const std::size_t blocks[] = {2, 7, 64, 1000, 4096, std::size_t(1) << 16, 0};
    const char* const marks[] = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
    for (int n = 0; n < 30; ++n) {
        const int form = n % 4;
        const bool units = form >= 2;
        const std::u16string text = randomText(rng, 200 + static_cast<int>(rng() % 20000), units);
        std::string input = marks[form];
        input += !units ? asBytes(text) : form == 2 ? test::utf16le(text) : test::utf16be(text);
        if (units && rng() % 3 == 0) input += 'z';  // an odd final byte
        const unsigned threads = threadCounts[n % std::size(threadCounts)];
        const std::size_t block = std::max(blocks[rng() % std::size(blocks)], input.size() / 3000);
        SCOPED_TRACE("input " + std::to_string(n) + " (" + std::to_string(input.size()) +
                     " bytes), read block " + std::to_string(block) + ", threads " +
                     std::to_string(threads));
        const test::FilterRun single = filterBytes(input, utf8());
        expectSameRun(filterBytes(input, utf8(), block, threads), single);
    }
}

TEST(ParallelFilter, RepeatsOfTheFirstNonEmptyLineInEveryChunk) {
    // Empty lines fill the first chunks, so the first non-empty line stands in a later one, and
    // its repeats come back in every chunk after it, once as the last line without a break.
    for (int empties : {0, 1, 3000}) {
        std::string input(empties, '\n');
        input += "first\r\n";
        std::set<std::string> distinct{"first"};
        for (int i = 0; i < 20000; ++i) {
            const std::string line = "line " + std::to_string(i % 7001);
            distinct.insert(line);
            input += line + (i % 2 ? "\n" : "\r\n");
            if (i % 13 == 0) input += "first\n";
            if (i % 101 == 0) input += "\n";
        }
        input += "first";
        for (unsigned threads : {2u, 8u}) {
            SCOPED_TRACE(std::to_string(empties) + " empty lines first, threads " +
                         std::to_string(threads));
            const test::FilterRun run = filterBytes(input, utf8(), 64, threads);
            ASSERT_EQ(run.status, Status::Finished);
            EXPECT_EQ(run.fileBytes.substr(0, 7), "first\r\n");
            EXPECT_EQ(run.fileBytes.find("first", 1), std::string::npos);
            EXPECT_EQ(run.keptLines, distinct.size());
            EXPECT_EQ(run.countedLines, run.linesRead - 1);
            expectSameRun(run, filterBytes(input, utf8()));
        }
    }
}

// The counts after the first `lines` lines of `input` (bytes, LF or CR LF breaks), as the single
// pass would show them at that point.
struct PrefixCounts {
    std::uint64_t counted = 0;
    std::uint64_t kept = 0;
};

std::vector<PrefixCounts> prefixCounts(const std::string& input) {
    std::vector<PrefixCounts> out{{}};
    std::set<std::string> seen;
    bool nonEmpty = false;
    std::size_t at = 0;
    while (at < input.size()) {
        std::size_t lf = input.find('\n', at);
        if (lf == std::string::npos) lf = input.size();
        std::string line = input.substr(at, lf - at);
        if (lf < input.size() && !line.empty() && line.back() == '\r') line.pop_back();
        at = lf + 1;
        PrefixCounts c = out.back();
        if (line.empty() || nonEmpty) ++c.counted;
        if (!line.empty()) {
            nonEmpty = true;
            if (seen.insert(line).second) ++c.kept;
        }
        out.push_back(c);
    }
    return out;
}

TEST(ParallelFilter, EveryStepShowsTheExactCountsOfAPrefix) {
    std::mt19937_64 rng(77);
    const std::string input = "\n\n" + asBytes(randomText(rng, 30000, false));
    const std::vector<PrefixCounts> expected = prefixCounts(input);
    test::TempDir dir;
    test::writeFile(dir / "in.txt", input);
    using Clock = std::chrono::steady_clock;
    // A deadline always past: each step shows one more chunk; a short one: several at a time.
    for (auto slice : {Clock::duration::zero(), Clock::duration(std::chrono::microseconds(200))}) {
        LineFilter filter(utf8(), 512, 8);
        ASSERT_TRUE(filter.open(dir / "in.txt"));
        std::uint64_t last = 0, steps = 0;
        Status status;
        while ((status = filter.step(Clock::now() + slice)) == Status::More) {
            ++steps;
            const std::uint64_t read = filter.linesRead();
            ASSERT_GT(read, last);
            ASSERT_LT(read, expected.size());
            EXPECT_EQ(filter.countedLines(), expected[read].counted) << read;
            EXPECT_EQ(filter.keptLines(), expected[read].kept) << read;
            last = read;
        }
        EXPECT_EQ(status, Status::Finished);
        EXPECT_EQ(filter.linesRead(), expected.size() - 1);
        EXPECT_EQ(filter.countedLines(), expected.back().counted);
        EXPECT_EQ(filter.keptLines(), expected.back().kept);
        if (slice == Clock::duration::zero()) {
            EXPECT_GT(steps, 100u);
        }
    }
}

std::size_t entriesIn(const char* folder) {
    std::size_t n = 0;
    if (DIR* d = ::opendir(folder)) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

TEST(ParallelFilter, AbandonedAtRandomMomentsLeavesNoThreadNorFileBehind) {
    std::mt19937_64 rng(4242);
    std::string input;
    for (int i = 0; i < 200000; ++i) input += "line " + std::to_string(rng() % 50000) + "\n";
    test::TempDir dir;
    test::writeFile(dir / "in.txt", input);
    const test::FilterRun single = filterBytes(input, utf8());
    // One whole run first: a sanitizer's runtime starts a thread of its own with the first ones.
    expectSameRun(filterBytes(input, utf8(), 4096, 3), single);
    const std::size_t threadsBefore = entriesIn("/proc/self/task");
    const std::size_t filesBefore = entriesIn("/proc/self/fd");
    using Clock = std::chrono::steady_clock;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const unsigned threads = 2 + static_cast<unsigned>(rng() % 15);
        const std::size_t block = std::size_t(1) << (8 + rng() % 10);
        const int steps = 1 + static_cast<int>(rng() % 12);
        {
            LineFilter filter(utf8(), block, threads);
            ASSERT_TRUE(filter.open(dir / "in.txt"));
            std::uint64_t last = 0;
            for (int s = 0; s < steps; ++s) {
                const auto slice = std::chrono::microseconds(rng() % 300);
                if (filter.step(Clock::now() + slice) != Status::More) break;
                ASSERT_GE(filter.linesRead(), last);
                last = filter.linesRead();
            }
            ASSERT_LE(filter.linesRead(), single.linesRead);
            if (rng() % 2) filter.close();
        }
        EXPECT_EQ(entriesIn("/proc/self/task"), threadsBefore);
        EXPECT_EQ(entriesIn("/proc/self/fd"), filesBefore);
    }
    // Nothing of the abandoned runs reaches a new one.
    expectSameRun(filterBytes(input, utf8(), 4096, 8), single);
}

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(ParallelFilter, TheCharacterLimitAcrossManyChunks) {
    struct Case {
        const char* name;
        std::string mark;
        std::string character;
        std::string (*text)(std::u16string_view);
    };
    const Case cases[] = {
        {"Utf8", "", "\xE3\x81\x82",
         [](std::u16string_view t) {
             std::string s;
             for (char16_t c : t) s += static_cast<char>(c);
             return s;
         }},
        {"Utf16LeSurrogatePair", test::kUtf16LeMark, test::utf16le(u"😀"), test::utf16le},
    };
    std::string before, after;
    for (int i = 0; i < 5000; ++i) before += "before " + std::to_string(i % 3000) + "\n";
    for (int i = 0; i < 5000; ++i) after += "after " + std::to_string(i) + "\n";
    const std::u16string before16(before.begin(), before.end());
    const std::u16string after16(after.begin(), after.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string longest = repeat(c.character, kMaxLineChars);
        const std::string ok =
            c.mark + c.text(before16) + longest + c.text(u"\r\n") + c.text(after16) + longest;
        const std::string over =
            c.mark + c.text(before16) + longest + c.character + c.text(u"\n") + c.text(after16);
        for (const std::string* input : {&ok, &over}) {
            const test::FilterRun single = filterBytes(*input, utf8());
            const test::FilterRun run = filterBytes(*input, utf8(), std::size_t(1) << 16, 4);
            expectSameRun(run, single);
            EXPECT_EQ(run.status, input == &ok ? Status::Finished : Status::LineTooLong);
            if (input == &over) {
                // The lines after the long one are never counted.
                EXPECT_EQ(run.linesRead, 5001u);
                EXPECT_EQ(run.keptLines, 3000u);
            }
        }
    }
}

TEST(ParallelFilter, OutOfMemoryIsAStatusNotACrash) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve far more address space than a limit could allow";
#endif
    test::TempDir dir;
    std::string input;
    for (int i = 0; i < 4000000; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "%09d\n", i);
        input += line;
    }
    test::writeFile(dir / "in.txt", input);
    input.clear();
    input.shrink_to_fit();
    const int code = test::runInChild([&] {
        LineFilter filter(utf8(), 0, 4);
        if (!filter.open(dir / "in.txt")) return 2;
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        if (pages == 0) return 3;
        // Room for the workers' stacks and the chunks in flight, far less than 4 million kept
        // lines need.
        const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (120 << 20);
        const rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_AS, &rl) != 0) return 4;
        if (filter.run() != Status::OutOfMemory) return 5;
        if (filter.step(std::chrono::steady_clock::now()) != Status::OutOfMemory) return 6;
        test::writeFile(dir / "small.txt", repeat("a\nb\na\n", 100000));
        LineFilter small(utf8(), 4096, 4);
        if (!small.open(dir / "small.txt") || small.run() != Status::Finished) return 7;
        return small.takeResult().toString() == "a\r\nb\r\n" ? 0 : 8;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace dedup
