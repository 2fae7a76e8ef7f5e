#include "app/PublisherStep.h"

#include "app/StartUp.h"
#include "gui/Forms.h"
#include "gui/FrmInfo.h"
#include "gui/FrmLogo.h"
#include "gui/FrmMain.h"
#include "gui/NoticeWindowHost.h"
#include "platform/FileNames.h"
#include "platform/FileTests.h"
#include "publisher/Notice.h"
#include "publisher/NoticeLog.h"
#include "publisher/NoticeState.h"
#include "publisher/PageFetch.h"
#include "publisher/PublisherConfig.h"
#include "publisher/RemoteStop.h"
#include "run/AppFolder.h"
#include "run/Messages.h"
#include "run/RunFlags.h"
#include "run/Services.h"

#include <QPlainTextEdit>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace app {

using gui::FrmLogo;
using gui::FrmMain;
using gui::IsFormLoaded;
using gui::UnloadForm;
using run::AppFolder;
using run::dialogs;
using run::runFlags;
namespace messages = run::messages;

namespace {

const QString kNoticeWindow = u"frmInfo"_s;

QString noticeLogPath() {
    return AppFolder() + QLatin1String(publisher::kNoticeLogFileName);
}

// The notice window's view of the program: the run flags, the main window, the notice log file
// and the registry of loaded windows. Owned by the window it serves.
class NoticeHost : public QObject, public gui::NoticeWindowHost {
public:
    explicit NoticeHost(const QPointer<FrmMain>& main) : main_(main) {}

    bool busy() const override { return runFlags().Busy; }
    void setBusy(bool busy) override { runFlags().Busy = busy ? 1 : 0; }
    bool mainReady() const override { return runFlags().MainReady; }
    void showMainWindow() override {
        if (main_) main_->show();
    }
    void writeNoticeLog(const QString& log) override {
        // A log that exists but could not be read is never rewritten: its unread entries would
        // be lost. A write that fails is ignored.
        const publisher::NoticeState& state = publisher::noticeState();
        if (state.NoticeLogReadFailed) return;
        // The log only ever grows at its end: the bytes read at start stay exactly as they are,
        // and only what was appended since is encoded.
        publisher::WriteNoticeLog(noticeLogPath(), state.NoticeLogBytes,
                                  log.mid(state.NoticeLogReadLength));
    }
    void windowUnloaded(QWidget* window) override { gui::markUnloaded(window); }

private:
    QPointer<FrmMain> main_;
};

void setStatus(const QPointer<FrmLogo>& splash, const QString& text) {
    if (splash) splash->setStatusText(text);
}

void hideSplash(const QPointer<FrmLogo>& splash) {
    if (splash) splash->hide();
}

void unloadNoticeWindow() {
    if (IsFormLoaded(kNoticeWindow)) UnloadForm(kNoticeWindow);
}

PublisherStepOutcome exitPath(const QPointer<FrmMain>& main) {
    if (main) TakeExitPath(*main);
    return PublisherStepOutcome::ExitPathTaken;
}

// The page text, or the empty string after the failure has been reported.
QString FetchVendorPage(const QPointer<FrmLogo>& splash) {
    const StartUpServices& settings = startUpServices();
    const QString url =
        settings.pageUrl.isEmpty() ? publisher::publisherPageUrl() : settings.pageUrl;
    // While the transfer waits, the window thread keeps dispatching its events: the splash
    // repaints, and a close request (a signal, the end of the session) is served at once and
    // abandons the fetch.
    const QString page =
        publisher::FetchPageText(url, settings.fetchTimeouts, gui::yieldToEvents, [] {
            gui::yieldToEvents();
            return !runFlags().Quitting;
        });
    if (!page.isEmpty()) return page;
    hideSplash(splash);
    unloadNoticeWindow();
    if (!runFlags().Quitting) dialogs().warning(messages::ServerUnreachable);
    runFlags().AbortRequested = 1;
    return {};
}

// Fills NoticeLog from the log file. On failure reports, remembers that the file must not be
// rewritten and sets AbortRequested.
void ReadNoticeLog(const QPointer<FrmLogo>& splash) {
    publisher::NoticeState& state = publisher::noticeState();
    const publisher::NoticeLogRead read =
        publisher::ReadNoticeLog(noticeLogPath(), gui::yieldToEvents);
    switch (read.status) {
        case publisher::NoticeLogRead::Status::Absent:
            return;
        case publisher::NoticeLogRead::Status::Read:
            if (!read.text.isEmpty()) {
                state.NoticeLog = read.text;
                state.NoticeLogBytes = read.bytes;
                state.NoticeLogReadLength = read.text.size();
            }
            return;
        case publisher::NoticeLogRead::Status::Failed:
            break;
    }
    state.NoticeLogReadFailed = true;
    hideSplash(splash);
    unloadNoticeWindow();
    if (!runFlags().Quitting) dialogs().warning(messages::NoticeLogOpenFailed);
    runFlags().AbortRequested = 1;
}

void ShowNotice(const QPointer<FrmLogo>& splash, const QPointer<FrmMain>& main) {
    hideSplash(splash);
    auto* host = new NoticeHost(main);
    auto* info = new gui::FrmInfo(*host);
    host->setParent(info);
    info->show();
    info->text1()->setPlainText(publisher::noticeState().NoticeText);
    if (main) main->hide();
}

void RunNoticeStep(const QPointer<FrmLogo>& splash, const QPointer<FrmMain>& main) {
    publisher::NoticeState& state = publisher::noticeState();
    run::RunFlags& flags = runFlags();
    const std::optional<QString> notice =
        publisher::extractNotice(state.NoticeText, gui::yieldToEvents);
    if (!notice) return;
    state.NoticeText = *notice;
    if (platform::isRegularFile(platform::fileName(noticeLogPath()))) {
        ReadNoticeLog(splash);
        if (flags.AbortRequested != 1 &&
            publisher::noticeIsLogged(state.NoticeLog, state.NoticeText))
            return;
        flags.AbortRequested = 0;
    }
    ShowNotice(splash, main);
}

}  // namespace

PublisherStepOutcome RunPublisherStep(FrmLogo& splashWindow, FrmMain& mainWindow) {
    // A close during one of the yields may take either window away.
    const QPointer<FrmLogo> splash(&splashWindow);
    const QPointer<FrmMain> main(&mainWindow);
    run::RunFlags& flags = runFlags();
    publisher::NoticeState& state = publisher::noticeState();

    setStatus(splash, messages::StatusConnecting);
    gui::yieldToEvents();

    state.VendorPage = FetchVendorPage(splash);
    if (flags.AbortRequested || flags.Quitting) return exitPath(main);

    state.NoticeText = state.VendorPage;
    setStatus(splash, messages::StatusFetching);

    if (publisher::remoteStopFires(state.VendorPage, publisher::stopCode())) {
        hideSplash(splash);
        if (!flags.Quitting) dialogs().warning(messages::RemoteStop);
        return exitPath(main);
    }
    gui::yieldToEvents();

    setStatus(splash, messages::StatusCheckingNotice);
    RunNoticeStep(splash, main);

    if (flags.Quitting) {
        hideSplash(splash);
        unloadNoticeWindow();
        return exitPath(main);
    }
    return PublisherStepOutcome::Continue;
}

}  // namespace app
