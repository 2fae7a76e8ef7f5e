// The filter on several threads against the single pass: the same result bytes, status and
// counts on seeded random inputs, counts that are always those of a prefix of the input, the
// character limit across many chunks, and runs abandoned at random moments.

#include "ScriptedFiles.h"
#include "TestFiles.h"
#include "dedup/LineFilter.h"
#include "dedup/ResultFile.h"
#include "dedup/detail/AssembledResult.h"
#include "platform/TextEncoding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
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
    // A deadline always past: each step shows the run's next state (it waits for it only so long
    // past its deadline: on a loaded machine some show nothing new); a short one: the latest at
    // the deadline, which may be none new.
    for (auto slice : {Clock::duration::zero(), Clock::duration(std::chrono::microseconds(200))}) {
        LineFilter filter(utf8(), 512, 8);
        filter.open(dir / "in.txt");
        std::uint64_t last = 0, steps = 0, withoutProgress = 0;
        Status status;
        while ((status = filter.step(Clock::now() + slice)) == Status::More) {
            ++steps;
            const std::uint64_t read = filter.linesRead();
            ASSERT_GE(read, last);
            withoutProgress += read == last;
            ASSERT_LT(read, expected.size());
            EXPECT_EQ(filter.countedLines(), expected[read].counted) << read;
            EXPECT_EQ(filter.keptLines(), expected[read].kept) << read;
            last = read;
        }
        EXPECT_EQ(status, Status::Finished);
        EXPECT_EQ(filter.linesRead(), expected.size() - 1);
        EXPECT_EQ(filter.countedLines(), expected.back().counted);
        EXPECT_EQ(filter.keptLines(), expected.back().kept);
        // How many steps find nothing new depends on the machine's load; how many states the
        // steps show does not.
        if (slice == Clock::duration::zero()) {
            EXPECT_GT(steps - withoutProgress, 100u);
        }
    }
}

#ifndef _WIN32  // threads and open files as /proc tells them
using Count = std::size_t (*)();

// The count once it is `expected`, or after two seconds: a thread that has released a run's
// memory, or flushed its result, ends a moment after it said so.
std::size_t settled(Count count, std::size_t expected) {
    std::size_t n = count();
    for (int i = 0; i < 2000 && n != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = count();
    }
    return n;
}

// The count once it has stayed the same for 50 ms, after every release handed to the background
// is done (its thread may still be ending).
std::size_t quiet(Count count) {
    waitForDroppedRuns();
    std::size_t n = count();
    for (int same = 0; same < 50;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::size_t now = count();
        same = now == n ? same + 1 : 0;
        n = now;
    }
    return n;
}

#endif

TEST(ParallelFilter, WorkersThatAreHeldHoldNoStepForLong) {
    // Every read of the input waits until the test lets it go, as a busy disk would hold it.
    std::string input;
    for (int i = 0; i < 20000; ++i) input += std::to_string(i % 5000) + "\n";
    test::TempDir dir;
    test::writeFile(dir / "in.txt", input);
    test::Hold hold;
    std::atomic<int> held{0};
    test::ScriptedFiles files([&](platform::FileOp op, platform::FileRole role) {
        if (op != platform::FileOp::Read || role != platform::FileRole::Input) return;
        ++held;
        hold.wait();
    });
    using Clock = std::chrono::steady_clock;
    LineFilter filter(utf8(), 4096, 2);
    filter.setFiles(files);
    filter.open(dir / "in.txt");
    const auto started = Clock::now();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(filter.step(Clock::now() + std::chrono::milliseconds(20)), Status::More);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10)) << "a step waited for a read";
    EXPECT_GT(held, 0);
    EXPECT_EQ(filter.linesRead(), 0u);
    hold.letGo();
    Status status;
    while ((status = filter.step(Clock::now() + std::chrono::milliseconds(20))) == Status::More) {
    }
    EXPECT_EQ(status, Status::Finished);
    EXPECT_EQ(filter.linesRead(), 20000u);
    EXPECT_EQ(filter.keptLines(), 5000u);
}

#ifndef _WIN32  // threads and open files as /proc tells them
TEST(ParallelFilter, AbandonedAtRandomMomentsLeavesNoThreadNorFileBehind) {
    std::mt19937_64 rng(4242);
    std::string input;
    for (int i = 0; i < 200000; ++i) input += "line " + std::to_string(rng() % 50000) + "\n";
    test::TempDir dir;
    test::writeFile(dir / "in.txt", input);
    const test::FilterRun single = filterBytes(input, utf8());
    // One whole run first: a sanitizer's runtime starts a thread of its own with the first ones.
    expectSameRun(filterBytes(input, utf8(), 4096, 3), single);
    const std::size_t threadsBefore = quiet(test::processThreads);
    const std::size_t filesBefore = quiet(test::openFiles);
    using Clock = std::chrono::steady_clock;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const unsigned threads = 2 + static_cast<unsigned>(rng() % 15);
        const std::size_t block = std::size_t(1) << (8 + rng() % 10);
        const int steps = 1 + static_cast<int>(rng() % 12);
        {
            LineFilter filter(utf8(), block, threads);
            filter.open(dir / "in.txt");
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
        // The run's thread, its workers, memory and input are given back by the reaper.
        waitForDroppedRuns();
        EXPECT_EQ(settled(test::processThreads, threadsBefore), threadsBefore);
        EXPECT_EQ(settled(test::openFiles, filesBefore), filesBefore);
    }
    // Nothing of the abandoned runs reaches a new one.
    expectSameRun(filterBytes(input, utf8(), 4096, 8), single);
}
#endif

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

#ifndef _WIN32  // an address space limit in a child process
TEST(ParallelFilter, OutOfMemoryIsAStatusNotACrash) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve far more address space than a limit could allow";
#endif
    test::TempDir dir;
    test::writeNumberedLines(dir / "in.txt", 4000000);
    const int code = test::runInChild([&] {
        LineFilter filter(utf8(), 0, 4);
        filter.open(dir / "in.txt");
        // Room for the workers' stacks and the chunks in flight, far less than 4 million kept
        // lines need.
        if (!test::limitAddressSpace(120 << 20)) return 4;
        if (filter.run() != Status::OutOfMemory) return 5;
        if (filter.step(std::chrono::steady_clock::now()) != Status::OutOfMemory) return 6;
        test::writeFile(dir / "small.txt", repeat("a\nb\na\n", 100000));
        LineFilter small(utf8(), 4096, 4);
        small.open(dir / "small.txt");
        if (small.run() != Status::Finished) return 7;
        return small.takeResult().toString() == "a\r\nb\r\n" ? 0 : 8;
    });
    EXPECT_EQ(code, 0);
}
#endif

// ---- Past the memory budget ----

using Clock = std::chrono::steady_clock;
using Phase = LineFilter::Phase;

struct BudgetRun {
    test::FilterRun run;
    bool outOfCore = false;
    // At the first step out of core: the counts shown then.
    std::uint64_t handOverRead = 0;
    std::uint64_t handOverCounted = 0;
    std::uint64_t handOverKept = 0;
};

// Filters `input` with a memory budget, its temporary files in `dir`, stepping with a deadline
// that has always passed when `smallSteps` (one more chunk of the workers a step).
BudgetRun filterWithBudget(const test::TempDir& dir, const std::string& input, std::uint64_t budget,
                           std::size_t block, unsigned threads, bool smallSteps = false) {
    test::writeFile(dir / "in.txt", input);
    BudgetRun out;
    {
        LineFilter filter(utf8(), block, threads);
        filter.setMemoryBudget(budget, dir.path());
        filter.open(dir / "in.txt");
        Status status;
        do {
            status = filter.step(smallSteps ? Clock::time_point::min() : Clock::time_point::max());
            if (!out.outOfCore && filter.phase() != Phase::InMemory) {
                out.outOfCore = true;
                out.handOverRead = filter.linesRead();
                out.handOverCounted = filter.countedLines();
                out.handOverKept = filter.keptLines();
            }
        } while (status == Status::More);
        out.run.status = status;
        out.run.linesRead = filter.linesRead();
        out.run.countedLines = filter.countedLines();
        out.run.keptLines = filter.keptLines();
        if (status == Status::Finished) {
            const ResultText result = filter.takeResult();
            out.run.resultLines = result.lineCount();
            out.run.fileBytes = result.toString();
        }
    }
    std::filesystem::remove(test::nativePath(dir / "in.txt"));
    return out;
}

// What the kept lines of a finished run need by the budget's measure: their bytes with their
// line breaks, and kBudgetBytesPerKeptLine each.
std::uint64_t memoryNeed(const test::FilterRun& run, std::size_t markSize) {
    return run.fileBytes.size() - markSize + 48 * run.keptLines;
}

TEST(ParallelFilter, PastTheBudgetTheSameAsTheSinglePassWhereverTheHandOverFalls) {
    std::mt19937_64 rng(20241222);
    const unsigned threadCounts[] = {2, 3, 8, 16};
    const char* const marks[] = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
    test::TempDir dir;
    for (int n = 0; n < 12; ++n) {
        const int form = n % 4;
        const bool units = form >= 2;
        const std::u16string text = randomText(rng, 3000 + static_cast<int>(rng() % 6000), units);
        std::string input = marks[form];
        input += !units ? asBytes(text) : form == 2 ? test::utf16le(text) : test::utf16be(text);
        const bool oddFinalByte = units && n % 3 == 0;
        if (oddFinalByte) input += 'z';
        const std::size_t block = std::size_t(1) << (9 + rng() % 6);
        const test::FilterRun inMemory = filterBytes(input, utf8());
        ASSERT_EQ(inMemory.status, Status::Finished);
        const std::uint64_t need = memoryNeed(inMemory, std::strlen(marks[form]));
        // From the first kept line on to the last one, and one that just fits.
        const std::uint64_t budgets[] = {0,        1,        need / 50, need / 7,
                                         need / 3, need / 2, need - 1,  need};
        for (const std::uint64_t budget : budgets) {
            const unsigned threads = threadCounts[rng() % std::size(threadCounts)];
            SCOPED_TRACE("input " + std::to_string(n) + " (" + std::to_string(input.size()) +
                         " bytes), budget " + std::to_string(budget) + " of " +
                         std::to_string(need) + ", read block " + std::to_string(block) +
                         ", threads " + std::to_string(threads));
            const BudgetRun single = filterWithBudget(dir, input, budget, block, 1);
            const BudgetRun run = filterWithBudget(dir, input, budget, block, threads, n % 2);
            EXPECT_EQ(run.outOfCore, budget < need);
            EXPECT_EQ(single.outOfCore, run.outOfCore);
            expectSameRun(run.run, single.run);
            expectSameRun(run.run, inMemory);
            waitForDroppedRuns();
            EXPECT_TRUE(test::listFolder(dir.path()).empty());
        }
    }
}

TEST(ParallelFilter, WithAResultFolderTheResultFileIsWrittenAsTheRunGoesAndSavedByItsName) {
    std::mt19937_64 rng(2212);
    const char* const marks[] = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
    test::TempDir dir;
    for (int form = 0; form < 4; ++form) {
        SCOPED_TRACE("form " + std::to_string(form));
        const bool units = form >= 2;
        const std::u16string text = randomText(rng, 20000, units);
        std::string input = marks[form];
        input += !units ? asBytes(text) : form == 2 ? test::utf16le(text) : test::utf16be(text);
        test::writeFile(dir / "in.txt", input);
        const std::string expected = filterBytes(input, utf8()).fileBytes;
        for (const bool steps : {false, true}) {
            ASSERT_TRUE(test::makeFolder(dir / "out"));
            {
                LineFilter filter(utf8(), 1024, 4);
                filter.setMemoryBudget(~std::uint64_t(0), dir / "out/");
                filter.open(dir / "in.txt");
                Status status;
                while ((status = filter.step(steps ? Clock::time_point::min()
                                                   : Clock::time_point::max())) == Status::More) {
                }
                ASSERT_EQ(status, Status::Finished);
                EXPECT_EQ(filter.phase(), Phase::InMemory);
                const ResultText result = filter.takeResult();
                ASSERT_NE(result.assembled(), nullptr);
                EXPECT_EQ(result.assembled()->bytes(), expected);
                EXPECT_EQ(result.toString(), expected);
                ASSERT_EQ(test::listFolder(dir / "out/").size(), 1u);
                ASSERT_EQ(writeNewFile(dir / "out/DataFile1.txt", result), WriteStatus::Written);
                EXPECT_EQ(test::listFolder(dir / "out/"),
                          std::vector<std::string>{"DataFile1.txt"});
            }
            // On Windows the name of a work file still open goes only when the file closes.
            waitForDroppedRuns();
            EXPECT_EQ(test::readFile(dir / "out/DataFile1.txt"), expected);
            std::filesystem::remove(test::nativePath(dir / "out/DataFile1.txt"));
            ASSERT_TRUE(std::filesystem::remove(test::nativePath(dir / "out")));
        }
    }
}

#ifndef _WIN32  // a folder the user nobody may not write
TEST(ParallelFilter, AResultFileThatCannotBeWrittenLeavesTheResultInMemory) {
    std::mt19937_64 rng(1);
    const std::string input = asBytes(randomText(rng, 20000, false));
    test::TempDir dir;
    test::writeFile(dir / "in.txt", input);
    const std::string folder = test::readOnlyFolderIn(dir, {"in.txt"});
    const std::string expected = filterBytes(input, utf8()).fileBytes;
    const int code = test::runWithoutWriteAccess(folder, [&] {
        LineFilter filter(utf8(), 1024, 4);
        filter.setMemoryBudget(~std::uint64_t(0), folder);
        filter.open(dir / "in.txt");
        if (filter.run() != Status::Finished) return 3;
        const ResultText result = filter.takeResult();
        if (result.assembled()) return 4;
        if (result.toString() != expected) return 5;
        return 0;
    });
    test::expectCleanFailureWithoutWriteAccess(code, folder);
}
#endif

// The 1-based number of the line whose keeping first takes the kept lines past `budget` (bytes,
// LF or CR LF breaks), or 0 when they never pass it.
std::uint64_t lineThatPasses(const std::string& input, std::uint64_t budget) {
    std::set<std::string> seen;
    std::uint64_t need = 0, number = 0;
    for (std::size_t at = 0; at < input.size();) {
        std::size_t lf = input.find('\n', at);
        if (lf == std::string::npos) lf = input.size();
        std::string line = input.substr(at, lf - at);
        if (lf < input.size() && !line.empty() && line.back() == '\r') line.pop_back();
        at = lf + 1;
        ++number;
        if (line.empty() || !seen.insert(line).second) continue;
        need += line.size() + 2 + 48;
        if (need > budget) return number;
    }
    return 0;
}

TEST(ParallelFilter, HandsOverRightAfterTheLineThatPassesTheBudget) {
    std::mt19937_64 rng(1222);
    test::TempDir dir;
    for (int n = 0; n < 6; ++n) {
        const std::string input = "\n\n" + asBytes(randomText(rng, 8000, false));
        const std::vector<PrefixCounts> expected = prefixCounts(input);
        const test::FilterRun inMemory = filterBytes(input, utf8());
        const std::uint64_t need = memoryNeed(inMemory, 0);
        for (int k = 0; k < 6; ++k) {
            const std::uint64_t budget = need * static_cast<std::uint64_t>(rng() % 1000) / 1000;
            const std::uint64_t cut = lineThatPasses(input, budget);
            ASSERT_GT(cut, 0u);
            const unsigned threads = 2 + static_cast<unsigned>(rng() % 15);
            SCOPED_TRACE("input " + std::to_string(n) + ", budget " + std::to_string(budget) +
                         ", passed at line " + std::to_string(cut) + ", threads " +
                         std::to_string(threads));
            const BudgetRun run = filterWithBudget(dir, input, budget, 1024, threads, true);
            ASSERT_TRUE(run.outOfCore);
            EXPECT_EQ(run.handOverRead, cut);
            EXPECT_EQ(run.handOverCounted, expected[cut].counted);
            EXPECT_EQ(run.handOverKept, expected[cut].kept);
            expectSameRun(run.run, inMemory);
        }
    }
}

TEST(ParallelFilter, PastTheBudgetTheFirstNonEmptyLineStaysOnceAtTheStart) {
    // The first non-empty line after chunks of empty lines, its repeats in every chunk after it,
    // on both sides of the hand-over.
    std::string input(3000, '\n');
    input += "first\r\n";
    for (int i = 0; i < 20000; ++i) {
        input += "line " + std::to_string(i % 7001) + (i % 2 ? "\n" : "\r\n");
        if (i % 13 == 0) input += "first\n";
    }
    input += "first";
    const test::FilterRun inMemory = filterBytes(input, utf8());
    test::TempDir dir;
    for (const std::uint64_t budget : {std::uint64_t(1), std::uint64_t(60000)}) {
        for (unsigned threads : {2u, 8u}) {
            SCOPED_TRACE("budget " + std::to_string(budget) + ", threads " +
                         std::to_string(threads));
            const BudgetRun run = filterWithBudget(dir, input, budget, 512, threads);
            ASSERT_TRUE(run.outOfCore);
            ASSERT_EQ(run.run.status, Status::Finished);
            EXPECT_EQ(run.run.fileBytes.substr(0, 7), "first\r\n");
            EXPECT_EQ(run.run.fileBytes.find("first", 1), std::string::npos);
            EXPECT_EQ(run.run.countedLines, run.run.linesRead - 1);
            expectSameRun(run.run, inMemory);
        }
    }
}

TEST(ParallelFilter, PastTheBudgetAbandonedAtRandomMomentsLeavesNothingBehind) {
    std::mt19937_64 rng(777);
    std::string input;
    for (int i = 0; i < 100000; ++i) input += "line " + std::to_string(rng() % 40000) + "\n";
    test::TempDir dir;
    const std::string folder = dir / "out/";
    ASSERT_TRUE(test::makeFolder(folder));
    test::writeFile(dir / "in.txt", input);
    const test::FilterRun inMemory = filterBytes(input, utf8());
    // One whole run first: a sanitizer's runtime starts a thread of its own with the first ones.
    {
        LineFilter filter(utf8(), 4096, 3);
        filter.setMemoryBudget(100000, folder);
        filter.open(dir / "in.txt");
        ASSERT_EQ(filter.run(), Status::Finished);
    }
#ifndef _WIN32  // threads and open files as /proc tells them
    const std::size_t threadsBefore = quiet(test::processThreads);
    const std::size_t filesBefore = quiet(test::openFiles);
#endif
    int atHandOver = 0, pastHandOver = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const unsigned threads = 2 + static_cast<unsigned>(rng() % 15);
        const std::size_t block = std::size_t(1) << (9 + rng() % 8);
        const std::uint64_t budget = 1 + rng() % 1000000;
        // Every fourth round stops at the step that hands over, every fourth after it a random
        // number of steps later, the others after random steps from the start (where they stop
        // depends on the machine's speed).
        const bool stopAtHandOver = round % 4 == 0;
        const bool stopPastHandOver = round % 4 == 2;
        const int steps = 1 + static_cast<int>(rng() % 40);
        {
            LineFilter filter(utf8(), block, threads);
            filter.setMemoryBudget(budget, folder);
            filter.open(dir / "in.txt");
            std::uint64_t last = 0;
            int stepsLeft = steps;
            bool handedOver = false;
            while (stopAtHandOver || (stopPastHandOver && !handedOver) || stepsLeft-- > 0) {
                const auto slice = std::chrono::microseconds(rng() % 300);
                if (filter.step(Clock::now() + slice) != Status::More) break;
                ASSERT_GE(filter.linesRead(), last);
                last = filter.linesRead();
                if (filter.phase() != Phase::InMemory && !handedOver) {
                    handedOver = true;
                    if (stopAtHandOver) {
                        ++atHandOver;
                        break;
                    }
                    if (stopPastHandOver) ++pastHandOver;
                }
            }
            ASSERT_LE(filter.linesRead(), inMemory.linesRead);
            if (rng() % 2) filter.close();
        }
        // The names of the run's files, its memory and its files go in the background.
        waitForDroppedRuns();
        EXPECT_TRUE(test::listFolder(folder).empty());
#ifndef _WIN32
        EXPECT_EQ(settled(test::processThreads, threadsBefore), threadsBefore);
        EXPECT_EQ(settled(test::openFiles, filesBefore), filesBefore);
#endif
    }
    EXPECT_GT(atHandOver, 5);
    EXPECT_GT(pastHandOver, 5);
    // Nothing of the abandoned runs reaches a new one.
    test::TempDir again;
    expectSameRun(filterWithBudget(again, input, 5000, 4096, 8).run, inMemory);
}

#ifndef _WIN32  // a folder the user nobody may not write
TEST(ParallelFilter, PastTheBudgetAReadOnlyFolderIsAFailure) {
    std::mt19937_64 rng(31);
    const std::string input = asBytes(randomText(rng, 20000, false));
    test::TempDir dir;
    test::writeFile(dir / "in.txt", input);
    const std::string folder = test::readOnlyFolderIn(dir, {"in.txt"});
    for (const std::uint64_t budget : {std::uint64_t(0), std::uint64_t(20000)}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        const int code = test::runWithoutWriteAccess(folder, [&] {
            LineFilter filter(utf8(), 1024, 4);
            filter.setMemoryBudget(budget, folder);
            filter.open(dir / "in.txt");
            Status status;
            while ((status = filter.step(Clock::time_point::min())) == Status::More) {
            }
            if (status != Status::SpillFailed) return 3;
            // The workers' lines stay counted up to the hand-over.
            if (budget && filter.linesRead() == 0) return 4;
            if (filter.step(Clock::now()) != Status::SpillFailed) return 5;
            return 0;
        });
        test::expectCleanFailureWithoutWriteAccess(code, folder);
    }
}
#endif

}  // namespace
}  // namespace dedup
