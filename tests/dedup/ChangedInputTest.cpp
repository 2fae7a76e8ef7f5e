// An input that changes while a run reads it, in every path (the single pass, the workers, both
// past the budget, the line-break working copy): it ends before the size it had when it was
// opened, or its size or time of last write is not the same once it is read, or it is cut on
// the disk meanwhile. Each fails the run as a read error does (the working copy with its own
// outcome), keeps nothing and leaves nothing; a file that stays still reads as always.

#include "ScriptedFiles.h"
#include "TestFiles.h"
#include "dedup/LineBreaks.h"
#include "dedup/LineFilter.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace dedup {
namespace {

using platform::FileOp;
using platform::FileRole;
using Status = LineFilter::Status;

struct Path {
    const char* name;
    unsigned threads;
    bool outOfCore;
    bool unify;
};

enum class Change {
    None,
    EndsEarly,       // reads give nothing past half the size it had when opened
    LastWriteMoves,  // the same size, another time of the last write
    Grows,           // ten bytes more
    CutOnTheDisk,    // the file itself cut to half its size while it is read
};

struct Case {
    Path path;
    Change change;
    const char* name;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.path.name << "_" << c.name;
}

std::vector<Case> allCases() {
    const Path paths[] = {
        {"SinglePass", 1, false, false},         {"Workers", 4, false, false},
        {"SinglePassOutOfCore", 1, true, false}, {"WorkersOutOfCore", 4, true, false},
        {"WorkingCopy", 1, false, true},
    };
    const std::pair<Change, const char*> changes[] = {
        {Change::None, "StaysStill"},
        {Change::EndsEarly, "EndsEarly"},
        {Change::LastWriteMoves, "LastWriteMoves"},
        {Change::Grows, "Grows"},
        {Change::CutOnTheDisk, "CutOnTheDisk"},
    };
    std::vector<Case> cases;
    for (const Path& p : paths)
        for (const auto& [change, name] : changes) cases.push_back({p, change, name});
    return cases;
}

class ChangedInput : public testing::TestWithParam<Case> {};

TEST_P(ChangedInput, FailsTheRunAndKeepsNothing) {
    const Case& c = GetParam();
    test::TempDir dir;
    const std::string input = dir / "input.txt";
    constexpr int kLines = 20000;  // ten bytes each
    test::writeNumberedLines(input, kLines);
    const std::uint64_t size = std::uint64_t(kLines) * 10;
    const std::string folder = dir / "out/";
    ASSERT_TRUE(test::makeFolder(folder));

    // The change comes with a read of the input: the first of the working copy, which reads the
    // whole file at once; the second of the filter's.
    std::atomic<int> reads{0};
    const int at = c.path.unify ? 1 : 2;
    std::unique_ptr<test::ScriptedFiles> files;
    files = std::make_unique<test::ScriptedFiles>([&](FileOp op, FileRole role) {
        if (op != FileOp::Read || role != FileRole::Input || ++reads != at) return;
        switch (c.change) {
            case Change::LastWriteMoves:
                files->changeState(FileRole::Input, 0, 1);
                break;
            case Change::Grows:
                files->changeState(FileRole::Input, 10, 0);
                break;
            case Change::CutOnTheDisk:
                std::filesystem::resize_file(test::nativePath(input), size / 2);
                break;
            case Change::None:
            case Change::EndsEarly:
                break;
        }
    });
    if (c.change == Change::EndsEarly) files->cutAt(FileRole::Input, size / 2);

    Status status;
    {
        LineFilter filter(test::utf8(), 4096, c.path.threads);
        filter.setFiles(*files);
        filter.setMemoryBudget(c.path.outOfCore ? 0 : ~std::uint64_t(0), folder);
        if (c.path.unify) filter.setUnifyLineBreaks(folder);
        filter.open(input);
        status = filter.run();
        if (c.change == Change::None) {
            ASSERT_EQ(status, Status::Finished);
            EXPECT_EQ(filter.keptLines(), std::uint64_t(kLines));
            EXPECT_EQ(filter.result().fileSize(), size + kLines);
        }
    }
    EXPECT_GE(reads.load(), at);
    waitForDroppedRuns();
    if (c.change == Change::None) {
        EXPECT_EQ(test::listFolder(folder), c.path.unify
                                                ? std::vector<std::string>{kWorkingCopyName}
                                                : std::vector<std::string>{});
        return;
    }
    EXPECT_EQ(status, c.path.unify ? Status::UnifyFailed : Status::ReadError);
    // No working copy was made of it, and nothing of the run is left.
    EXPECT_TRUE(test::listFolder(folder).empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, ChangedInput, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<Case>& i) {
                             return std::string(i.param.path.name) + "_" + i.param.name;
                         });

}  // namespace
}  // namespace dedup
