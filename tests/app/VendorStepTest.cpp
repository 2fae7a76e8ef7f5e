// The start-up vendor step against an in-process web server on 127.0.0.1 serving crafted pages.
#include "app/AppFolder.h"
#include "app/Dialogs.h"
#include "app/Forms.h"
#include "app/FrmLogo.h"
#include "app/FrmMain.h"
#include "app/ProcessEnd.h"
#include "app/RunFlags.h"
#include "app/StartUp.h"
#include "app/VendorStep.h"
#include "platform/TextEncoding.h"
#include "vendor/NoticeLog.h"
#include "vendor/NoticeState.h"
#include "vendor/VendorConfig.h"
#include "vendor/window/FrmInfo.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using app::VendorStepOutcome;

// Tests compare these strings with the whole list of recorded dialogs, so both the kind before the
// colon and the exact text count.
const QString kNoServerWarning = QStringLiteral("warning: サーバーにアクセスできませんでした。");
const QString kStopWarning =
    QStringLiteral("warning: 現在ラピコットメルヴァーンを起動出来ません。");
const QString kLogWarning = QStringLiteral("warning: InfoLogファイルオープンエラー");
// The stages in the order a full run passes through them. Each ends in the single character
// U+2026, not three dots, and the quit tests use these strings to pick the moment at which the
// window closes.
const QString kStatusAccess = QStringLiteral("サーバーにアクセスしています…");
const QString kStatusFetched = QStringLiteral("データを取得中…");
const QString kStatusNotice = QStringLiteral("お知らせデータをチェック中…");

// Serves one page at /lapimervan/ on an ephemeral port of 127.0.0.1, in Shift-JIS and without a
// declared charset as the vendor's server does; the page can be changed between requests.
class PageServer {
public:
    // The page handler is registered and the port bound before the thread starts, so url() already
    // has its final port once the constructor returns.
    PageServer() {
        server_.Get("/lapimervan/", [this](const httplib::Request&, httplib::Response& res) {
            // The handler runs on a server thread while the test thread may call setPage(). The
            // lock is held until the bytes are copied into the response, so pointer and size
            // belong to the same page.
            std::lock_guard lock(mutex_);
            res.set_content(body_.constData(), body_.size(), "text/html");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() does nothing until the listening loop runs, and join() would then wait forever.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~PageServer() {
        // listen_after_bind() returns only after stop(), so the join has to come second. Joining
        // here also ensures that the thread, which uses this object, is gone before the members
        // are destroyed.
        server_.stop();
        thread_.join();
    }
    void setPage(const QString& page) {
        std::lock_guard lock(mutex_);
        // The page is encoded while the lock is held, so a request gets either the old page or the
        // new one whole.
        QStringEncoder shiftJis("Shift_JIS");
        body_ = shiftJis.encode(page);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/lapimervan/").arg(port_); }

private:
    httplib::Server server_;
    // Guards body_, which is shared between the test thread and the server's threads.
    std::mutex mutex_;
    QByteArray body_;
    int port_ = 0;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens: bound once, then closed again.
QString urlWithoutServer() {
    // The zeroed address leaves the port at 0, which asks the system for a free one. getsockname()
    // then writes the chosen port back, and closing the socket leaves it without a listener, so a
    // connection is refused at once instead of running into the timeout.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return QStringLiteral("http://127.0.0.1:%1/lapimervan/").arg(ntohs(address.sin_port));
}

// No closing tags follow the notice, so the text under test runs to the end of the page.
QString noticePage(const QString& notice) {
    return QStringLiteral("<HTML><BODY>ラピコットメルヴァーンお知らせ：") + notice;
}

// Marker, spacing and code stand in this fixed layout. There is no notice heading, so a page whose
// code does not stop the program has no notice to show either.
QString stopPage(const QString& code) {
    return QStringLiteral("<HTML><BODY>Urgency stop：      ") + code + QStringLiteral("</BODY>");
}

// A file that cannot be opened gives the same empty result as an empty one, so tests that need a
// file to be absent ask QFile::exists() instead.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The step works on process-wide state: folder, flags, notice state, dialogs, end handler and page
// address. SetUp() points all of it at this fixture and TearDown() takes the fixture's hooks out
// again, so no test depends on the one before.
class VendorStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        // The folder ends in a slash because file names are appended to it directly, as logPath()
        // does.
        app::AppFolder() = QDir(folder_.path()).absolutePath() + u'/';
        app::runFlags() = app::RunFlags{};
        vendor::noticeState() = vendor::NoticeState{};
        app::setDialogs(&dialogs_);
        // The exit code is recorded and the process goes on, so a test can look at the state the
        // exit path leaves.
        app::setProcessEndHandler([this](int code) { ends_.append(code); });
        app::setVendorPageUrlForTests(server_.url());
        // All four limits are set, so a fetch that hangs in one phase fails after three seconds in
        // that phase and does not stall the test run.
        vendor::FetchTimeouts shortTimeouts;
        shortTimeouts.resolve = shortTimeouts.connect = shortTimeouts.send = shortTimeouts.receive =
            std::chrono::milliseconds(3000);
        app::setFetchTimeoutsForTests(shortTimeouts);
    }

    void TearDown() override {
        // The notice goes first, while the main window, the dialogs and the end handler still
        // exist, because closing it can write the log and show the main window.
        app::UnloadForm(QStringLiteral("frmInfo"));
        delete splash_;
        delete main_;
        // Objects handed to deleteLater() are destroyed only when their event is handled. No event
        // loop runs between tests, so the events are sent by hand here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        app::setVendorPageUrlForTests({});
        app::setFetchTimeoutsForTests({});
        // The handler holds a pointer to this fixture and the dialogs are one of its members, so
        // both have to be unhooked before the fixture is destroyed.
        app::setProcessEndHandler({});
        app::setStartUpSteps({});
        app::setDialogs(nullptr);
    }

    // One start: fresh windows and flags as the start-up hands them over, the log file kept.
    VendorStepOutcome runStep() {
        // The QPointers are null if the program already destroyed the windows, which makes these
        // deletes harmless. An open notice window is not unloaded here, so a test closes it before
        // it starts again.
        delete splash_;
        delete main_;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        app::runFlags() = app::RunFlags{};
        vendor::noticeState() = vendor::NoticeState{};
        // Cleared so that later checks see only the messages and exits of this start.
        dialogs_.clearShown();
        ends_.clear();
        main_ = new app::FrmMain;
        splash_ = new app::FrmLogo;
        splash_->show();
        return app::RunVendorStep(*splash_, *main_);
    }

    // A window counts only while frmInfo is registered as loaded, so one that is closed but not
    // yet destroyed is not returned.
    vendor::FrmInfo* noticeWindow() const {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* info = qobject_cast<vendor::FrmInfo*>(w);
                info && app::IsFormLoaded(u"frmInfo"_qs))
                return info;
        return nullptr;
    }

    // The user closes the notice, with the box ticked or not, after the reveal has run.
    void closeNotice(bool ticked) {
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on to its
        // own checks.
        vendor::FrmInfo* info = noticeWindow();
        ASSERT_NE(info, nullptr);
        // Stands in for the reveal, which runStep() does not reach. With the flag set, closing the
        // notice is expected to bring up the main window.
        app::runFlags().MainReady = 1;
        info->check1()->setChecked(ticked);
        QTest::mouseClick(info->command1(), Qt::LeftButton);
        EXPECT_FALSE(app::IsFormLoaded(QStringLiteral("frmInfo")));
    }

    QString logPath() const { return app::AppFolder() + QStringLiteral("InfoLog.txt"); }
    // The log is in the system encoding, so a test that plants Japanese text has to convert it
    // first. Plain ASCII entries are compared as bytes.
    QByteArray encoded(const QString& text) const {
        return platform::TextEncoding::system().encode(text);
    }

    // What each exit has in common, whatever its cause: an end is requested, no confirmation
    // question is asked, and neither window is left on screen. A window that is already destroyed
    // counts as hidden.
    void expectExitPath() {
        EXPECT_EQ(app::runFlags().SkipExitConfirm, 1);
        EXPECT_FALSE(ends_.isEmpty());
        EXPECT_FALSE(dialogs_.shown().join(u'\n').contains(u"question:"_qs));
        EXPECT_FALSE(main_ && main_->isVisible());
        EXPECT_FALSE(splash_ && splash_->isVisible());
    }

    QTemporaryDir folder_;
    PageServer server_;
    app::ScriptedDialogs dialogs_;
    QList<int> ends_;
    // QPointers, because the program may destroy these windows itself. They then read as null
    // instead of dangling.
    QPointer<app::FrmLogo> splash_;
    QPointer<app::FrmMain> main_;
};

TEST_F(VendorStepTest, NoServerWarnsAndTakesTheExitPath) {
    app::setVendorPageUrlForTests(urlWithoutServer());
    EXPECT_EQ(runStep(), VendorStepOutcome::ExitPathTaken);
    EXPECT_EQ(dialogs_.shown(), QStringList{kNoServerWarning});
    EXPECT_EQ(app::runFlags().AbortRequested, 1);
    EXPECT_EQ(vendor::noticeState().VendorPage, QString());
    expectExitPath();
}

// The page arrives, but its body tag is in small letters and the marker is matched in capitals.
// The result is the same warning as for an unreachable server, and the notice in the page is
// ignored.
TEST_F(VendorStepTest, PageWithoutBodyMarkerCountsAsNotFetched) {
    server_.setPage(QStringLiteral("<html><body>ラピコットメルヴァーンお知らせ：x</body></html>"));
    EXPECT_EQ(runStep(), VendorStepOutcome::ExitPathTaken);
    EXPECT_EQ(dialogs_.shown(), QStringList{kNoServerWarning});
    expectExitPath();
}

TEST_F(VendorStepTest, StatusLineTellsEachStage) {
    server_.setPage(noticePage(QStringLiteral("A")));
    QStringList seen;
    // A zero-interval timer fires whenever events are processed, so it samples the status line at
    // the step's own yields.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        // Showing the splash lets events run too, before any status is set.
        const QString status = splash_ ? splash_->statusText() : QString();
        // The timer can fire many times in one stage, so a status is added only when it differs
        // from the last one seen.
        if (!status.isEmpty() && (seen.isEmpty() || seen.last() != status)) seen.append(status);
    });
    watcher.start(0);
    EXPECT_EQ(runStep(), VendorStepOutcome::Continue);
    EXPECT_EQ(seen, (QStringList{kStatusAccess, kStatusFetched, kStatusNotice}));
    for (const QString& s : seen) EXPECT_TRUE(s.endsWith(QChar(0x2026)));
}

struct StopCase {
    const char* name;
    // A function, so that the page is built when the test runs and not while the cases are being
    // registered.
    std::function<QString()> page;
    bool stops;
};

class VendorStepStopTest : public VendorStepTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(VendorStepStopTest, RemoteStop) {
    server_.setPage(GetParam().page());
    const VendorStepOutcome outcome = runStep();
    if (GetParam().stops) {
        EXPECT_EQ(outcome, VendorStepOutcome::ExitPathTaken);
        EXPECT_EQ(dialogs_.shown(), QStringList{kStopWarning});
        expectExitPath();
    } else {
        // A page that neither stops the program nor carries a notice passes silently: no message,
        // no end request and no notice window.
        EXPECT_EQ(outcome, VendorStepOutcome::Continue);
        EXPECT_EQ(dialogs_.shown(), QStringList{});
        EXPECT_TRUE(ends_.isEmpty());
        EXPECT_EQ(app::runFlags().AbortRequested, 0);
        EXPECT_FALSE(app::IsFormLoaded(QStringLiteral("frmInfo")));
    }
}

// The stop needs both parts. The right marker with another code does not stop, and neither does
// the right code behind a marker in capitals.
INSTANTIATE_TEST_SUITE_P(
    Pages, VendorStepStopTest,
    ::testing::Values(
        StopCase{"StopCode", [] { return stopPage(vendor::stopCode()); }, true},
        StopCase{"OtherCode", [] { return stopPage(QStringLiteral("@@@@@@@")); }, false},
        StopCase{"MarkerInCapitals",
                 [] { return QStringLiteral("<BODY>URGENCY STOP：      ") + vendor::stopCode(); },
                 false},
        StopCase{"NoMarkers", [] { return QStringLiteral("<BODY>nothing here</BODY>"); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VendorStepTest, NewNoticeIsShownAndTheMainWindowWaitsForIt) {
    server_.setPage(noticePage(QStringLiteral("新しいお知らせ<BR>二行目<br /><BR>ここは切られる")));
    EXPECT_EQ(runStep(), VendorStepOutcome::Continue);
    EXPECT_EQ(dialogs_.shown(), QStringList{});
    vendor::FrmInfo* info = noticeWindow();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->isVisible());
    // Both spellings of the break become CR LF. The text ends after the first of the two adjacent
    // breaks, so the last sentence is cut and one CR LF remains.
    EXPECT_EQ(vendor::noticeState().NoticeText, QStringLiteral("新しいお知らせ\r\n二行目\r\n"));
    // QPlainTextEdit returns its lines separated by a bare LF, so the same text is compared here
    // without the CRs.
    EXPECT_EQ(info->text1()->toPlainText(), QStringLiteral("新しいお知らせ\n二行目\n"));
    EXPECT_FALSE(splash_->isVisible());
    EXPECT_FALSE(main_->isVisible());

    closeNotice(false);
    EXPECT_TRUE(main_->isVisible());
    // Closed without the tick: nothing is written, the notice comes again at the next start.
    EXPECT_FALSE(QFile::exists(logPath()));
    EXPECT_EQ(runStep(), VendorStepOutcome::Continue);
    EXPECT_NE(noticeWindow(), nullptr);
}

TEST_F(VendorStepTest, AcknowledgedNoticesBuildTheLogAcrossStarts) {
    server_.setPage(noticePage(QStringLiteral("A")));
    ASSERT_EQ(runStep(), VendorStepOutcome::Continue);
    closeNotice(true);
    // An entry is the notice with its CR LF, then an empty line as separator: "A\r\n" followed by
    // "\r\n".
    EXPECT_EQ(fileBytes(logPath()), QByteArray("A\r\n\r\n"));

    // The same notice again: already logged, not shown; the main window is left to the reveal.
    ASSERT_EQ(runStep(), VendorStepOutcome::Continue);
    EXPECT_EQ(noticeWindow(), nullptr);
    // runStep() has reset the notice state, so this text was read from the file during this start.
    EXPECT_EQ(vendor::noticeState().NoticeLog, QStringLiteral("A\r\n\r\n"));

    server_.setPage(noticePage(QStringLiteral("B1<BR>B2")));
    ASSERT_EQ(runStep(), VendorStepOutcome::Continue);
    closeNotice(true);
    // The second entry is appended and the first stays byte for byte: "A", empty line, "B1", "B2",
    // empty line.
    EXPECT_EQ(fileBytes(logPath()), QByteArray("A\r\n\r\nB1\r\nB2\r\n\r\n"));
    EXPECT_TRUE(dialogs_.shown().isEmpty());
}

// The lookup is a plain search for the text. "新版" with its line break stands at the end of the
// older entry, so it is found although no entry consists of it alone.
TEST_F(VendorStepTest, NoticeStandingInsideALongerEntryCountsAsLogged) {
    QFile log(logPath());
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write(encoded(QStringLiteral("前のお知らせ 新版\r\n\r\n")));
    log.close();
    server_.setPage(noticePage(QStringLiteral("新版")));
    ASSERT_EQ(runStep(), VendorStepOutcome::Continue);
    EXPECT_EQ(noticeWindow(), nullptr);
}

// An empty log is readable and holds no entries, so the notice is new and no warning appears.
TEST_F(VendorStepTest, EmptyLogFileShowsTheNotice) {
    QFile log(logPath());
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.close();
    server_.setPage(noticePage(QStringLiteral("A")));
    ASSERT_EQ(runStep(), VendorStepOutcome::Continue);
    EXPECT_NE(noticeWindow(), nullptr);
    EXPECT_TRUE(dialogs_.shown().isEmpty());
    closeNotice(true);
    EXPECT_EQ(fileBytes(logPath()), QByteArray("A\r\n\r\n"));
}

TEST_F(VendorStepTest, UnreadableLogIsReportedAndNeverRewritten) {
    // Larger than the reader takes: the file exists but cannot be read. Sparse, so it is cheap.
    QFile log(logPath());
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("A\r\n\r\n");
    // The file starts with the very notice the page serves. If its content were used, the notice
    // would count as logged, so the window opening below shows that it was not.
    ASSERT_TRUE(log.resize(vendor::kMaxNoticeLogBytes + 1));
    log.close();
    const QDateTime modified = QFileInfo(logPath()).lastModified();

    server_.setPage(noticePage(QStringLiteral("A")));
    EXPECT_EQ(runStep(), VendorStepOutcome::Continue);
    EXPECT_EQ(dialogs_.shown(), QStringList{kLogWarning});
    // The failed read only warns. Unlike a failed fetch, it does not ask for an abort.
    EXPECT_EQ(app::runFlags().AbortRequested, 0);
    EXPECT_TRUE(vendor::noticeState().NoticeLogReadFailed);
    ASSERT_NE(noticeWindow(), nullptr);
    EXPECT_FALSE(main_->isVisible());

    closeNotice(true);
    // The acknowledged notice is added in memory only. The size, the time and the first bytes
    // checked below show that the file was left alone.
    EXPECT_EQ(vendor::noticeState().NoticeLog, QStringLiteral("A\r\n"));
    const QFileInfo after(logPath());
    EXPECT_EQ(after.size(), vendor::kMaxNoticeLogBytes + 1);
    EXPECT_EQ(after.lastModified(), modified);
    EXPECT_EQ(fileBytes(logPath()).left(5), QByteArray("A\r\n\r\n"));
}

TEST_F(VendorStepTest, FolderNamedLikeTheLogIsNoLog) {
    // Only an ordinary file is a log: the notice is shown as new, and the failed write of the
    // acknowledged notice goes unreported.
    ASSERT_TRUE(QDir().mkpath(logPath()));
    server_.setPage(noticePage(QStringLiteral("A")));
    ASSERT_EQ(runStep(), VendorStepOutcome::Continue);
    EXPECT_NE(noticeWindow(), nullptr);
    EXPECT_FALSE(vendor::noticeState().NoticeLogReadFailed);
    closeNotice(true);
    EXPECT_TRUE(dialogs_.shown().isEmpty());
    EXPECT_TRUE(QFileInfo(logPath()).isDir());
}

TEST_F(VendorStepTest, WholeStartUpKeepsTheMainWindowHiddenUntilTheNoticeCloses) {
    server_.setPage(noticePage(QStringLiteral("A")));
    app::setStartUpSteps({[] { return false; }, [] {}, {}});
    // Only the main window is made here. RunStartUp() brings up and removes the splash itself,
    // unlike runStep(), which is handed both.
    main_ = new app::FrmMain;
    app::RunStartUp(*main_);
    EXPECT_EQ(app::runFlags().MainReady, 1);
    EXPECT_FALSE(app::IsFormLoaded(QStringLiteral("frmLogo")));
    ASSERT_TRUE(app::IsFormLoaded(QStringLiteral("frmInfo")));
    // The main window is ready but stays hidden, since the open notice holds it back.
    EXPECT_FALSE(main_->isVisible());

    vendor::FrmInfo* info = noticeWindow();
    ASSERT_NE(info, nullptr);
    // Clicked directly, because closeNotice() would set MainReady itself and hide whether the
    // start-up had done so.
    QTest::mouseClick(info->command1(), Qt::LeftButton);
    EXPECT_TRUE(main_->isVisible());
    EXPECT_TRUE(ends_.isEmpty());
    EXPECT_TRUE(dialogs_.shown().isEmpty());
}

TEST_F(VendorStepTest, ProgramEndingWhileTheNoticeIsOpenStillLogsATickedNotice) {
    server_.setPage(noticePage(QStringLiteral("A")));
    ASSERT_EQ(runStep(), VendorStepOutcome::Continue);
    vendor::FrmInfo* info = noticeWindow();
    ASSERT_NE(info, nullptr);
    info->check1()->setChecked(true);
    // No button is clicked. The exit path unloads the notice, and that unloading alone has to
    // write the ticked entry before the single end with code 0.
    app::TakeExitPath(*main_);
    EXPECT_FALSE(app::IsFormLoaded(QStringLiteral("frmInfo")));
    EXPECT_EQ(ends_, QList<int>{0});
    EXPECT_EQ(fileBytes(logPath()), QByteArray("A\r\n\r\n"));
}

// The session ends (the main window is closed by the system) during one of the step's yields.
struct QuitCase {
    const char* name;
    QString stage;  // the status line at the yield where the close arrives
    // When false, the fetch would fail after the close, and its warning must not appear because
    // the program is already quitting.
    bool serverUp;
};

class VendorStepQuitTest : public VendorStepTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(VendorStepQuitTest, QuittingEndsTheStepWithoutMessages) {
    if (!GetParam().serverUp) app::setVendorPageUrlForTests(urlWithoutServer());
    server_.setPage(noticePage(QStringLiteral("A")));
    bool closed = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        // The flag limits the close to one, since the timer goes on firing with the same status.
        // The pointers are checked because the windows may be gone by then.
        if (!closed && splash_ && splash_->statusText() == GetParam().stage && main_) {
            closed = true;
            main_->Unload(2);
        }
    });
    watcher.start(0);
    EXPECT_EQ(runStep(), VendorStepOutcome::ExitPathTaken);
    // Guards against an empty pass: if the stage never came up, the main window was never closed.
    EXPECT_TRUE(closed);
    EXPECT_EQ(app::runFlags().Quitting, 1);
    EXPECT_EQ(dialogs_.shown(), QStringList{});
    EXPECT_FALSE(app::IsFormLoaded(QStringLiteral("frmInfo")));
    EXPECT_FALSE(app::IsFormLoaded(QStringLiteral("frmLogo")));
    expectExitPath();
    // A notice window opened after the close was unloaded again, its closing having run.
    const bool noticeOpened = GetParam().stage == kStatusNotice;
    // Closing the notice puts its text into the log in memory. The box was not ticked, so no file
    // appears.
    EXPECT_EQ(vendor::noticeState().NoticeLog, noticeOpened ? u"A\r\n"_qs : QString());
    EXPECT_FALSE(QFile::exists(logPath()));
}

INSTANTIATE_TEST_SUITE_P(Stages, VendorStepQuitTest,
                         ::testing::Values(QuitCase{"BeforeTheFetch", kStatusAccess, true},
                                           QuitCase{"BeforeAFailedFetch", kStatusAccess, false},
                                           QuitCase{"DuringTheNoticeStep", kStatusNotice, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
