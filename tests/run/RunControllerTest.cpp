// The run controller without any window: the button sets and the colour rule, whole runs with
// their messages, flags raised at each yield, the exit protocol.
#include "ControllerFixture.h"
#include "dedup/ScriptedFiles.h"
#include "dedup/TestFiles.h"
#include "run/AppFolder.h"
#include "run/ButtonSet.h"
#include "run/Dialogs.h"
#include "run/Messages.h"
#include "run/RunController.h"
#include "run/RunFlags.h"
#include "run/RunView.h"
#include "run/Services.h"
#include "support/ResultFiles.h"
#include "support/ShownTexts.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace run {
namespace {

// The button sets and the colour rule.

TEST(ButtonSetTest, FaceColourOfAnEnabledAndADisabledButton) {
    EXPECT_EQ(faceColourFor(true), (FaceColour{0xC0, 0xFF, 0xC0}));
    EXPECT_EQ(faceColourFor(false), (FaceColour{0xE0, 0xE0, 0xE0}));
}

struct ButtonSetCase {
    const char* name;
    ButtonSet table;
    void (RunController::*procedure)();
    ButtonSet expected;  // open, abort, reset, option
};

// Every table case prints as its name.
template <typename Case>
requires requires(const Case& c) {
    c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ButtonSetProcedureTest : public RunControllerTest,
                               public ::testing::WithParamInterface<ButtonSetCase> {};

TEST_P(ButtonSetProcedureTest, SetsTheFourControlsThenPaintsTheButtons) {
    const ButtonSetCase& c = GetParam();
    EXPECT_EQ(c.table, c.expected);
    // From every other state.
    for (int from = 0; from < 16; ++from) {
        SCOPED_TRACE(from);
        view_.set = {bool(from & 1), bool(from & 2), bool(from & 4), bool(from & 8)};
        view_.faces = {FaceColour{1, 2, 3}, FaceColour{1, 2, 3}, FaceColour{1, 2, 3}};
        (controller_.*c.procedure)();
        EXPECT_EQ(view_.set, c.expected);
        expectFaces();
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, ButtonSetProcedureTest,
                         ::testing::Values(ButtonSetCase{"ShowBusyButtons",
                                                         kBusyButtons,
                                                         &RunController::ShowBusyButtons,
                                                         {false, true, false, false}},
                                           ButtonSetCase{"ShowDoneButtons",
                                                         kDoneButtons,
                                                         &RunController::ShowDoneButtons,
                                                         {false, false, true, true}},
                                           ButtonSetCase{"ResetRun",
                                                         kIdleButtons,
                                                         &RunController::ResetRun,
                                                         {true, false, false, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunControllerTest, PaintButtonsColoursEachButtonByItsEnabledStateOnly) {
    for (int state = 0; state < 16; ++state) {
        SCOPED_TRACE(state);
        const ButtonSet set{bool(state & 1), bool(state & 2), bool(state & 4), bool(state & 8)};
        view_.set = set;
        controller_.PaintButtons();
        EXPECT_EQ(view_.set, set);  // nothing enabled or disabled
        EXPECT_EQ(view_.face(Button::Open), set.open ? kPaleGreen : kLightGrey);
        EXPECT_EQ(view_.face(Button::Abort), set.abort ? kPaleGreen : kLightGrey);
        EXPECT_EQ(view_.face(Button::Reset), set.reset ? kPaleGreen : kLightGrey);
    }
}

TEST_F(RunControllerTest, ResetRunClearsTheResultTheLabelTheBarAndTwoFlagsOnly) {
    runOn(input("x\ny\n"));
    expectFinished(u"2行"_s);
    runFlags().AbortRequested = 1;
    runFlags().Busy = 1;
    runFlags().Quitting = 1;
    runFlags().SkipExitConfirm = 1;
    runFlags().MainReady = 1;
    controller_.ResetRun();
    EXPECT_EQ(runFlags().Quitting, 1);
    EXPECT_EQ(runFlags().SkipExitConfirm, 1);
    EXPECT_EQ(runFlags().MainReady, 1);
    expectIdle();
    EXPECT_EQ(resultFile(1), QByteArray("x\r\ny\r\n"));  // the file stays
}

// Whole runs.

TEST_F(RunControllerTest, ASuccessfulRunShowsTheCountsSavesAndReportsCompleted) {
    services_->yieldInterval = 0ms;
    // The count shown at each yield of the filter.
    QStringList counts;
    onEveryYield([&] {
        if (!runFlags().Busy || controller_.ResultReady) return;
        if (counts.isEmpty() || counts.last() != view_.status()) counts.append(view_.status());
        // While filtering only the abort button is enabled.
        EXPECT_EQ(view_.set, (ButtonSet{false, true, false, false}));
    });
    atYieldWhen([this] { return saving(); },
                [&] {
                    EXPECT_EQ(view_.set, (ButtonSet{false, true, false, false}));
                });
    runOn(input("b\n\na\nb\nA\na \n"));
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kDone}));
    expectFinished(u"4行"_s);
    EXPECT_EQ(view_.progressMaximum, 100);
    ASSERT_FALSE(counts.isEmpty());
    for (qsizetype i = 1; i < counts.size(); ++i)
        EXPECT_LT(counts[i - 1].toInt(), counts[i].toInt());
    EXPECT_EQ(counts.last(), u"6"_s);
    EXPECT_EQ(view_.statusTexts.last(2), (QStringList{u"6"_s, u"4行"_s}));
    EXPECT_EQ(controller_.ResultText().toString(), "b\r\na\r\nA\r\na \r\n");
    EXPECT_EQ(resultFile(1), QByteArray("b\r\na\r\nA\r\na \r\n"));
    EXPECT_EQ(resultFiles(), QStringList{u"DataFile1.txt"_s});
    EXPECT_TRUE(ends_.empty());
}

// A program folder of Japanese names, 228 characters long with its final separator (the longest
// the start-up lets through), and a Japanese input file: the run, its working copy and its save
// work there as anywhere. On Windows the names pass Win32's 259-character limit with the hidden
// work files' names.
TEST_F(RunControllerTest, ARunAndASaveInALongFolderOfJapaneseNames) {
    QString folder = QDir::cleanPath(appFolder_.path());
    const QString part = u"重複チェックの結果フォルダ"_s;
    while (folder.size() + 1 + part.size() + 1 <= 228) folder += u'/' + part;
    const int rest = 228 - int(folder.size()) - 2;
    if (rest > 0) folder += u'/' + QString(rest, u'結');
    ASSERT_TRUE(QDir().mkpath(folder));
    services_->appFolder = withFinalSeparator(QDir::toNativeSeparators(folder));
    ASSERT_EQ(AppFolder().size(), 228) << AppFolder().toStdString();
    view_.ticked = true;
    runOn(input("りんご\rみかん\nりんご\r\n", u"入力ファイル.txt"_s));
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kDone}));
    EXPECT_EQ(resultFile(1), QByteArray("りんご\r\nみかん\r\n"));
    EXPECT_EQ(resultFiles(), QStringList{u"DataFile1.txt"_s});
    EXPECT_EQ(programFolder(), (QStringList{u"DataFile1.txt"_s, u"LfCrReplace.txt"_s}));
}

// A file large enough for the filter's workers (where the machine has more than one core): the
// counts shown at the yields only grow and end at the whole, the result is the same, and an abort
// in a yield ends the run there.
TEST_F(RunControllerTest, ALargeFileShowsGrowingCountsAndAnAbortEndsItsRun) {
    QByteArray bytes, expected;
    constexpr int kLines = 4000000, kDistinct = 1000000;
    for (int i = 0; i < kLines; ++i) {
        const QByteArray line = "line " + QByteArray::number(i % kDistinct);
        bytes += line + '\n';
        if (i < kDistinct) expected += line + "\r\n";
    }
    const QString path = input(bytes, u"large.txt"_s);
    bytes.clear();
    services_->yieldInterval = 0ms;
    QStringList counts;
    onEveryYield([&] {
        if (!runFlags().Busy || controller_.ResultReady) return;
        if (counts.isEmpty() || counts.last() != view_.status()) counts.append(view_.status());
    });
    runOn(path);
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kDone}));
    expectFinished(u"1000000行"_s);
    ASSERT_GT(counts.size(), 2);
    for (qsizetype i = 1; i < counts.size(); ++i)
        EXPECT_LT(counts[i - 1].toInt(), counts[i].toInt());
    EXPECT_EQ(counts.last(), QString::number(kLines));
    EXPECT_TRUE(resultFile(1) == expected);

    dialogs_.setNextAnswer(Answer::Yes);
    controller_.Command4_Click();
    dialogs_.clearShown();
    QString countAtAbort;
    const int first = yields_;
    // The first yield that shows lines read, however long a loaded machine takes to show any.
    atYieldWhen([&] { return yields_ > first && view_.status().toInt() > 0; },
                [&] {
                    countAtAbort = view_.status();
                    controller_.Command3_Click();
                });
    runOn(path);
    EXPECT_GT(countAtAbort.toInt(), 0);
    EXPECT_LT(countAtAbort.toInt(), kLines);
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kAborted}));
    expectIdle();
    EXPECT_EQ(resultFiles(), QStringList{u"DataFile1.txt"_s});
}

TEST_F(RunControllerTest, FileOpenAloneLeavesTheResultReadyWithAbortOffAndResetOn) {
    dialogs_.setNextFileName(input("a\na\nb\n"));
    controller_.FileOpen();
    EXPECT_EQ(dialogs_.shown(), QStringList{kFilter});
    EXPECT_EQ(view_.set, (ButtonSet{false, false, true, false}));
    expectFaces();
    EXPECT_EQ(view_.status(), u"2行"_s);
    EXPECT_EQ(view_.progress, 100);
    EXPECT_EQ(controller_.ResultReady, 1);
    EXPECT_EQ(controller_.ResultSaved, 0);
    EXPECT_EQ(runFlags().Busy, 0);
    EXPECT_TRUE(resultFiles().isEmpty());
}

TEST_F(RunControllerTest, SaveSequenceOnEntryTurnsOnlyAbortOnAndResetOff) {
    dialogs_.setNextFileName(input("a\n"));
    controller_.FileOpen();
    view_.set = {true, false, true, true};
    atYieldWhen([this] { return saving(); },
                [&] {
                    EXPECT_EQ(view_.set, (ButtonSet{true, true, false, true}));
                });
    controller_.SaveSequence();
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kDone}));
    expectFinished(u"1行"_s);
}

TEST_F(RunControllerTest, SuccessiveRunsWriteTheNextFreeNumbers) {
    QFile(AppFolder() + u"DataFile2.txt"_s).open(QIODevice::WriteOnly);
    runOn(input("one\none\n", u"first.txt"_s));
    dialogs_.setNextAnswer(Answer::Yes);
    controller_.Command4_Click();
    runOn(input("two\n\nthree", u"second.txt"_s));
    expectFinished(u"2行"_s);
    EXPECT_EQ(resultFile(1), QByteArray("one\r\n"));
    EXPECT_EQ(resultFile(3), QByteArray("two\r\nthree\r\n"));
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kDone, kResetQuestion, kFilter, kDone}));
}

struct OptionCase {
    const char* name;
    bool ticked;
    QByteArray result;
};

class LineBreakOptionControllerTest : public RunControllerTest,
                                      public ::testing::WithParamInterface<OptionCase> {};

TEST_P(LineBreakOptionControllerTest, ReadsTheWorkingCopyOnlyWhenTicked) {
    const OptionCase& c = GetParam();
    view_.ticked = c.ticked;
    runOn(input("a\rb\ra\rc"));
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kDone}));
    EXPECT_EQ(resultFile(1), c.result);
    EXPECT_EQ(QFile::exists(AppFolder() + u"LfCrReplace.txt"_s), c.ticked);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineBreakOptionControllerTest,
                         ::testing::Values(OptionCase{"ticked", true, "a\r\nb\r\nc\r\n"},
                                           OptionCase{"notTicked", false, "a\rb\ra\rc\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The four options below the designed controls: read once as a run starts, kept with the run.

TEST_F(RunControllerTest, TheOptionsAreReadOnceAsTheRunStartsAndStayWithItUntilTheReset) {
    const RunOptions atStart{.ignoreCase = true, .saveRemoved = true};
    const RunOptions later{.ignoreWidth = true, .trim = true};
    view_.options = atStart;
    // A cancelled dialog starts no run and reads nothing.
    runOn(QString());
    EXPECT_EQ(view_.optionReads, 0);

    // At every yield of the run, the read loop's and the save's, changed in the first.
    struct Seen {
        int reads;
        RunOptions options;
    };
    std::vector<Seen> seen;
    onEveryYield([&] { seen.push_back({view_.optionReads, controller_.runOptions()}); });
    atYield(1, [&] { view_.options = later; });
    takeResultNumbers(2);
    runOn(input("a\nb\na\n"));
    expectFinished(u"2行"_s);
    ASSERT_GE(seen.size(), 5u);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.reads, 1);
        EXPECT_EQ(s.options, atStart);
    }
    EXPECT_EQ(controller_.runOptions(), atStart);

    // The reset drops them with the run; the next run reads them anew.
    dialogs_.setNextAnswer(Answer::Yes);
    controller_.Command4_Click();
    EXPECT_EQ(controller_.runOptions(), RunOptions{});
    runOn(input("c\n", u"next.txt"_s));
    EXPECT_EQ(view_.optionReads, 2);
    EXPECT_EQ(controller_.runOptions(), later);

    // A run that fails drops them as it goes back to idle.
    controller_.ResetRun();
    runOn(inputs_.filePath(u"missing.txt"_s));
    EXPECT_EQ(view_.optionReads, 3);
    expectIdle();
    EXPECT_EQ(controller_.runOptions(), RunOptions{});
}

// A file chosen outside the dialog (the command line's, a dropped one): the open button's path
// without the dialog.

struct ChosenFileCase {
    const char* name;
    bool ticked;
    QByteArray bytes;  // the file's contents; kNoFile: a missing file, kFolder: a folder
    QStringList shown;
    QByteArray result;  // DataFile1.txt; empty: no result file
};

const QByteArray kNoFile = "<missing>";
const QByteArray kFolder = "<folder>";

class ChosenFileTest : public RunControllerTest,
                       public ::testing::WithParamInterface<ChosenFileCase> {};

TEST_P(ChosenFileTest, RunsTheOpenButtonsPathWithoutTheDialog) {
    const ChosenFileCase& c = GetParam();
    view_.ticked = c.ticked;
    QString path;
    if (c.bytes == kNoFile)
        path = inputs_.filePath(u"missing.txt"_s);
    else if (c.bytes == kFolder)
        path = inputs_.path();
    else if (!c.bytes.isNull())
        path = input(c.bytes);
    controller_.OpenFile(path);
    EXPECT_EQ(dialogs_.shown(), c.shown);
    if (c.result.isEmpty()) {
        expectIdle();
        EXPECT_TRUE(resultFiles().isEmpty());
    } else {
        EXPECT_EQ(resultFile(1), c.result);
        EXPECT_EQ(resultFiles(), QStringList{u"DataFile1.txt"_s});
        EXPECT_EQ(view_.set, (ButtonSet{false, false, true, true}));
        expectFaces();
        EXPECT_EQ(runFlags().Busy, 0);
        EXPECT_EQ(controller_.ResultSaved, 1);
    }
    EXPECT_TRUE(ends_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChosenFileTest,
    ::testing::Values(
        ChosenFileCase{"aFile", false, "b\n\na\nb\nA\na \n", {kDone}, "b\r\na\r\nA\r\na \r\n"},
        ChosenFileCase{"optionTicked", true, "a\rb\ra\rc", {kDone}, "a\r\nb\r\nc\r\n"},
        ChosenFileCase{"optionNotTicked", false, "a\rb\ra\rc", {kDone}, "a\rb\ra\rc\r\n"},
        ChosenFileCase{"zeroBytes", false, "", {}, {}},
        ChosenFileCase{"onlyEmptyLines", false, "\n\n", {kOpenFailed}, {}},
        ChosenFileCase{"missing", false, kNoFile, {kOpenFailed}, {}},
        ChosenFileCase{"aFolder", false, kFolder, {kOpenFailed}, {}},
        // Only the dialog can be cancelled: an empty path from outside is a failure.
        ChosenFileCase{"emptyPath", false, QByteArray(), {kOpenFailed}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunControllerTest, IsIdleOnlyWithNothingRunningAndNoResultWaiting) {
    EXPECT_TRUE(controller_.isIdle());
    std::vector<bool> idleAtYields;
    onEveryYield([&] { idleAtYields.push_back(controller_.isIdle()); });
    controller_.OpenFile(input("a\n"));
    ASSERT_FALSE(idleAtYields.empty());
    EXPECT_EQ(idleAtYields, std::vector<bool>(idleAtYields.size(), false));  // filtering, saving
    EXPECT_FALSE(controller_.isIdle());  // finished: the result waits for the reset
    controller_.ResetRun();
    EXPECT_TRUE(controller_.isIdle());
    runFlags().Quitting = 1;
    EXPECT_FALSE(controller_.isIdle());
}

// Runs that end before a result is saved: back to idle, with their messages in this order.
struct EndCase {
    const char* name;
    bool chooseFile;
    QByteArray bytes;
    bool ticked;
    bool missingFolder;    // the program folder does not exist
    bool folderHoldsName;  // a folder named DataFile1.txt stands in the program folder
    QStringList shownAfterFilter;
};

class EndBeforeSaveTest : public RunControllerTest,
                          public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndBeforeSaveTest, ReturnsToIdleWithItsMessages) {
    const EndCase& c = GetParam();
    if (c.missingFolder)
        services_->appFolder = withFinalSeparator(appFolder_.filePath(u"no-such-folder"_s));
    if (c.folderHoldsName) {
        ASSERT_TRUE(QDir(AppFolder()).mkdir(u"DataFile1.txt"_s));
    }
    view_.ticked = c.ticked;
    if (c.chooseFile)
        dialogs_.setNextFileName(c.bytes.isNull() ? inputs_.filePath(u"missing.txt"_s)
                                                  : input(c.bytes));
    controller_.Command1_Click();
    EXPECT_EQ(dialogs_.shown(), QStringList{kFilter} + c.shownAfterFilter);
    expectIdle();
    EXPECT_TRUE(resultFiles().isEmpty());
    EXPECT_TRUE(ends_.empty());
    EXPECT_EQ(runFlags().SkipExitConfirm, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndBeforeSaveTest,
    ::testing::Values(
        EndCase{"cancelled", false, {}, false, false, false, {}},
        EndCase{"zeroBytes", true, QByteArray(""), false, false, false, {}},
        EndCase{"zeroBytesTicked", true, QByteArray(""), true, false, false, {}},
        EndCase{"missingFile", true, {}, false, false, false, {kOpenFailed}},
        EndCase{"onlyEmptyLines", true, "\n\r\n\n", false, false, false, {kOpenFailed}},
        EndCase{"tooLongLine",
                true,
                QByteArray(5000001, 'x') + "\nok\n",
                false,
                false,
                false,
                {kTooLong}},
        EndCase{
            "unificationFails", true, "a\rb\n", true, true, false, {kUnifyFailed, kReplaceFailed}},
        EndCase{"saveFails", true, "a\nb\n", false, false, true, {kSaveFailed, kAborted}}),
    [](const auto& info) { return std::string(info.param.name); });

// A flag raised in one of the run's yields, as a nested abort click or a close that went ahead
// (in the program that close has ended the process inside the yield; here the loop resumes and
// must still neither write nor speak).
enum class Raised { Abort, Quitting };

struct YieldCase {
    const char* name;
    int yield;  // see RunControllerTest::SetUp
    Raised flag;
    int taken = 0;  // result numbers taken beforehand
    QByteArray bytes = "a\nb\n";
    bool ticked = false;
    bool missingFolder = false;
    // Outcome
    QStringList shownAfterFilter = {};
    bool written = false;
    bool unloads = false;  // the program's own unload: SkipExitConfirm, both windows, the end
};

class FlagAtYieldTest : public RunControllerTest,
                        public ::testing::WithParamInterface<YieldCase> {};

TEST_P(FlagAtYieldTest, StopsOrGoesOnAsTheFlagAndThePlaceSay) {
    const YieldCase& c = GetParam();
    takeResultNumbers(c.taken);
    view_.ticked = c.ticked;
    if (c.missingFolder)
        services_->appFolder = withFinalSeparator(appFolder_.filePath(u"no-such-folder"_s));
    atYield(c.yield, [&] {
        if (c.flag == Raised::Abort)
            controller_.Command3_Click();
        else
            runFlags().Quitting = 1;
    });
    runOn(input(c.bytes));
    EXPECT_GE(yields_, c.yield);

    EXPECT_EQ(dialogs_.shown(), QStringList{kFilter} + c.shownAfterFilter);
    EXPECT_EQ(resultFiles().size(), c.taken + (c.written ? 1 : 0));
    if (c.written) {
        EXPECT_EQ(resultFile(c.taken + 1), QByteArray("a\r\nb\r\n"));
        expectFinished(u"2行"_s);
        EXPECT_EQ(runFlags().AbortRequested, c.flag == Raised::Abort ? 1 : 0);
    } else {
        EXPECT_EQ(view_.set, kIdleButtons);
        EXPECT_EQ(controller_.ResultReady, 0);
        EXPECT_TRUE(controller_.ResultText().empty());
        EXPECT_EQ(runFlags().Busy, 0);
    }
    EXPECT_EQ(runFlags().SkipExitConfirm, c.unloads ? 1 : 0);
    EXPECT_EQ(view_.unloaded,
              (c.unloads ? QStringList{u"frmLogo"_s, u"frmInfo"_s} : QStringList()));
    EXPECT_EQ(ends_, (c.unloads ? std::vector<int>{0} : std::vector<int>{}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlagAtYieldTest,
    ::testing::Values(
        YieldCase{.name = "abortInTheReadLoop",
                  .yield = 1,
                  .flag = Raised::Abort,
                  .shownAfterFilter = {kAborted}},
        YieldCase{.name = "tooLongWinsOverAbort",
                  .yield = 1,
                  .flag = Raised::Abort,
                  .bytes = QByteArray(5000001, 'x') + "\nmore\n",
                  .shownAfterFilter = {kTooLong}},
        YieldCase{.name = "abortAfterTheWholeInputWasRead",
                  .yield = 2,
                  .flag = Raised::Abort,
                  .shownAfterFilter = {kAborted}},
        YieldCase{.name = "abortDuringTheNameSearch",
                  .yield = 4,
                  .flag = Raised::Abort,
                  .taken = 3,
                  .shownAfterFilter = {kAborted}},
        // Raised in the yield of the try that finds the free number: nothing is written, and
        // it is an abort, not a failed save.
        YieldCase{.name = "abortAtTheFreeNumber",
                  .yield = 3,
                  .flag = Raised::Abort,
                  .shownAfterFilter = {kAborted}},
        // The flags are not tested after the search: the file is written, and the raised flag
        // stays until the next reset or run.
        YieldCase{.name = "abortJustBeforeTheWrite",
                  .yield = 4,
                  .flag = Raised::Abort,
                  .shownAfterFilter = {kDone},
                  .written = true},
        YieldCase{
            .name = "quittingInTheReadLoop", .yield = 1, .flag = Raised::Quitting, .unloads = true},
        YieldCase{.name = "quittingAfterTheWholeInputWasRead",
                  .yield = 2,
                  .flag = Raised::Quitting,
                  .unloads = true},
        YieldCase{.name = "quittingInTheLineBreakUnification",
                  .yield = 1,
                  .flag = Raised::Quitting,
                  .ticked = true,
                  .unloads = true},
        YieldCase{.name = "quittingWhenTheUnificationFails",
                  .yield = 1,
                  .flag = Raised::Quitting,
                  .ticked = true,
                  .missingFolder = true,
                  .unloads = true},
        YieldCase{.name = "quittingDuringTheNameSearch",
                  .yield = 4,
                  .flag = Raised::Quitting,
                  .taken = 3},
        YieldCase{.name = "quittingAtTheFreeNumber", .yield = 3, .flag = Raised::Quitting},
        // A close that went ahead in the last yield writes nothing.
        YieldCase{.name = "quittingJustBeforeTheWrite", .yield = 4, .flag = Raised::Quitting}),
    [](const auto& info) { return std::string(info.param.name); });

// An abort while the working copy is written acts in the next yield, as in every other phase,
// while the copy's writes are still held: "中止されました。", and the old working copy stays
// exactly as it was, or absent when there was none; the dropped copy leaves nothing of its own.
TEST_F(RunControllerTest, AnAbortDuringTheWorkingCopyActsAtOnceAndKeepsTheOldCopy) {
    const QString copy = AppFolder() + u"LfCrReplace.txt"_s;
    const QString path = input("a\rb\rc\r");
    for (const bool oldCopy : {true, false}) {
        SCOPED_TRACE(oldCopy);
        QFile::remove(copy);
        if (oldCopy) {
            QFile file(copy);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("old\r\n");
        }
        dialogs_.clearShown();
        yields_ = 0;
        actions_.clear();
        HeldWorkingCopy held;
        services_->files = &held.files;
        services_->yieldInterval = 20ms;
        view_.ticked = true;
        atYield(1, [&] { controller_.Command3_Click(); });
        runOn(path);
        EXPECT_TRUE(held.hold.holding()) << "the abort waited for the copy";
        EXPECT_EQ(yields_, 1);
        EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kAborted}));
        expectIdle();
        held.hold.letGo();
        dedup::waitForDroppedRuns();
        EXPECT_EQ(contentsOf(copy), oldCopy ? QByteArray("old\r\n") : QByteArray());
        EXPECT_EQ(programFolder(), oldCopy ? QStringList{u"LfCrReplace.txt"_s} : QStringList());
    }
}

// A close that goes ahead while the working copy is written abandons it at once (a large file
// would otherwise hold the closing for as long as its copy takes); an abort still takes effect
// in the read loop, as tested above.
#ifndef _WIN32
// Something planted in the working copy's place: a pipe (whose opening would wait for a writer
// forever) is replaced without being opened and the run completes; a folder fails the run with the
// open failure's message and stays as it is.
TEST_F(RunControllerTest, APipeInTheWorkingCopysPlaceIsReplacedAndAFolderStays) {
    view_.ticked = true;
    const QString place = AppFolder() + u"LfCrReplace.txt"_s;
    ASSERT_EQ(::mkfifo(QFile::encodeName(place).constData(), 0600), 0);
    // A watchdog rather than a time limit: should the run open the pipe, a writer lets it go.
    dedup::test::Hold watchdog;
    bool openedThePipe = false;
    std::jthread unblock([&] {
        watchdog.wait();
        struct stat st {};
        const QByteArray name = QFile::encodeName(place);
        if (::lstat(name.constData(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
        const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
        openedThePipe = fd >= 0;
        if (fd >= 0) ::close(fd);
    });
    runOn(input("a\rb\r"));
    watchdog.letGo();
    unblock.join();
    EXPECT_FALSE(openedThePipe) << "the run waited for a writer of the pipe";
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kDone}));
    expectFinished(u"2行"_s);
    EXPECT_EQ(resultFile(1), QByteArray("a\r\nb\r\n"));
    EXPECT_TRUE(QFileInfo(place).isFile());
    EXPECT_EQ(contentsOf(place), QByteArray("a\r\nb\r\n\r\n"));

    dialogs_.setNextAnswer(Answer::Yes);
    controller_.Command4_Click();
    dialogs_.clearShown();
    ASSERT_TRUE(QFile::remove(place));
    ASSERT_TRUE(QDir().mkdir(place));
    ASSERT_TRUE(QFile(place + u"/inside.txt"_s).open(QIODevice::WriteOnly));
    runOn(input("c\rd\r"));
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kOpenFailed}));
    expectIdle();
    EXPECT_TRUE(QFileInfo(place).isDir());
    EXPECT_TRUE(QFileInfo::exists(place + u"/inside.txt"_s));
    EXPECT_EQ(resultFiles().size(), 1);
}
#endif

TEST_F(RunControllerTest, AClosingAbandonsTheWorkingCopy) {
    HeldWorkingCopy held;
    services_->files = &held.files;
    services_->yieldInterval = 20ms;
    view_.ticked = true;
    atYield(2, [] { runFlags().Quitting = 1; });
    runOn(input("a\rb\r"));
    EXPECT_EQ(yields_, 2);
    EXPECT_EQ(dialogs_.shown(), QStringList{kFilter});
    EXPECT_EQ(ends_, std::vector<int>{0});
    // The copy's hidden name goes without the run, whose thread ends once the disk lets it go.
    if (dedup::test::namesOfOpenFilesGoAtOnce()) {
        EXPECT_TRUE(dedup::test::eventually([] { return programFolder().isEmpty(); }));
    }
    held.hold.letGo();
    dedup::waitForDroppedRuns();
    EXPECT_EQ(programFolder(), QStringList());
}

TEST_F(RunControllerTest, ACloseAnsweredYesInTheReadLoopEndsAndShowsNothingMore) {
    dialogs_.setNextAnswer(Answer::Yes);
    std::size_t endsInTheYield = 0;
    atYield(1, [&] {
        controller_.Unload(CloseReason::User);
        endsInTheYield = ends_.size();
    });
    runOn(input("a\nb\n"));
    EXPECT_EQ(endsInTheYield, 1u);
    EXPECT_EQ(runFlags().Quitting, 1);
    // The question and nothing after it, not even when the loop goes on in this test.
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kExitQuestion}));
    EXPECT_TRUE(resultFiles().isEmpty());
}

TEST_F(RunControllerTest, AnAbortThenACloseInTheSameYieldCloseWithoutAQuestion) {
    atYield(1, [this] {
        controller_.Command3_Click();
        controller_.Unload(CloseReason::User);
    });
    runOn(input("a\nb\n"));
    EXPECT_EQ(dialogs_.shown(), QStringList{kFilter});
    EXPECT_FALSE(ends_.empty());
    EXPECT_TRUE(resultFiles().isEmpty());
}

class NestedClickTest : public RunControllerTest, public ::testing::WithParamInterface<int> {};

// Open (from the dialog or with a file chosen elsewhere), save and reset are turned away while
// Busy is set, whichever yield they come in.
TEST_P(NestedClickTest, OpenSaveAndResetAreTurnedAwayWhileBusy) {
    atYield(GetParam(), [this] {
        ASSERT_EQ(runFlags().Busy, 1);
        const ButtonSet before = view_.set;
        const QStringList texts = view_.statusTexts;
        const std::uint8_t ready = controller_.ResultReady;
        dialogs_.setNextFileName(input("other\n", u"other.txt"_s));
        dialogs_.setNextAnswer(Answer::Yes);
        controller_.Command1_Click();
        controller_.FileOpen();
        controller_.OpenFile(input("other\n", u"other.txt"_s));
        controller_.FileOpen(input("other\n", u"other.txt"_s));
        controller_.Command4_Click();
        controller_.SaveSequence();
        EXPECT_EQ(dialogs_.shown(), QStringList{kFilter});
        EXPECT_EQ(view_.set, before);
        EXPECT_EQ(view_.statusTexts, texts);
        EXPECT_EQ(controller_.ResultReady, ready);
        EXPECT_EQ(runFlags().Busy, 1);
    });
    runOn(input("a\nb\na\n"));
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kDone}));
    expectFinished(u"2行"_s);
    EXPECT_EQ(resultFiles(), QStringList{u"DataFile1.txt"_s});
}

INSTANTIATE_TEST_SUITE_P(Yields, NestedClickTest, ::testing::Values(1, 2, 3, 4));

// Runs past the memory budget: out of core, in temporary files in the program folder.

// Lines with repeats near and far, and the first line again and again; the result the filter
// keeps from them, as the result file's bytes.
struct LargeInput {
    QByteArray bytes;
    QByteArray result;
    int lines = 0;
};

LargeInput largeInput(bool loneCrs = false) {
    LargeInput in;
    QSet<QByteArray> seen;
    for (int i = 0; i < 30000; ++i) {
        QByteArray line =
            i % 7 == 0 ? QByteArray("first") : "line " + QByteArray::number(i * 7919 % 9001);
        if (loneCrs && i % 5 == 0) line += "\rcr";
        in.bytes += line + (i % 2 ? "\r\n" : "\n");
        ++in.lines;
        // With the line-break option a lone CR ends a line of its own.
        for (const QByteArray& part : loneCrs ? line.split('\r') : QList<QByteArray>{line}) {
            if (part.isEmpty() || seen.contains(part)) continue;
            seen.insert(part);
            in.result += part + "\r\n";
        }
    }
    return in;
}

// The program folder once what abandoned runs left is given back.
QStringList programFolderAfterTheRun() {
    dedup::waitForDroppedRuns();
    return programFolder();
}

TEST_F(RunControllerTest, PastTheBudgetTheSameResultAndTheCountOfLinesReadUntilTheEnd) {
    for (const bool ticked : {false, true}) {
        SCOPED_TRACE(ticked);
        const LargeInput in = largeInput(ticked);
        services_->memoryBudget = 1;
        services_->yieldInterval = 0ms;
        view_.ticked = ticked;
        QStringList shown;
        onEveryYield([&] {
            if (!runFlags().Busy || controller_.ResultReady) return;
            if (shown.isEmpty() || shown.last() != view_.status()) shown.append(view_.status());
        });
        const qsizetype texts = view_.statusTexts.size();
        runOn(input(in.bytes, ticked ? u"ticked.txt"_s : u"plain.txt"_s));
        expectFinished(QString::number(in.result.count('\n')) + u"行"_s);
        EXPECT_EQ(resultFile(1), in.result);
        // The label counts up to the lines read and shows that count through the later phases,
        // step after step, until the result's count.
        // (The working copy ends with one more line break: an empty last line.)
        const QString read = QString::number(ticked ? in.lines + in.lines / 5 + 1 : in.lines);
        const QStringList all = view_.statusTexts.mid(texts);
        EXPECT_GT(all.count(read), 10);
        EXPECT_EQ(all.last(2), (QStringList{read, view_.status()}));
        EXPECT_EQ(shown.last(), read);
        // Nothing is left beside the result file (and the option's working copy).
        const QStringList expected = ticked ? QStringList{u"DataFile1.txt"_s, u"LfCrReplace.txt"_s}
                                            : QStringList{u"DataFile1.txt"_s};
        EXPECT_EQ(programFolder(), expected);
        QFile::remove(AppFolder() + u"DataFile1.txt"_s);
        QFile::remove(AppFolder() + u"LfCrReplace.txt"_s);
        dialogs_.setNextAnswer(Answer::Yes);
        controller_.Command4_Click();
    }
}

// An abort click in any yield of the run, in whichever phase: "中止されました。", idle, and not
// one file left in the program folder.
TEST_F(RunControllerTest, PastTheBudgetAnAbortInAnyYieldLeavesNothing) {
    const LargeInput in = largeInput();
    const QString path = input(in.bytes);
    services_->memoryBudget = 1;
    services_->yieldInterval = 0ms;
    // A first run tells which yields come after the whole input was read.
    int firstAfterTheInput = 0;
    onEveryYield([&] {
        if (!firstAfterTheInput && view_.status() == QString::number(in.lines))
            firstAfterTheInput = yields_;
    });
    runOn(path);
    observers_.clear();
    const int yieldsOfARun = yields_;
    ASSERT_GT(firstAfterTheInput, 5);
    ASSERT_GT(yieldsOfARun - firstAfterTheInput, 20);
    // Every other yield while the input is read, then every one for a while (the parts, the
    // assembly), then a few up to the name search of the save. How many yields the flush to disk
    // takes varies, so a late click may come only after the run.
    int afterTheInput = 0;
    const int everyOneUntil = firstAfterTheInput + 60;
    for (int at = 1; at < yieldsOfARun;
         at += at < firstAfterTheInput ? 2
               : at < everyOneUntil    ? 1
                                       : std::max(1, (yieldsOfARun - everyOneUntil) / 10)) {
        SCOPED_TRACE(at);
        for (const QString& name : programFolder()) QFile::remove(AppFolder() + name);
        dialogs_.setNextAnswer(Answer::Yes);
        controller_.Command4_Click();
        dialogs_.clearShown();
        yields_ = 0;
        actions_.clear();
        // The phases after the input go on between the yields, so a run's yields vary: a click
        // can come in the save, whose last yield writes the file all the same.
        bool inTheSave = false;
        atYield(at, [&] {
            if (view_.status() == QString::number(in.lines)) ++afterTheInput;
            inTheSave = view_.status().endsWith(messages::LinesSuffix);
            controller_.Command3_Click();
        });
        runOn(path);
        if (yields_ < at || (inTheSave && dialogs_.shown() == QStringList{kFilter, kDone})) {
            EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kDone}));
            continue;
        }
        EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kAborted}));
        expectIdle();
        EXPECT_EQ(programFolderAfterTheRun(), QStringList());
    }
    EXPECT_GT(afterTheInput, 20);
}

TEST_F(RunControllerTest, PastTheBudgetAClosingInTheLaterPhasesWritesNothing) {
    const LargeInput in = largeInput();
    services_->memoryBudget = 1;
    services_->yieldInterval = 0ms;
    // The first yield after the whole input was read, and the tenth after it.
    for (const int later : {0, 10}) {
        SCOPED_TRACE(later);
        runFlags() = {};
        ends_.clear();
        dialogs_.clearShown();
        int after = -1;
        atYieldWhen(
            [&] {
                if (after < 0 && view_.status() == QString::number(in.lines)) after = 0;
                return after >= 0 && after++ == later;
            },
            [] { runFlags().Quitting = 1; });
        runOn(input(in.bytes));
        actions_.clear();
        EXPECT_EQ(dialogs_.shown(), QStringList{kFilter});
        EXPECT_EQ(runFlags().SkipExitConfirm, 1);
        EXPECT_EQ(ends_, std::vector<int>{0});
        EXPECT_EQ(programFolderAfterTheRun(), QStringList());
    }
}

// The temporary files of a run past its budget go into the program folder: one that cannot be
// written fails the filter, with its message, before any save.
TEST_F(RunControllerTest, PastTheBudgetAnUnwritableProgramFolderIsTheFilterFailure) {
    services_->memoryBudget = 1;
    services_->appFolder = withFinalSeparator(appFolder_.filePath(u"no-such-folder"_s));
    runOn(input(largeInput().bytes));
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kOpenFailed}));
    expectIdle();
}

// Reset.

struct ResetCase {
    const char* name;
    Answer answer;
    bool quitting;
    bool asks;
    bool resets;
};

class ResetClickTest : public RunControllerTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetClickTest, AsksAndResetsOnYesOnly) {
    const ResetCase& c = GetParam();
    runOn(input("x\ny\n"));
    dialogs_.clearShown();
    runFlags().Quitting = c.quitting ? 1 : 0;
    dialogs_.setNextAnswer(c.answer);
    controller_.Command4_Click();
    EXPECT_EQ(dialogs_.shown(), c.asks ? QStringList{kResetQuestion} : QStringList());
    runFlags().Quitting = 0;
    if (c.resets) {
        expectIdle();
    } else {
        expectFinished(u"2行"_s);
        EXPECT_EQ(controller_.ResultText().toString(), "x\r\ny\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ResetClickTest,
                         ::testing::Values(ResetCase{"yes", Answer::Yes, false, true, true},
                                           ResetCase{"no", Answer::No, false, true, false},
                                           ResetCase{"cancel", Answer::Cancel, false, true, false},
                                           ResetCase{"quitting", Answer::Yes, true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The exit protocol.

struct QueryCase {
    const char* name;
    CloseReason reason;
    RunFlags flags;
    bool answerQueued;
    Answer answer;
    bool asks;
    bool goesAhead;
};

class QueryUnloadTest : public RunControllerTest,
                        public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryUnloadTest, AsksOnlyWhenNothingSaysOtherwise) {
    const QueryCase& c = GetParam();
    runFlags() = c.flags;
    if (c.answerQueued) dialogs_.setNextAnswer(c.answer);
    bool cancel = false;
    controller_.Form_QueryUnload(cancel, c.reason);
    EXPECT_EQ(dialogs_.shown(), c.asks ? QStringList{kExitQuestion} : QStringList());
    EXPECT_EQ(cancel, !c.goesAhead);
    EXPECT_EQ(runFlags().Quitting, c.goesAhead ? 1 : 0);
    // Only the exit flag may change.
    EXPECT_EQ(runFlags().AbortRequested, c.flags.AbortRequested);
    EXPECT_EQ(runFlags().SkipExitConfirm, c.flags.SkipExitConfirm);
    // Closing that goes ahead unloads the splash, then the notice window.
    EXPECT_EQ(view_.unloaded,
              (c.goesAhead ? QStringList{u"frmLogo"_s, u"frmInfo"_s} : QStringList()));
    EXPECT_TRUE(ends_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueryUnloadTest,
    ::testing::Values(
        QueryCase{"userYes", CloseReason::User, {}, true, Answer::Yes, true, true},
        QueryCase{"userNo", CloseReason::User, {}, true, Answer::No, true, false},
        QueryCase{"userCancel", CloseReason::User, {}, true, Answer::Cancel, true, false},
        QueryCase{"programUnloadAsks", CloseReason::Program, {}, true, Answer::No, true, false},
        QueryCase{"taskManagerAsks", CloseReason::TaskManager, {}, true, Answer::Yes, true, true},
        QueryCase{"sessionEnd", CloseReason::SessionEnd, {}, false, Answer::No, false, true},
        QueryCase{"afterAbort", CloseReason::User, {0, 1, 0, 0, 0}, false, Answer::No, false, true},
        QueryCase{"quitting", CloseReason::User, {0, 0, 1, 0, 0}, false, Answer::No, false, true},
        QueryCase{
            "skipConfirm", CloseReason::Program, {0, 0, 0, 1, 0}, false, Answer::No, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunControllerTest, UnloadEndsTheProcessOnlyWhenTheCloseGoesAhead) {
    dialogs_.setNextAnswer(Answer::Cancel);
    controller_.Unload(CloseReason::Program);
    EXPECT_TRUE(ends_.empty());
    EXPECT_TRUE(view_.unloaded.isEmpty());
    runFlags().SkipExitConfirm = 1;
    controller_.Unload();
    EXPECT_EQ(ends_, std::vector<int>{0});
    EXPECT_EQ(runFlags().Quitting, 1);
    EXPECT_EQ(dialogs_.shown(), QStringList{kExitQuestion});
}

}  // namespace
}  // namespace run
