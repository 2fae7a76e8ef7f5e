// Runs past their memory budget: the same result as in memory, on seeded random inputs of every
// kind, whatever the budget and the read block; every step a bounded piece of work; nothing left
// behind after a success, an abort in any phase, a failure or a killed run (but hidden temporary
// files for the next start to remove); a full disk or a read-only folder is a clean failure.

#include "PhaseHold.h"
#include "ScriptedFiles.h"
#include "TestFiles.h"
#include "dedup/LineBreaks.h"
#include "dedup/LineFilter.h"
#include "dedup/ResultFile.h"
#include "dedup/detail/LineStore.h"
#include "dedup/detail/ResultSink.h"
#include "dedup/detail/WorkFiles.h"
#include "dedup/detail/spill/Spill.h"
#include "platform/Files.h"
#include "platform/HiddenNames.h"
#include "platform/TextEncoding.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace dedup {
namespace {

using platform::FileOp;
using platform::FileRole;
using test::FilterRun;
using test::Hold;
using test::listFolder;
using test::PhaseHold;
using test::ScriptedFiles;
using test::TempDir;
using test::utf8;
using test::writeFile;
using Clock = std::chrono::steady_clock;
using Names = std::vector<std::string>;
using Phase = LineFilter::Phase;
using Status = LineFilter::Status;

enum class Form { Bytes, Utf8Mark, Utf16Le, Utf16Be };

// A seeded random text. Lines come from a pool, so most of them repeat lines seen shortly
// before, long before or in the first few hundred lines (so across the head and the later lines,
// within one part and across parts); some are empty, some hold a lone CR or end with one, breaks
// are LF or CR LF. In UTF-16 the lines are units, kana among them, with an odd final byte if
// asked.
struct Recipe {
    const char* name;
    unsigned seed;
    std::size_t lines;
    Form form = Form::Bytes;
    std::size_t pool = 0;        // distinct lines to draw from; 0 for lines / 2
    std::size_t firstEvery = 0;  // every so many lines the first line again
    std::size_t longEvery = 0;   // every so many lines one of a few very long lines
    std::size_t longUnits = 300000;
    bool oddFinalByte = false;
    bool noFinalBreak = false;
};

void PrintTo(const Recipe& r, std::ostream* os) {
    *os << r.name;
}

std::u16string randomLine(std::mt19937_64& rng, std::size_t index) {
    static const char16_t kPieces[] = u"abcxyz XYZ09\t\rあいうえおアイウエオ漢字";
    std::u16string line = u"line " + std::u16string(1, char16_t(u'A' + index % 26));
    const std::size_t n = rng() % 40;
    for (std::size_t i = 0; i < n; ++i) line += kPieces[rng() % (std::size(kPieces) - 1)];
    // The index in decimal keeps pool lines apart.
    for (char c : std::to_string(index)) line += char16_t(c);
    return line;
}

std::string encode(const std::u16string& text, Form form) {
    switch (form) {
        case Form::Utf16Le:
            return test::kUtf16LeMark + test::utf16le(text);
        case Form::Utf16Be:
            return test::kUtf16BeMark + test::utf16be(text);
        case Form::Bytes:
        case Form::Utf8Mark:
            break;
    }
    // Byte text: every unit below 0x100 as one byte, every other as three bytes of UTF-8.
    std::string out = form == Form::Utf8Mark ? test::kUtf8Mark : std::string();
    for (char16_t u : text) {
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

std::string makeInput(const Recipe& r) {
    std::mt19937_64 rng(r.seed);
    const std::size_t poolSize = r.pool ? r.pool : std::max<std::size_t>(1, r.lines / 2);
    std::vector<std::u16string> pool;
    std::vector<std::u16string> longLines;
    for (int i = 0; i < 3; ++i) longLines.push_back(std::u16string(r.longUnits, u'あ' + i) + u"z");
    std::u16string text, first;
    for (std::size_t i = 0; i < r.lines; ++i) {
        std::u16string line;
        const unsigned pick = rng() % 100;
        if (r.firstEvery && i && i % r.firstEvery == 0) {
            line = first;
        } else if (r.longEvery && i % r.longEvery == r.longEvery / 2) {
            line = longLines[rng() % longLines.size()];
        } else if (pick < 4) {
            line = u"";
        } else if (pool.size() < poolSize && (pool.empty() || pick < 45)) {
            pool.push_back(randomLine(rng, pool.size()));
            line = pool.back();
        } else if (pick < 60) {
            line = pool[rng() % std::min<std::size_t>(pool.size(), 300)];  // the early lines
        } else if (pick < 80) {
            line = pool[pool.size() - 1 - rng() % std::min<std::size_t>(pool.size(), 50)];
        } else {
            line = pool[rng() % pool.size()];
        }
        if (i == 0) first = line;
        text += line;
        if (i + 1 < r.lines || !r.noFinalBreak) text += rng() % 3 ? u"\r\n" : u"\n";
    }
    std::string bytes = encode(text, r.form);
    if (r.oddFinalByte) bytes += '\n';
    return bytes;
}

// Every name in the folder but the input's.
Names leftIn(const TempDir& dir) {
    Names names = listFolder(dir.path());
    std::erase(names, "input.txt");
    return names;
}

struct BudgetRun {
    FilterRun run;
    std::vector<Phase> phases;  // in the order seen, each once
    Names leftWithResult;       // in the folder while the result is held
    Names leftAfter;            // once it is gone
};

// Filters the file in `dir` with a budget, the result's files in `dir`, step by step with a
// deadline that has passed (the smallest step) when `smallSteps`.
BudgetRun filterWithBudget(const TempDir& dir, std::uint64_t budget, std::size_t block = 0,
                           bool smallSteps = false,
                           const platform::TextEncoding& encoding = utf8()) {
    BudgetRun out;
    {
        LineFilter filter(encoding, block);
        filter.setMemoryBudget(budget, dir.path());
        filter.open(dir / "input.txt");
        out.phases.push_back(filter.phase());
        Status status;
        do {
            status = filter.step(smallSteps ? Clock::time_point::min() : Clock::time_point::max());
            if (out.phases.empty() || out.phases.back() != filter.phase())
                out.phases.push_back(filter.phase());
        } while (status == Status::More);
        out.run.status = status;
        out.run.linesRead = filter.linesRead();
        out.run.countedLines = filter.countedLines();
        out.run.keptLines = filter.keptLines();
        if (status == Status::Finished) {
            const ResultText result = filter.takeResult();
            out.run.resultLines = result.lineCount();
            out.run.fileBytes = result.toString();
            out.leftWithResult = leftIn(dir);
        }
    }
    waitForDroppedRuns();
    out.leftAfter = leftIn(dir);
    return out;
}

// Past the budget the kept lines are only counted once the run has finished.
void expectSameRun(const FilterRun& got, const FilterRun& want) {
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.linesRead, want.linesRead);
    EXPECT_EQ(got.countedLines, want.countedLines);
    if (want.status == Status::Finished) {
        EXPECT_EQ(got.keptLines, want.keptLines);
    }
    EXPECT_EQ(got.resultLines, want.resultLines);
    EXPECT_EQ(got.fileBytes.size(), want.fileBytes.size());
    EXPECT_TRUE(got.fileBytes == want.fileBytes);
}

const Recipe kRecipes[] = {
    {.name = "RepeatsEverywhere", .seed = 1, .lines = 40000},
    {.name = "FewDistinct", .seed = 2, .lines = 40000, .pool = 50},
    {.name = "AllDistinct", .seed = 3, .lines = 20000, .pool = 20000},
    {.name = "FirstLineEverywhere", .seed = 4, .lines = 30000, .firstEvery = 3},
    {.name = "VeryLongLines", .seed = 5, .lines = 3000, .longEvery = 200},
    {.name = "NoFinalBreak", .seed = 6, .lines = 20000, .noFinalBreak = true},
    {.name = "Utf8Mark", .seed = 7, .lines = 30000, .form = Form::Utf8Mark},
    {.name = "Utf16Le", .seed = 8, .lines = 30000, .form = Form::Utf16Le},
    {.name = "Utf16Be", .seed = 9, .lines = 30000, .form = Form::Utf16Be},
    {.name = "Utf16LeOddFinalByte",
     .seed = 10,
     .lines = 20000,
     .form = Form::Utf16Le,
     .oddFinalByte = true},
    {.name = "Utf16BeLongLinesNoFinalBreak",
     .seed = 11,
     .lines = 2000,
     .form = Form::Utf16Be,
     .longEvery = 150,
     .longUnits = 200000,
     .noFinalBreak = true},
};

class SpillRecipes : public testing::TestWithParam<Recipe> {};

TEST_P(SpillRecipes, SameResultAsInMemoryWhateverTheBudget) {
    const std::string input = makeInput(GetParam());
    const FilterRun inMemory = test::filterBytes(input, utf8());
    ASSERT_EQ(inMemory.status, Status::Finished);
    TempDir dir;
    writeFile(dir / "input.txt", input);
    struct Setting {
        std::uint64_t budget;
        std::size_t block;
    };
    // From a spill after the first lines to one late in the input, with a read block that cuts
    // through lines and units.
    for (const Setting s : {Setting{0, 0}, Setting{20000, 4097}, Setting{300000, 0},
                            Setting{input.size() / 4, 65537}}) {
        SCOPED_TRACE("budget " + std::to_string(s.budget) + ", read block " +
                     std::to_string(s.block));
        const BudgetRun run = filterWithBudget(dir, s.budget, s.block);
        expectSameRun(run.run, inMemory);
        // What the kept lines need in memory, by the budget's measure.
        const std::uint64_t need = inMemory.fileBytes.size() + 48 * inMemory.keptLines;
        if (need > 2 * s.budget) {
            EXPECT_NE(run.phases.back(), Phase::InMemory);
            // While the result is held it is the one hidden temporary file.
            ASSERT_EQ(run.leftWithResult.size(), 1u);
            EXPECT_TRUE(platform::isHiddenFileName(run.leftWithResult[0]));
        }
        EXPECT_TRUE(run.leftAfter.empty());
    }
    // A budget the run fits in keeps it in memory.
    const BudgetRun fits = filterWithBudget(dir, std::uint64_t(1) << 40);
    EXPECT_EQ(fits.phases, std::vector<Phase>{Phase::InMemory});
    expectSameRun(fits.run, inMemory);
}

INSTANTIATE_TEST_SUITE_P(Inputs, SpillRecipes, testing::ValuesIn(kRecipes),
                         [](const testing::TestParamInfo<Recipe>& i) { return i.param.name; });

TEST(Spill, TheWorkingCopyOfTheLineBreakOptionGivesTheSameResult) {
    // Lone CRs become line breaks of their own in the working copy.
    for (const Form form : {Form::Bytes, Form::Utf16Le}) {
        SCOPED_TRACE(static_cast<int>(form));
        const std::string copy =
            unifyLineBreaksText(makeInput({.name = "", .seed = 12, .lines = 30000, .form = form}));
        const FilterRun inMemory = test::filterBytes(copy, utf8());
        TempDir dir;
        writeFile(dir / "input.txt", copy);
        const BudgetRun run = filterWithBudget(dir, 10000);
        expectSameRun(run.run, inMemory);
        EXPECT_TRUE(run.leftAfter.empty());
    }
}

struct OutcomeCase {
    const char* name;
    std::string input;
    Status status;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.name;
}

std::string manyLines(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "line " + std::to_string(i % (n / 2)) + "\n";
    return s;
}

class SpillOutcomes : public testing::TestWithParam<OutcomeCase> {};

// The outcomes that end a run without a result are the same past the budget, with nothing left.
TEST_P(SpillOutcomes, SameOutcomeAndNothingLeft) {
    const OutcomeCase& c = GetParam();
    const FilterRun inMemory = test::filterBytes(c.input, utf8());
    ASSERT_EQ(inMemory.status, c.status);
    TempDir dir;
    writeFile(dir / "input.txt", c.input);
    for (bool smallSteps : {false, true}) {
        const BudgetRun run = filterWithBudget(dir, 0, 0, smallSteps);
        expectSameRun(run.run, inMemory);
        EXPECT_TRUE(run.leftAfter.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpillOutcomes,
    testing::Values(OutcomeCase{"OnlyEmptyLines", std::string(100000, '\n'), Status::NoKeptLine},
                    OutcomeCase{
                        "LineOfExactlyTheLimit",
                        manyLines(50000) + std::string(kMaxLineChars, 'x') + "\n" + manyLines(1000),
                        Status::Finished},
                    OutcomeCase{"LineOverTheLimitAfterTheSpill",
                                manyLines(50000) + std::string(kMaxLineChars + 1, 'x') + "\nmore\n",
                                Status::LineTooLong}),
    [](const testing::TestParamInfo<OutcomeCase>& i) { return i.param.name; });

TEST(Spill, GoesThroughEveryPhaseInSmallSteps) {
    TempDir dir;
    writeFile(dir / "input.txt", makeInput({.name = "", .seed = 13, .lines = 20000}));
    const BudgetRun run = filterWithBudget(dir, 0, 4096, true);
    EXPECT_EQ(run.phases,
              (std::vector<Phase>{Phase::InMemory, Phase::Spilling, Phase::Deduplicating,
                                  Phase::Assembling, Phase::Flushing}));
    EXPECT_EQ(run.run.status, Status::Finished);
}

TEST(Spill, EveryStepPastTheBudgetIsASmallPieceOfWork) {
    const std::string input = makeInput({.name = "", .seed = 14, .lines = 60000});
    TempDir dir;
    writeFile(dir / "input.txt", input);
    LineFilter filter(utf8());
    filter.setMemoryBudget(0, dir.path());
    filter.open(dir / "input.txt");
    // Each step with a deadline already passed: the phases after the input take many steps, so
    // none of them works through a whole phase at once.
    std::size_t steps = 0, afterInput = 0;
    Status status;
    while ((status = filter.step(Clock::now())) == Status::More) {
        ++steps;
        if (filter.phase() == Phase::Deduplicating || filter.phase() == Phase::Assembling)
            ++afterInput;
        ASSERT_LT(steps, 1000000u);
    }
    EXPECT_EQ(status, Status::Finished);
    EXPECT_GT(afterInput, 10u);
}

// An abort is the caller stopping and dropping the filter: in every phase that leaves no file and
// no open descriptor behind, and the drop waits for nothing, not even for a run held by the disk.
TEST(Spill, AbortInEveryPhaseLeavesNothing) {
    TempDir dir;
    writeFile(dir / "input.txt", makeInput({.name = "", .seed = 15, .lines = 20000}));
    for (const Phase stopAt :
         {Phase::Spilling, Phase::Deduplicating, Phase::Assembling, Phase::Flushing}) {
        SCOPED_TRACE(static_cast<int>(stopAt));
#ifndef _WIN32
        const std::size_t descriptors = test::openFiles();
#endif
        bool reached = false;
        Hold hold;
        std::mutex mutex;
        PhaseHold phaseHold{stopAt};
        ScriptedFiles files([&](FileOp op, FileRole role) {
            std::unique_lock lock(mutex);
            if (!phaseHold.at(op, role)) return;
            lock.unlock();
            hold.wait();
        });
        auto filter = std::make_unique<LineFilter>(utf8(), 4096);
        filter->setMemoryBudget(0, dir.path());
        filter->setFiles(files);
        filter->open(dir / "input.txt");
        while (filter->step(Clock::time_point::min()) == Status::More) {
            if (filter->phase() != stopAt) continue;
            reached = true;
            // The result file is being written from the start of the spill on; the parts have no
            // names.
            if (test::namesOfOpenFilesGoAtOnce()) {
                EXPECT_EQ(leftIn(dir).size(), 1u);
            }
            break;
        }
        const auto dropped = Clock::now();
        filter.reset();
        EXPECT_LT(Clock::now() - dropped, std::chrono::seconds(10)) << "the drop waited";
        EXPECT_TRUE(reached);
        // The names go without the run, while its thread is still held; the thread and the files
        // are given back once the disk lets it go.
        if (test::namesOfOpenFilesGoAtOnce()) {
            EXPECT_TRUE(test::eventually([&] { return leftIn(dir).empty(); })) << leftIn(dir)[0];
        }
        hold.letGo();
        waitForDroppedRuns();
        EXPECT_TRUE(leftIn(dir).empty()) << leftIn(dir)[0];
#ifndef _WIN32
        EXPECT_EQ(test::openFiles(), descriptors);
#endif
    }
}

#ifdef _WIN32
// A run killed in any phase leaves only hidden temporary files, which the next start removes: its
// unnamed work files go with the process.
TEST(Spill, AKilledRunLeavesOnlyTemporaryFilesForTheNextStart) {
    TempDir dir;
    writeFile(dir / "input.txt", makeInput({.name = "", .seed = 16, .lines = 20000}));
    for (const Phase killAt :
         {Phase::Spilling, Phase::Deduplicating, Phase::Assembling, Phase::Flushing}) {
        SCOPED_TRACE(static_cast<int>(killAt));
        test::Child child(LAPIMERVAN_KILLED_RUN, {dir / "input.txt", dir.path(),
                                                  std::to_string(static_cast<int>(killAt))});
        ASSERT_TRUE(child.started());
        char c = 0;
        const bool inPhase = child.readByte(c) && c == 'k';
        child.kill();
        ASSERT_TRUE(inPhase);
        // The result being written, under its hidden name; none of the parts.
        const Names left = leftIn(dir);
        EXPECT_EQ(left.size(), 1u);
        for (const std::string& name : left) EXPECT_TRUE(platform::isHiddenFileName(name)) << name;
        removeLeftoverTemporaryFiles(dir.path());
        EXPECT_TRUE(leftIn(dir).empty());
    }
}
#else
// A run killed in any phase leaves only hidden temporary files, which the next start removes.
TEST(Spill, AKilledRunLeavesOnlyTemporaryFilesForTheNextStart) {
    TempDir dir;
    writeFile(dir / "input.txt", makeInput({.name = "", .seed = 16, .lines = 20000}));
    for (const Phase killAt :
         {Phase::Spilling, Phase::Deduplicating, Phase::Assembling, Phase::Flushing}) {
        SCOPED_TRACE(static_cast<int>(killAt));
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        waitForDroppedRuns();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            std::mutex mutex;
            PhaseHold phaseHold{killAt};
            // The run stops for good at the phase's first file operation.
            ScriptedFiles files([&](FileOp op, FileRole role) {
                std::unique_lock lock(mutex);
                if (!phaseHold.at(op, role)) return;
                lock.unlock();
                for (;;) ::pause();
            });
            LineFilter filter(utf8(), 4096);
            filter.setMemoryBudget(0, dir.path());
            filter.setFiles(files);
            filter.open(dir / "input.txt");
            while (filter.step(Clock::time_point::min()) == Status::More) {
                if (filter.phase() != killAt) continue;
                const char c = 'k';
                if (::write(ready[1], &c, 1) != 1) ::_exit(3);
                for (;;) ::pause();
            }
            ::_exit(4);
        }
        ::close(ready[1]);
        char c = 0;
        const bool inPhase = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(inPhase);
        const Names left = leftIn(dir);
        for (const std::string& name : left) EXPECT_TRUE(platform::isHiddenFileName(name)) << name;
        removeLeftoverTemporaryFiles(dir.path());
        EXPECT_TRUE(leftIn(dir).empty());
    }
}
#endif

#ifndef _WIN32  // a file size limit in a child process
// A file size limit stops a write part way, as a full disk does: the run fails and nothing of it
// is left, whether the limit is met by the first temporary files or only by the result.
TEST(Spill, FullDiskIsAFailureWithNothingLeft) {
    const std::string input = makeInput({.name = "", .seed = 17, .lines = 60000});
    const FilterRun inMemory = test::filterBytes(input, utf8());
    TempDir dir;
    writeFile(dir / "input.txt", input);
    for (const rlim_t limit : {rlim_t(16384), rlim_t(inMemory.fileBytes.size() - 1000)}) {
        SCOPED_TRACE(limit);
        const int code = test::runInChild([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit rl{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return 2;
            // The read block is far below the limit; the input is read, not written.
            LineFilter filter(utf8(), 4096);
            filter.setMemoryBudget(0, dir.path());
            filter.open(dir / "input.txt");
            if (filter.run() != Status::SpillFailed) return 4;
            // Nothing left at once, not only once the process has ended.
            if (!leftIn(dir).empty()) return 5;
            if (filter.step(Clock::now()) != Status::SpillFailed) return 6;
            return 0;
        });
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(leftIn(dir).empty());
    }
}
#endif

#ifndef _WIN32  // a folder the user nobody may not write
TEST(Spill, ReadOnlyFolderIsAFailureWithNothingLeft) {
    TempDir dir;
    writeFile(dir / "input.txt", makeInput({.name = "", .seed = 18, .lines = 20000}));
    const std::string folder = test::readOnlyFolderIn(dir, {"input.txt"});
    const int code = test::runWithoutWriteAccess(folder, [&] {
        LineFilter filter(utf8());
        filter.setMemoryBudget(0, folder);
        filter.open(dir / "input.txt");
        return filter.run() == Status::SpillFailed ? 0 : 1;
    });
    test::expectCleanFailureWithoutWriteAccess(code, folder);
}
#endif

TEST(Spill, ASavedResultIsOnlyGivenItsName) {
    const std::string input = makeInput({.name = "", .seed = 19, .lines = 20000});
    const FilterRun inMemory = test::filterBytes(input, utf8());
    TempDir dir, elsewhere;
    writeFile(dir / "input.txt", input);
    LineFilter filter(utf8());
    filter.setMemoryBudget(0, dir.path());
    filter.open(dir / "input.txt");
    ASSERT_EQ(filter.run(), Status::Finished);
    const ResultText result = filter.takeResult();
    ASSERT_NE(result.assembled(), nullptr);
    const Names temporary = leftIn(dir);
    ASSERT_EQ(temporary.size(), 1u);
    const auto before = test::fileIdentity(dir / temporary[0]);
    ASSERT_TRUE(before);
#ifdef _WIN32
    // Hidden while it has its temporary name, and no more once it has its own.
    const auto attributes = [&](const std::string& name) {
        return GetFileAttributesW(test::nativePath(dir / name).c_str());
    };
    EXPECT_TRUE(attributes(temporary[0]) & FILE_ATTRIBUTE_HIDDEN);
#endif

    EXPECT_EQ(writeResultFile(dir.path(), 1, result), 1u);
    EXPECT_EQ(test::fileIdentity(dir / "DataFile1.txt"), before);  // the same file, not a copy
#ifdef _WIN32
    EXPECT_FALSE(attributes("DataFile1.txt") & FILE_ATTRIBUTE_HIDDEN);
#endif
    EXPECT_EQ(leftIn(dir), Names{"DataFile1.txt"});
    EXPECT_TRUE(test::readFile(dir / "DataFile1.txt") == inMemory.fileBytes);
    // The result is still there to read, and a second save or one into another folder writes it.
    EXPECT_TRUE(result.toString() == inMemory.fileBytes);
    EXPECT_EQ(writeResultFile(dir.path(), 2, result), 2u);
    EXPECT_EQ(writeNewFile(elsewhere / "out.txt", result), WriteStatus::Written);
    EXPECT_TRUE(test::readFile(dir / "DataFile2.txt") == inMemory.fileBytes);
    EXPECT_TRUE(test::readFile(elsewhere / "out.txt") == inMemory.fileBytes);
}

TEST(Spill, NewFileBesideTheAssembledResultIsGivenItsName) {
    TempDir dir;
    writeFile(dir / "input.txt", manyLines(40000));
    LineFilter filter(utf8());
    filter.setMemoryBudget(0, dir.path());
    filter.open(dir / "input.txt");
    ASSERT_EQ(filter.run(), Status::Finished);
    const ResultText result = filter.takeResult();
    writeFile(dir / "taken.txt", "someone else's");
    EXPECT_EQ(writeNewFile(dir / "taken.txt", result), WriteStatus::Exists);
    EXPECT_EQ(test::readFile(dir / "taken.txt"), "someone else's");
    EXPECT_EQ(writeNewFile(dir / "out.txt", result), WriteStatus::Written);
    EXPECT_EQ(leftIn(dir), (Names{"out.txt", "taken.txt"}));
    EXPECT_EQ(test::readFile(dir / "out.txt")->size(), result.fileSize());
}

// Seeded lines "line N", N below `pool`, with N % `padEvery` x's after it when given; and the
// result they give, CR LF after each distinct one.
struct NumberedLines {
    std::vector<std::string> lines;
    std::size_t distinct = 0;
    std::string expected;
};
NumberedLines numberedLines(unsigned seed, std::size_t count, std::uint64_t pool,
                            std::uint64_t padEvery = 0) {
    NumberedLines out;
    std::mt19937_64 rng(seed);
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t n = rng() % pool;
        std::string line = "line " + std::to_string(n);
        if (padEvery) line += std::string(n % padEvery, 'x');
        if (seen.insert(line).second) out.expected += line + "\r\n";
        out.lines.push_back(std::move(line));
    }
    out.distinct = seen.size();
    return out;
}

// While `hold` holds the run, steps end at their deadlines and the run goes no further; once it
// lets go, the run ends with the exact result.
void expectStepsEndWhileHeld(LineFilter& filter, Hold& hold, const char* held,
                             const NumberedLines& want) {
    const auto step = [&] { return filter.step(Clock::now() + std::chrono::milliseconds(20)); };
    const auto started = Clock::now();
    const Phase phase = filter.phase();
    const std::uint64_t read = filter.linesRead();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(step(), Status::More);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10)) << "a step waited for " << held;
    EXPECT_EQ(filter.phase(), phase);
    EXPECT_EQ(filter.linesRead(), read);
    hold.letGo();
    Status status;
    while ((status = step()) == Status::More) {
    }
    ASSERT_EQ(status, Status::Finished);
    EXPECT_EQ(filter.keptLines(), want.distinct);
    EXPECT_TRUE(filter.takeResult().toString() == want.expected);
}

// The lines in a file "input.txt" in `dir`.
void writeLines(const TempDir& dir, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    writeFile(dir / "input.txt", text);
}

TEST(Spill, AWriteThatTheDiskHoldsHoldsNoStep) {
    // Every write of the parts waits until the test lets it go, as on a disk that takes data too
    // slowly; the run fills what may be on its way to the disk and then waits for it.
    Hold hold;
    std::atomic<int> heldWrites{0};
    ScriptedFiles files([&](FileOp op, FileRole role) {
        if (op != FileOp::Write || role != FileRole::Part) return;
        ++heldWrites;
        hold.wait();
    });
    const NumberedLines want = numberedLines(5, 60000, 20000);
    TempDir dir;
    writeLines(dir, want.lines);
    LineFilter filter(utf8(), 4096);
    filter.setMemoryBudget(std::uint64_t(64) << 10, dir.path());
    filter.setFiles(files);
    filter.open(dir / "input.txt");
    while (heldWrites == 0)
        ASSERT_EQ(filter.step(Clock::now() + std::chrono::milliseconds(20)), Status::More);
    // Once the run can hand over no more, no state moves.
    for (std::uint64_t before = ~std::uint64_t(0); before != filter.linesRead();) {
        before = filter.linesRead();
        ASSERT_EQ(filter.step(Clock::now() + std::chrono::milliseconds(100)), Status::More);
    }
    EXPECT_EQ(filter.phase(), Phase::Spilling);
    expectStepsEndWhileHeld(filter, hold, "a write", want);
}

#ifndef _WIN32  // a pipe in a folder
TEST(Spill, AReadThatIsHeldHoldsNoStep) {
    // The input comes through a pipe whose writer stops halfway, as a disk busy with the run's
    // own files would hold a read.
    Hold hold;
    const auto [lines, distinct, expected] = numberedLines(7, 40000, 15000);
    std::string first, second;
    for (std::size_t i = 0; i < lines.size(); ++i) (i < 20000 ? first : second) += lines[i] + "\n";
    TempDir dir;
    const std::string input = dir / "input";
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
    std::jthread writer([&] {
        const int fd = ::open(input.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        const auto put = [fd](const std::string& text) {
            for (std::size_t at = 0; at < text.size();) {
                const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
                if (n <= 0) return;
                at += std::size_t(n);
            }
        };
        put(first);
        hold.wait();
        put(second);
        ::close(fd);
    });
    LineFilter filter(utf8(), 4096);
    filter.setMemoryBudget(0, dir.path());
    filter.open(input);
    const auto step = [&] { return filter.step(Clock::now() + std::chrono::milliseconds(20)); };
    while (filter.linesRead() < 20000) ASSERT_EQ(step(), Status::More);
    EXPECT_EQ(filter.phase(), Phase::Spilling);
    const auto started = Clock::now();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(step(), Status::More);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10)) << "a step waited for a read";
    EXPECT_EQ(filter.linesRead(), 20000u);
    hold.letGo();
    Status status;
    while ((status = step()) == Status::More) {
    }
    ASSERT_EQ(status, Status::Finished);
    EXPECT_EQ(filter.linesRead(), 40000u);
    EXPECT_TRUE(filter.takeResult().toString() == expected);
}
#endif

TEST(Spill, APhaseThatIsHeldHoldsNoStep) {
    // The first read of a part is held, as a read from a busy disk would hold it.
    Hold hold;
    std::atomic<bool> reading{false};
    ScriptedFiles files([&](FileOp op, FileRole role) {
        if (op != FileOp::Read || role != FileRole::Part || reading.exchange(true)) return;
        hold.wait();
    });
    const NumberedLines want = numberedLines(6, 20000, 8000);
    TempDir dir;
    writeLines(dir, want.lines);
    LineFilter filter(utf8(), 4096);
    filter.setMemoryBudget(std::uint64_t(64) << 10, dir.path());
    filter.setFiles(files);
    filter.open(dir / "input.txt");
    while (!reading || filter.phase() != Phase::Deduplicating)
        ASSERT_EQ(filter.step(Clock::now() + std::chrono::milliseconds(20)), Status::More);
    expectStepsEndWhileHeld(filter, hold, "a phase", want);
}

// Every file operation of a run happens on the run's own threads: the caller's thread only
// waits for the run's states, so no slow disk can hold it. Parts too large for the budget, so
// that levels of parts are written, read and closed too.
TEST(Spill, TheCallerMakesNoFileOperationOfTheRun) {
    const NumberedLines want = numberedLines(21, 60000, 30000, 40);
    TempDir dir;
    writeLines(dir, want.lines);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> onCaller{0}, operations{0};
    ScriptedFiles files([&](FileOp, FileRole) {
        ++operations;
        if (std::this_thread::get_id() == caller) ++onCaller;
    });
    LineFilter filter(utf8(), 4096);
    filter.setMemoryBudget(0, dir.path());
    filter.setFiles(files);
    filter.open(dir / "input.txt");
    const int opening = onCaller;  // opening the input is the caller's
    Status status;
    while ((status = filter.step(Clock::time_point::min())) == Status::More) {
    }
    ASSERT_EQ(status, Status::Finished);
    EXPECT_EQ(onCaller, opening);
    EXPECT_GT(operations, 100);
    EXPECT_TRUE(filter.takeResult().toString() == want.expected);
}

// The out-of-core machinery on its own, where the size of the input is unknown: the parts are
// planned for the head alone, turn out far too large and are split, again and again.
TEST(Spill, PartsThatDoNotFitAreSplitAsOftenAsNeeded) {
    std::mt19937_64 rng(20);
    std::vector<std::string> lines;
    for (int i = 0; i < 60000; ++i) {
        const std::uint64_t n = rng() % 30000;
        lines.push_back("line " + std::to_string(n) + std::string(n % 50, 'x'));
    }
    // Three lines far longer than a part may hold, each twice.
    for (int i = 0; i < 6; ++i)
        lines.insert(lines.begin() + 1000 + 9000 * i, std::string(200000, char('a' + i % 3)));
    TempDir dir;
    detail::LineStore store;
    std::unordered_set<std::string> seen;
    std::string expected;
    const std::size_t headLines = 200;
    for (std::size_t i = 0; i < headLines; ++i) {
        const std::string_view line = lines[i];
        store.insertBatch(&line, 1);
    }
    for (const std::string& line : lines)
        if (seen.insert(line).second) expected += line + "\r\n";
    // The result file holds the head already when the run goes out of core.
    const std::stop_source stop;
    detail::WriteBehind writes(std::size_t(1) << 20, stop.get_token());
    detail::ResultSink sink(platform::systemFiles(), dir.path(), platform::HiddenNames::make(),
                            TextForm::Bytes);
    detail::ResultBytes head = store.take();
    for (const detail::Chunk& c : head.chunks) sink.write({c.block.data(), c.used});
    detail::spill::Spill spill({.files = &platform::systemFiles(),
                                .folder = dir.path(),
                                .budget = 0,
                                .rules = {},
                                .inputLeft = 0,
                                .removed = nullptr,
                                .writes = &writes,
                                .stop = stop.get_token()},
                               std::move(head), {});
    for (std::size_t i = headLines; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        spill.add(&line, &line, 1, false);
    }
    spill.finish(sink, [] {});
    EXPECT_EQ(spill.keptLines(), seen.size());
    EXPECT_EQ(spill.plan().inputParts, 1u);
    EXPECT_GT(spill.plan().splits, 1u);
    EXPECT_GE(spill.plan().deepest, 2u);
    EXPECT_GE(spill.plan().unbounded, 1u);
    const auto result = sink.finish(spill.keptLines());
    EXPECT_EQ(result->lines(), seen.size());
    EXPECT_TRUE(result->bytes() == expected);
}

#ifndef _WIN32  // a pipe in a folder
TEST(Spill, InputOfUnknownSizeGivesTheSameResult) {
    // Read from a pipe: the filter cannot plan the parts from the input's size.
    const std::string input = makeInput({.name = "", .seed = 21, .lines = 60000});
    const FilterRun inMemory = test::filterBytes(input, utf8());
    TempDir dir;
    const std::string fifo = dir / "input.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        for (std::size_t at = 0; at < input.size();) {
            const ssize_t n =
                ::write(fd, input.data() + at, std::min<std::size_t>(65536, input.size() - at));
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    const BudgetRun run = filterWithBudget(dir, 0);
    writer.join();
    expectSameRun(run.run, inMemory);
    EXPECT_TRUE(run.leftAfter.empty());
}
#endif

}  // namespace
}  // namespace dedup
