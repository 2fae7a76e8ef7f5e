// The window never waits for a file: whatever file operation of a run or its save is held, as a
// slow disk or network share holds one, the window goes on yielding, and an abort, a close and a
// reset return. And what the window sees of a file that changes or turns into a pipe under it.
#include "ControllerFixture.h"

#include <QFile>
#include <QFileInfo>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <thread>

namespace run {
namespace {

using platform::FileOp;
using platform::FileRole;

enum class Click { Abort, Close };

struct HeldCase {
    const char* name;
    FileOp op;
    FileRole role;
    Click click;
    QStringList shownAfterFilter;
    bool written;  // the result file is there in the end
    int ends = 0;  // with a close: 2 in the filter, whose stop path unloads the window again
    bool saveRemoved = false;  // "削除した行も保存する" ticked: the removed lines' file too
};

void PrintTo(const HeldCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowWaitsTest : public RunControllerTest {};

class HeldOperationTest : public RunControllerTest,
                          public ::testing::WithParamInterface<HeldCase> {};

// The run's first file operation of the kind is held; the click comes in the first yield after
// that (for the removal of an abandoned run's names, which only an abort brings about, in the
// first yield). Every operation but the link of the save then ends the run or the save at once,
// with the operation still held; the link, once under way, completes, and the window yields
// meanwhile.
TEST_P(HeldOperationTest, TheWindowGoesOnWhileAFileOperationIsHeld) {
    const HeldCase& c = GetParam();
    HeldFiles held(c.op, c.role);
    services_->files = &held.files;
    services_->yieldInterval = 20ms;
    view_.options.saveRemoved = c.saveRemoved;
    const bool removal = c.op == FileOp::Remove;
    const bool linkCompletes = c.op == FileOp::Link && c.click == Click::Abort;
    int heldAt = 0;
    onEveryYield([&] {
        if (!heldAt && held.held > 0) heldAt = yields_;
    });
    atYieldWhen([&] { return removal || held.held > 0; },
                [&] {
                    if (c.click == Click::Abort) {
                        controller_.Command3_Click();
                    } else {
                        dialogs_.setNextAnswer(Answer::Yes);
                        controller_.Unload(CloseReason::User);
                    }
                    // Turned away while a run is on, at once.
                    controller_.Command4_Click();
                });
    // The link completes only once let go: some yields later.
    atYieldWhen([&] { return linkCompletes && heldAt && yields_ == heldAt + 3; },
                [&] { held.hold.letGo(); });
    runOn(input("b\na\nb\n"));
    if (removal) {
        EXPECT_TRUE(dedup::test::eventually([&] { return held.held > 0; }));
    } else {
        EXPECT_GT(heldAt, 0) << "nothing came to the hold";
    }
    if (!linkCompletes) {
        EXPECT_TRUE(held.hold.holding()) << "the window waited for the held operation";
    } else {
        EXPECT_GE(yields_, heldAt + 3);
    }
    QStringList shown{kFilter};
    if (c.click == Click::Close) shown += kExitQuestion;
    EXPECT_EQ(dialogs_.shown(), shown + c.shownAfterFilter);
    EXPECT_EQ(ends_, std::vector<int>(c.ends, 0));
    held.hold.letGo();
    dedup::waitForDroppedRuns();
    if (c.written) {
        EXPECT_EQ(resultFile(1), QByteArray("b\r\na\r\n"));
        QStringList names{u"DataFile1.txt"_s};
        if (c.saveRemoved) {
            EXPECT_EQ(contentsOf(AppFolder() + removedLinesFileName(1)), QByteArray("b\r\n"));
            names.append(removedLinesFileName(1));
        }
        EXPECT_EQ(programFolder(), names);
    } else {
        EXPECT_EQ(programFolder(), QStringList());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldOperationTest,
    ::testing::Values(
        // The result's hidden file, made as the run starts.
        HeldCase{"createAbort", FileOp::Create, FileRole::Result, Click::Abort, {kAborted}, false},
        HeldCase{"createClose", FileOp::Create, FileRole::Result, Click::Close, {}, false, 2},
        // The name search's question whether DataFile1.txt stands in the folder.
        HeldCase{"lookAbort", FileOp::Look, FileRole::Result, Click::Abort, {kAborted}, false},
        HeldCase{"lookClose", FileOp::Look, FileRole::Result, Click::Close, {}, false, 1},
        // The save's link: an abort no longer stops it; it completes.
        HeldCase{"linkAbort", FileOp::Link, FileRole::Result, Click::Abort, {kDone}, true},
        // The removal of an abandoned run's hidden name.
        HeldCase{"removeAbort", FileOp::Remove, FileRole::Result, Click::Abort, {kAborted}, false},
        // The removed lines' file as the run writes it, the search's question whether their name
        // is taken, and their link, the first of the save's two.
        HeldCase{"removedWriteAbort",
                 FileOp::Write,
                 FileRole::Removed,
                 Click::Abort,
                 {kAborted},
                 false,
                 0,
                 true},
        HeldCase{"removedWriteClose",
                 FileOp::Write,
                 FileRole::Removed,
                 Click::Close,
                 {},
                 false,
                 2,
                 true},
        HeldCase{"removedLookAbort",
                 FileOp::Look,
                 FileRole::Removed,
                 Click::Abort,
                 {kAborted},
                 false,
                 0,
                 true},
        HeldCase{
            "removedLookClose", FileOp::Look, FileRole::Removed, Click::Close, {}, false, 1, true},
        HeldCase{"removedLinkAbort",
                 FileOp::Link,
                 FileRole::Removed,
                 Click::Abort,
                 {kDone},
                 true,
                 0,
                 true},
        HeldCase{
            "removedLinkClose", FileOp::Link, FileRole::Removed, Click::Close, {}, false, 1, true},
        HeldCase{
            "resultLinkClose", FileOp::Link, FileRole::Result, Click::Close, {}, false, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A file cut short on the disk while it is read (the input of a run, or of its working copy):
// the read error's message or the working copy's, no result file, and the old working copy as it
// was; never "重複チェックが完了しました。" with a result that ends in half a line.
TEST_F(WindowWaitsTest, AFileCutWhileItIsReadFailsAndSavesNothing) {
    // Three reads of the run's 4 MiB blocks, two of the working copy's 8 MiB blocks.
    QByteArray bytes;
    for (int i = 0; bytes.size() < (9 << 20); ++i) bytes += "line " + QByteArray::number(i) + '\n';
    const QString copy = AppFolder() + u"LfCrReplace.txt"_s;
    for (const bool ticked : {false, true}) {
        SCOPED_TRACE(ticked);
        dialogs_.clearShown();
        QFile old(copy);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old\r\n");
        old.close();
        const QString path = input(bytes);
        std::atomic<int> reads{0};
        dedup::test::ScriptedFiles files([&](FileOp op, FileRole role) {
            if (op == FileOp::Read && role == FileRole::Input && ++reads == 2)
                QFile::resize(path, bytes.size() / 2 + 3);
        });
        services_->files = &files;
        view_.ticked = ticked;
        runOn(path);
        const QStringList expected = ticked ? QStringList{kFilter, kUnifyFailed, kReplaceFailed}
                                            : QStringList{kFilter, kOpenFailed};
        EXPECT_EQ(dialogs_.shown(), expected);
        expectIdle();
        dedup::waitForDroppedRuns();
        EXPECT_EQ(programFolder(), QStringList{u"LfCrReplace.txt"_s});
        EXPECT_EQ(contentsOf(copy), QByteArray("old\r\n"));
    }
}

// Choosing the working copy itself with the option ticked: it is read whole before it is
// replaced, and nothing takes that for a change.
TEST_F(WindowWaitsTest, TheWorkingCopyItselfAsTheInputWithTheOption) {
    const QString copy = AppFolder() + u"LfCrReplace.txt"_s;
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a\rb\ra\r");
    file.close();
    view_.ticked = true;
    runOn(copy);
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kDone}));
    expectFinished(u"2行"_s);
    EXPECT_EQ(resultFile(1), QByteArray("a\r\nb\r\n"));
    EXPECT_EQ(contentsOf(copy), QByteArray("a\r\nb\r\na\r\n\r\n"));
}

#ifndef _WIN32  // a pipe in a folder
// A pipe put in the file's place between the dialog and the opening (as a file manager or another
// program might) never holds the window: the run's thread opens it without waiting, sees that it
// is no regular file and fails the run with the open failure's message.
TEST_F(WindowWaitsTest, APipeSwappedInForTheFileNeverHoldsTheWindow) {
    const QString path = input("a\nb\n");
    const std::string name = QFile::encodeName(path).toStdString();
    const std::string pipe = name + ".pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    dedup::test::ScriptedFiles files([&](FileOp op, FileRole role) {
        if (op == FileOp::Open && role == FileRole::Input) ::rename(pipe.c_str(), name.c_str());
    });
    services_->files = &files;
    // A watchdog rather than a time limit: should the pipe's opening wait, a writer lets it go.
    dedup::test::Hold watchdog;
    bool openedThePipe = false;
    std::jthread unblock([&] {
        watchdog.wait();
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
        const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK);
        openedThePipe = fd >= 0;
        if (fd >= 0) ::close(fd);
    });
    runOn(path);
    watchdog.letGo();
    unblock.join();
    EXPECT_FALSE(openedThePipe) << "the window waited for a writer of the pipe";
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kOpenFailed}));
    expectIdle();
    EXPECT_TRUE(resultFiles().isEmpty());
}
#endif

}  // namespace
}  // namespace run
