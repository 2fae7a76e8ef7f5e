// The start-up publisher step against an in-process web server on 127.0.0.1 serving crafted pages.
#include "app/PublisherStep.h"
#include "app/StartUp.h"
#include "gui/Dialogs.h"
#include "gui/Forms.h"
#include "gui/FrmInfo.h"
#include "gui/FrmLogo.h"
#include "gui/FrmMain.h"
#include "platform/TextEncoding.h"
#include "publisher/NoticeLog.h"
#include "publisher/NoticeState.h"
#include "publisher/PublisherConfig.h"
#include "run/AppFolder.h"
#include "run/ProcessEnd.h"
#include "run/RunFlags.h"
#include "run/Services.h"
#include "support/TestWebServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

using namespace Qt::StringLiterals;

namespace {

using app::PublisherStepOutcome;

// ScriptedDialogs records each message as its kind, a colon and the text, so the expected strings
// carry the "warning: " prefix. This one is expected both when no server answers and when a page
// arrives without the body marker.
const QString kNoServerWarning = u"warning: サーバーにアクセスできませんでした。"_s;
const QString kStopWarning = u"warning: 現在ラピコットメルヴァーンを起動出来ません。"_s;
const QString kLogWarning = u"warning: InfoLogファイルオープンエラー"_s;
// The status texts end in the single character U+2026, not three dots; StatusLineTellsEachStage
// checks that. The quit cases also compare them with the live status line to choose their moment,
// so a wording change must be made here too.
const QString kStatusAccess = u"サーバーにアクセスしています…"_s;
const QString kStatusFetched = u"データを取得中…"_s;
const QString kStatusNotice = u"お知らせデータをチェック中…"_s;

// Served on an ephemeral port of 127.0.0.1.
const std::string kPagePath = "/lapimervan/";

// The notice runs to the end of the page, with no closing tag after it. The body tag is in
// capitals on purpose: PageWithoutBodyMarkerCountsAsNotFetched serves it in small letters and is
// treated as a failed fetch.
QString noticePage(const QString& notice) {
    return u"<HTML><BODY>ラピコットメルヴァーンお知らせ："_s + notice;
}

// The spelling of the marker and the spaces before the code belong to the format. The
// parameterised cases show that the marker and the right code are both needed, and that a marker
// in capitals does not stop the program.
QString stopPage(const QString& code) {
    return u"<HTML><BODY>Urgency stop：      "_s + code + u"</BODY>"_s;
}

// A file that is missing or cannot be opened gives the same empty array as an empty file, so tests
// that care about absence ask QFile::exists instead.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

class PublisherStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here skips the test body, but GoogleTest still runs TearDown, which
        // therefore has to cope with windows that were never created.
        ASSERT_TRUE(folder_.isValid());
        ASSERT_TRUE(server_.listening());
        ASSERT_GT(noServer_.port(), 0);
        // The trailing slash is required, because logPath() appends the bare file name straight to
        // the folder.
        run::services().appFolder = QDir(folder_.path()).absolutePath() + u'/';
        run::runFlags() = run::RunFlags{};
        publisher::noticeState() = publisher::NoticeState{};
        run::services().dialogs = &dialogs_;
        // The exit code is recorded instead of ending the process, so the code after the call goes
        // on running and the test can inspect what the exit path left behind.
        run::services().endProcess = [this](int code) { ends_.append(code); };
        app::startUpServices().pageUrl = server_.url(kPagePath);
        publisher::FetchTimeouts shortTimeouts;
        shortTimeouts.resolve = shortTimeouts.connect = shortTimeouts.send = shortTimeouts.receive =
            std::chrono::milliseconds(3000);
        app::startUpServices().fetchTimeouts = shortTimeouts;
    }

    void TearDown() override {
        // The windows go first, while the services they may still use are in place. The services
        // are reset last because they hold a pointer to dialogs_ and a lambda capturing this
        // fixture, both of which would dangle in the next test.
        gui::UnloadForm(u"frmInfo"_s);
        delete splash_;
        delete main_;
        // Objects handed to deleteLater() normally wait for the event loop to be reached again;
        // sending the DeferredDelete events by hand destroys them now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        app::startUpServices() = {};
        run::services() = {};
    }

    // One start: fresh windows and flags as the start-up hands them over, the log file kept.
    PublisherStepOutcome runStep() {
        // The old windows are destroyed before the flags and notice state are reset, so whatever
        // their destruction changes is wiped too. An open notice is not unloaded here; tests that
        // start twice close it first.
        delete splash_;
        delete main_;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        run::runFlags() = run::RunFlags{};
        publisher::noticeState() = publisher::NoticeState{};
        // Messages and exit codes are cleared for each start, so later expectations cover the
        // latest run alone.
        dialogs_.clearShown();
        ends_.clear();
        main_ = new gui::FrmMain;
        splash_ = new gui::FrmLogo;
        splash_->show();
        return app::RunPublisherStep(*splash_, *main_);
    }

    // Returns null when no notice is open. The check by form name matters because an unloaded
    // window awaiting its deferred deletion can still be among the top-level widgets.
    gui::FrmInfo* noticeWindow() const {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* info = qobject_cast<gui::FrmInfo*>(w);
                info && gui::IsFormLoaded(u"frmInfo"_s))
                return info;
        return nullptr;
    }

    // The user closes the notice, with the box ticked or not, after the reveal has run.
    void closeNotice(bool ticked) {
        gui::FrmInfo* info = noticeWindow();
        // In a helper this assertion leaves only the helper: the calling test is marked as failed
        // but carries on.
        ASSERT_NE(info, nullptr);
        // runStep() runs the publisher step alone, so the flag that a whole start-up leaves at 1
        // is set by hand before the notice is closed.
        run::runFlags().MainReady = 1;
        info->check1()->setChecked(ticked);
        QTest::mouseClick(info->command1(), Qt::LeftButton);
        EXPECT_FALSE(gui::IsFormLoaded(u"frmInfo"_s));
    }

    // The one page, in Shift-JIS and without a declared charset as the publisher's server sends it;
    // it may be changed between requests. Encoded as code page 932 by the platform layer: a Qt
    // without ICU, as on Windows, knows no Shift-JIS.
    void setPage(const QString& page) {
        server_.setPage(kPagePath, {platform::TextEncoding("CP932").encode(page)});
    }

    QString logPath() const { return run::AppFolder() + u"InfoLog.txt"_s; }
    // Log files are prepared in the system's codeset, unlike the served page, which is encoded as
    // code page 932 on every platform.
    QByteArray encoded(const QString& text) const {
        return platform::TextEncoding::system().encode(text);
    }

    // Common traces of the exit path: the confirmation is suppressed, the process was asked to end
    // at least once, no question was put and no window is left visible. A window already deleted
    // counts as not visible.
    void expectExitPath() {
        EXPECT_EQ(run::runFlags().SkipExitConfirm, 1);
        EXPECT_FALSE(ends_.isEmpty());
        EXPECT_FALSE(dialogs_.shown().join(u'\n').contains(u"question:"_s));
        EXPECT_FALSE(main_ && main_->isVisible());
        EXPECT_FALSE(splash_ && splash_->isVisible());
    }

    QTemporaryDir folder_;
    support::TestWebServer server_;
    support::PortWithoutServer noServer_;
    run::ScriptedDialogs dialogs_;
    QList<int> ends_;
    // These do not own the windows. A QPointer turns null when its window is deleted elsewhere, so
    // the deletes in runStep() and TearDown stay harmless and the tests can check for null.
    QPointer<gui::FrmLogo> splash_;
    QPointer<gui::FrmMain> main_;
};

TEST_F(PublisherStepTest, NoServerWarnsAndTakesTheExitPath) {
    app::startUpServices().pageUrl = noServer_.url(kPagePath);
    EXPECT_EQ(runStep(), PublisherStepOutcome::ExitPathTaken);
    EXPECT_EQ(dialogs_.shown(), QStringList{kNoServerWarning});
    EXPECT_EQ(run::runFlags().AbortRequested, 1);
    EXPECT_EQ(publisher::noticeState().VendorPage, QString());
    expectExitPath();
}

// The server answers and the notice heading is present, yet the lower-case body tag is not
// accepted, so the outcome and the warning are those of an unreachable server.
TEST_F(PublisherStepTest, PageWithoutBodyMarkerCountsAsNotFetched) {
    setPage(u"<html><body>ラピコットメルヴァーンお知らせ：x</body></html>"_s);
    EXPECT_EQ(runStep(), PublisherStepOutcome::ExitPathTaken);
    EXPECT_EQ(dialogs_.shown(), QStringList{kNoServerWarning});
    expectExitPath();
}

TEST_F(PublisherStepTest, StatusLineTellsEachStage) {
    setPage(noticePage(u"A"_s));
    QStringList seen;
    QTimer watcher;
    // runStep() blocks until the step ends, so the status can only be sampled from inside it. A
    // zero-interval timer fires whenever the step lets events run, which means each status has to
    // be followed by such a yield to be seen.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        // Showing the splash lets events run too, before any status is set.
        const QString status = splash_ ? splash_->statusText() : QString();
        // Only changes are kept: many ticks on one status add a single entry, while a status that
        // came back later would appear twice and fail the comparison.
        if (!status.isEmpty() && (seen.isEmpty() || seen.last() != status)) seen.append(status);
    });
    watcher.start(0);
    EXPECT_EQ(runStep(), PublisherStepOutcome::Continue);
    EXPECT_EQ(seen, (QStringList{kStatusAccess, kStatusFetched, kStatusNotice}));
    for (const QString& s : seen) EXPECT_TRUE(s.endsWith(QChar(0x2026)));
}

struct StopCase {
    const char* name;
    // A function rather than a ready string, so the stop code is fetched when the test runs and
    // not while the parameter list is being built.
    std::function<QString()> page;
    bool stops;
};

class PublisherStepStopTest : public PublisherStepTest,
                              public ::testing::WithParamInterface<StopCase> {};

TEST_P(PublisherStepStopTest, RemoteStop) {
    setPage(GetParam().page());
    const PublisherStepOutcome outcome = runStep();
    if (GetParam().stops) {
        EXPECT_EQ(outcome, PublisherStepOutcome::ExitPathTaken);
        EXPECT_EQ(dialogs_.shown(), QStringList{kStopWarning});
        expectExitPath();
    } else {
        // These pages carry neither a valid stop nor a notice, so the step goes on silently: no
        // message, no exit and no notice window.
        EXPECT_EQ(outcome, PublisherStepOutcome::Continue);
        EXPECT_EQ(dialogs_.shown(), QStringList{});
        EXPECT_TRUE(ends_.isEmpty());
        EXPECT_EQ(run::runFlags().AbortRequested, 0);
        EXPECT_FALSE(gui::IsFormLoaded(u"frmInfo"_s));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PublisherStepStopTest,
    ::testing::Values(
        StopCase{"StopCode", [] { return stopPage(publisher::stopCode()); }, true},
        StopCase{"OtherCode", [] { return stopPage(u"@@@@@@@"_s); }, false},
        StopCase{"MarkerInCapitals",
                 [] { return u"<BODY>URGENCY STOP：      "_s + publisher::stopCode(); }, false},
        StopCase{"NoMarkers", [] { return u"<BODY>nothing here</BODY>"_s; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PublisherStepTest, NewNoticeIsShownAndTheMainWindowWaitsForIt) {
    setPage(noticePage(u"新しいお知らせ<BR>二行目<br /><BR>ここは切られる"_s));
    EXPECT_EQ(runStep(), PublisherStepOutcome::Continue);
    EXPECT_EQ(dialogs_.shown(), QStringList{});
    gui::FrmInfo* info = noticeWindow();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->isVisible());
    // The first line-break tag becomes CR LF. Everything from the pair of break tags onwards is
    // dropped, and the text ends in one CR LF.
    EXPECT_EQ(publisher::noticeState().NoticeText, u"新しいお知らせ\r\n二行目\r\n"_s);
    // The text widget stores lines as blocks and gives them back joined by a bare line feed, hence
    // no carriage returns here.
    EXPECT_EQ(info->text1()->toPlainText(), u"新しいお知らせ\n二行目\n"_s);
    EXPECT_FALSE(splash_->isVisible());
    EXPECT_FALSE(main_->isVisible());

    closeNotice(false);
    EXPECT_TRUE(main_->isVisible());
    // Closed without the tick: nothing is written, the notice comes again at the next start.
    EXPECT_FALSE(QFile::exists(logPath()));
    EXPECT_EQ(runStep(), PublisherStepOutcome::Continue);
    EXPECT_NE(noticeWindow(), nullptr);
}

TEST_F(PublisherStepTest, AcknowledgedNoticesBuildTheLogAcrossStarts) {
    setPage(noticePage(u"A"_s));
    ASSERT_EQ(runStep(), PublisherStepOutcome::Continue);
    closeNotice(true);
    // A log entry is the notice text, which already ends in CR LF, plus one more CR LF as a blank
    // line. "A" thus becomes "A", CR LF, CR LF, and the two-line notice below is appended after it
    // in the same form.
    EXPECT_EQ(fileBytes(logPath()), QByteArray("A\r\n\r\n"));

    // The same notice again: already logged, not shown; the main window is left to the reveal.
    ASSERT_EQ(runStep(), PublisherStepOutcome::Continue);
    EXPECT_EQ(noticeWindow(), nullptr);
    EXPECT_EQ(publisher::noticeState().NoticeLog, u"A\r\n\r\n"_s);

    setPage(noticePage(u"B1<BR>B2"_s));
    ASSERT_EQ(runStep(), PublisherStepOutcome::Continue);
    closeNotice(true);
    EXPECT_EQ(fileBytes(logPath()), QByteArray("A\r\n\r\nB1\r\nB2\r\n\r\n"));
    EXPECT_TRUE(dialogs_.shown().isEmpty());
}

TEST_F(PublisherStepTest, LogBytesInvalidInTheCodesetSurviveAnAcknowledgement) {
    // The literal is split after \xfe because a hex escape takes every hex digit that follows, and
    // the B would otherwise be read as part of it.
    const QByteArray old(
        "\xff\xfe"
        "B \x82\xa0\x80\r\n\r\n");
    QFile log(logPath());
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write(old);
    log.close();
    setPage(noticePage(u"A"_s));
    ASSERT_EQ(runStep(), PublisherStepOutcome::Continue);
    ASSERT_NE(noticeWindow(), nullptr);
    closeNotice(true);
    // The old bytes must come back exactly, so an acknowledgement has to append to the file;
    // decoding and re-encoding the whole log would alter bytes that the codeset cannot represent.
    EXPECT_EQ(fileBytes(logPath()), old + QByteArray("A\r\n\r\n"));
    EXPECT_TRUE(dialogs_.shown().isEmpty());

    // The next start finds the new entry after the old bytes.
    ASSERT_EQ(runStep(), PublisherStepOutcome::Continue);
    EXPECT_EQ(noticeWindow(), nullptr);
}

// The lookup is a plain substring search. The entry ends in the served notice followed by its line
// end, so the notice is taken as logged although the entry has other words in front.
TEST_F(PublisherStepTest, NoticeStandingInsideALongerEntryCountsAsLogged) {
    QFile log(logPath());
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write(encoded(u"前のお知らせ 新版\r\n\r\n"_s));
    log.close();
    setPage(noticePage(u"新版"_s));
    ASSERT_EQ(runStep(), PublisherStepOutcome::Continue);
    EXPECT_EQ(noticeWindow(), nullptr);
}

TEST_F(PublisherStepTest, EmptyLogFileShowsTheNotice) {
    QFile log(logPath());
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.close();
    setPage(noticePage(u"A"_s));
    ASSERT_EQ(runStep(), PublisherStepOutcome::Continue);
    EXPECT_NE(noticeWindow(), nullptr);
    // An empty log is a valid log without entries: unlike an unreadable one, it brings no warning.
    EXPECT_TRUE(dialogs_.shown().isEmpty());
    closeNotice(true);
    EXPECT_EQ(fileBytes(logPath()), QByteArray("A\r\n\r\n"));
}

TEST_F(PublisherStepTest, UnreadableLogIsReportedAndNeverRewritten) {
    // Larger than the reader takes: the file exists but cannot be read. Sparse, so it is cheap.
    QFile log(logPath());
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    // The file starts with the entry for the very notice served below. If the log were read after
    // all, the notice would count as logged and no window would open.
    log.write("A\r\n\r\n");
    ASSERT_TRUE(log.resize(publisher::kMaxNoticeLogBytes + 1));
    log.close();
    const QDateTime modified = QFileInfo(logPath()).lastModified();

    setPage(noticePage(u"A"_s));
    EXPECT_EQ(runStep(), PublisherStepOutcome::Continue);
    EXPECT_EQ(dialogs_.shown(), QStringList{kLogWarning});
    EXPECT_EQ(run::runFlags().AbortRequested, 0);
    EXPECT_TRUE(publisher::noticeState().NoticeLogReadFailed);
    ASSERT_NE(noticeWindow(), nullptr);
    EXPECT_FALSE(main_->isVisible());

    closeNotice(true);
    // The acknowledged text is kept in memory only, with its single CR LF, while size, time stamp
    // and leading bytes show that the file was left alone.
    EXPECT_EQ(publisher::noticeState().NoticeLog, u"A\r\n"_s);
    const QFileInfo after(logPath());
    EXPECT_EQ(after.size(), publisher::kMaxNoticeLogBytes + 1);
    EXPECT_EQ(after.lastModified(), modified);
    EXPECT_EQ(fileBytes(logPath()).left(5), QByteArray("A\r\n\r\n"));
}

TEST_F(PublisherStepTest, FolderNamedLikeTheLogIsNoLog) {
    // Only an ordinary file is a log: the notice is shown as new, and the failed write of the
    // acknowledged notice goes unreported.
    ASSERT_TRUE(QDir().mkpath(logPath()));
    setPage(noticePage(u"A"_s));
    ASSERT_EQ(runStep(), PublisherStepOutcome::Continue);
    EXPECT_NE(noticeWindow(), nullptr);
    // A folder of that name is not a read failure, so it differs from the oversized log above: no
    // flag and no warning.
    EXPECT_FALSE(publisher::noticeState().NoticeLogReadFailed);
    closeNotice(true);
    EXPECT_TRUE(dialogs_.shown().isEmpty());
    EXPECT_TRUE(QFileInfo(logPath()).isDir());
}

TEST_F(PublisherStepTest, WholeStartUpKeepsTheMainWindowHiddenUntilTheNoticeCloses) {
    setPage(noticePage(u"A"_s));
    // The lock is reported as taken without touching a real one, and the folder computation is
    // emptied so that the temporary folder from SetUp stays in force.
    app::startUpServices().takeSingleCopyLock = [](const QString&) {
        return platform::SingleCopy::State::Held;
    };
    app::startUpServices().computeAppFolder = [] {};
    main_ = new gui::FrmMain;
    app::RunStartUp(*main_);
    EXPECT_EQ(run::runFlags().MainReady, 1);
    EXPECT_FALSE(gui::IsFormLoaded(u"frmLogo"_s));
    ASSERT_TRUE(gui::IsFormLoaded(u"frmInfo"_s));
    EXPECT_FALSE(main_->isVisible());

    gui::FrmInfo* info = noticeWindow();
    ASSERT_NE(info, nullptr);
    // The button is clicked directly instead of through closeNotice(), which would set MainReady
    // itself and hide whether the start-up had done so.
    QTest::mouseClick(info->command1(), Qt::LeftButton);
    EXPECT_TRUE(main_->isVisible());
    EXPECT_TRUE(ends_.isEmpty());
    EXPECT_TRUE(dialogs_.shown().isEmpty());
}

TEST_F(PublisherStepTest, ProgramEndingWhileTheNoticeIsOpenStillLogsATickedNotice) {
    setPage(noticePage(u"A"_s));
    ASSERT_EQ(runStep(), PublisherStepOutcome::Continue);
    gui::FrmInfo* info = noticeWindow();
    ASSERT_NE(info, nullptr);
    info->check1()->setChecked(true);
    // The button is not pressed here: the exit path itself unloads the notice, and that closing
    // must honour the tick and write the entry. The process is then asked to end exactly once,
    // with code 0.
    app::TakeExitPath(*main_);
    EXPECT_FALSE(gui::IsFormLoaded(u"frmInfo"_s));
    EXPECT_EQ(ends_, QList<int>{0});
    EXPECT_EQ(fileBytes(logPath()), QByteArray("A\r\n\r\n"));
}

// The session ends (the main window is closed by the system) during one of the step's yields.
struct QuitCase {
    const char* name;
    QString stage;  // the status line at the yield where the close arrives
    bool serverUp;
};

class PublisherStepQuitTest : public PublisherStepTest,
                              public ::testing::WithParamInterface<QuitCase> {};

TEST_P(PublisherStepQuitTest, QuittingEndsTheStepWithoutMessages) {
    // Must come after SetUp, which points the address at the live server, and before runStep(),
    // which uses it.
    if (!GetParam().serverUp) app::startUpServices().pageUrl = noServer_.url(kPagePath);
    setPage(noticePage(u"A"_s));
    bool closed = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        // The close is sent once, from within the step's own event processing, when the chosen
        // status is on display. The null checks are needed because the timer keeps firing after
        // the windows may have gone.
        if (!closed && splash_ && splash_->statusText() == GetParam().stage && main_) {
            closed = true;
            main_->Unload(run::CloseReason::SessionEnd);
        }
    });
    watcher.start(0);
    EXPECT_EQ(runStep(), PublisherStepOutcome::ExitPathTaken);
    EXPECT_TRUE(closed);
    EXPECT_EQ(run::runFlags().Quitting, 1);
    // This also holds for the failed fetch: once the program is quitting, the usual no-server
    // warning is left out.
    EXPECT_EQ(dialogs_.shown(), QStringList{});
    EXPECT_FALSE(gui::IsFormLoaded(u"frmInfo"_s));
    EXPECT_FALSE(gui::IsFormLoaded(u"frmLogo"_s));
    expectExitPath();
    // A notice window opened after the close was unloaded again, its closing having run.
    const bool noticeOpened = GetParam().stage == kStatusNotice;
    EXPECT_EQ(publisher::noticeState().NoticeLog, noticeOpened ? u"A\r\n"_s : QString());
    // The box is not ticked in this test, so even the case that records the notice in memory
    // writes no file.
    EXPECT_FALSE(QFile::exists(logPath()));
}

// The first two cases close at the same status and differ only in whether the fetch that follows
// could succeed; the third closes once the page has been fetched.
INSTANTIATE_TEST_SUITE_P(Stages, PublisherStepQuitTest,
                         ::testing::Values(QuitCase{"BeforeTheFetch", kStatusAccess, true},
                                           QuitCase{"BeforeAFailedFetch", kStatusAccess, false},
                                           QuitCase{"DuringTheNoticeStep", kStatusNotice, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
