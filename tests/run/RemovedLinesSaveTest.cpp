// The save with "削除した行も保存する" ticked: the number whose two names are both free, both files
// or neither whatever takes a name or fails meanwhile, and the search without the box as it was.
#include "ControllerFixture.h"

namespace run {
namespace {

using platform::FileOp;
using platform::FileRole;

class RemovedLinesSaveTest : public RunControllerTest {
protected:
    void SetUp() override {
        RunControllerTest::SetUp();
        view_.options = {.saveRemoved = true};
    }

    static QString removedName(int n) { return removedLinesFileName(n); }
    static QByteArray removedFile(int n) { return contentsOf(AppFolder() + removedName(n)); }
    static void place(const QString& name, const QByteArray& bytes) {
        QFile file(AppFolder() + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    static constexpr const char* kInput = "b\na\nb\na\nc\n";
};

// A number is free only when both its names are; without the box the removed lines' names do
// not count, as they never did.
TEST_F(RemovedLinesSaveTest, TheSearchTakesTheFirstNumberWhoseTwoNamesAreFree) {
    place(removedName(1), "mine");
    place(u"DataFile2.txt"_s, "other");
    runOn(input(kInput));
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kDone}));
    expectFinished(u"3行"_s);
    EXPECT_EQ(resultFile(3), QByteArray("b\r\na\r\nc\r\n"));
    EXPECT_EQ(removedFile(3), QByteArray("b\r\na\r\n"));
    // One yield for each number tried: 1, 2 and 3.
    EXPECT_EQ(yields_, 2 + 3 + 1);
    EXPECT_EQ(removedFile(1), QByteArray("mine"));
    EXPECT_EQ(resultFile(2), QByteArray("other"));

    dialogs_.setNextAnswer(Answer::Yes);
    controller_.Command4_Click();
    view_.options = {};
    runOn(input(kInput));
    EXPECT_EQ(resultFile(1), QByteArray("b\r\na\r\nc\r\n"));
    dedup::waitForDroppedRuns();
    QStringList expected{u"DataFile1.txt"_s, u"DataFile2.txt"_s, u"DataFile3.txt"_s, removedName(1),
                         removedName(3)};
    expected.sort();
    EXPECT_EQ(programFolder(), expected);
}

struct TakenCase {
    const char* name;
    QString taken;      // the name a file takes
    bool betweenLinks;  // right before the result's link, else in the yield before the write
};

void PrintTo(const TakenCase& c, std::ostream* os) {
    *os << c.name;
}

class TakenNameTest : public RemovedLinesSaveTest,
                      public ::testing::WithParamInterface<TakenCase> {};

// A name that a file takes after the search: both files move to the next number, and the file
// that took the name stays as it is, alone.
TEST_P(TakenNameTest, BothFilesMoveToTheNextNumber) {
    const TakenCase& c = GetParam();
    std::atomic<bool> placed{false};
    dedup::test::ScriptedFiles files([&](FileOp op, FileRole role) {
        if (c.betweenLinks && op == FileOp::Link && role == FileRole::Result &&
            !placed.exchange(true))
            place(c.taken, "taken");
    });
    services_->files = &files;
    // Yields: 1 the read loop, 2 before the result is taken, 3 the try of 1, 4 before the write.
    if (!c.betweenLinks) atYield(4, [&] { place(c.taken, "taken"); });
    runOn(input(kInput));
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kDone}));
    EXPECT_EQ(resultFile(2), QByteArray("b\r\na\r\nc\r\n"));
    EXPECT_EQ(removedFile(2), QByteArray("b\r\na\r\n"));
    EXPECT_EQ(contentsOf(AppFolder() + c.taken), QByteArray("taken"));
    controller_.ResetRun();
    dedup::waitForDroppedRuns();
    QStringList expected{u"DataFile2.txt"_s, removedName(2), c.taken};
    expected.sort();
    EXPECT_EQ(programFolder(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TakenNameTest,
    ::testing::Values(TakenCase{"removedNameBeforeTheWrite", removedLinesFileName(1), false},
                      TakenCase{"resultNameBeforeTheWrite", u"DataFile1.txt"_s, false},
                      // The removed lines had their name already; it goes again.
                      TakenCase{"resultNameBetweenTheLinks", u"DataFile1.txt"_s, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailCase {
    const char* name;
    FileOp op;
    FileRole role;
};

void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedSaveTest : public RemovedLinesSaveTest,
                       public ::testing::WithParamInterface<FailCase> {};

// Whatever fails of the removed lines' file, or of the result's name once theirs is given: the
// save's own messages, and neither file nor any hidden one is left.
TEST_P(FailedSaveTest, ShowsTheSavesMessagesAndLeavesNeitherFile) {
    const FailCase& c = GetParam();
    dedup::test::ScriptedFiles files([&](FileOp op, FileRole role) {
        if (op == c.op && role == c.role) throw platform::FileError("scripted failure", role);
    });
    services_->files = &files;
    runOn(input(kInput));
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kSaveFailed, kAborted}));
    expectIdle();
    dedup::waitForDroppedRuns();
    EXPECT_EQ(programFolder(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedSaveTest,
                         ::testing::Values(FailCase{"made", FileOp::Create, FileRole::Removed},
                                           FailCase{"written", FileOp::Write, FileRole::Removed},
                                           FailCase{"flushed", FileOp::Flush, FileRole::Removed},
                                           FailCase{"itsLink", FileOp::Link, FileRole::Removed},
                                           FailCase{"resultsLink", FileOp::Link, FileRole::Result}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder in the result's place, which the search does not see: the result's link fails after
// the removed lines got their name, which goes again.
TEST_F(RemovedLinesSaveTest, AFolderInTheResultsPlaceLeavesNeitherFile) {
    ASSERT_TRUE(QDir(AppFolder()).mkdir(u"DataFile1.txt"_s));
    runOn(input(kInput));
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kSaveFailed, kAborted}));
    dedup::waitForDroppedRuns();
    EXPECT_EQ(programFolder(), QStringList{u"DataFile1.txt"_s});
}

}  // namespace
}  // namespace run
