/*
 * Fetches the vendor's page during start-up and decides from its text whether the program goes on,
 * stops, or shows a notice window first. The text travels through the shared NoticeState: it is
 * stored whole, checked for the stop code, then narrowed to the notice and compared with the
 * notice log. The fetch, the extraction and the log read are handed yieldToEvents, so Quitting may
 * be set and windows may vanish between two steps; hence the guarded pointers and repeated flag
 * checks. AbortRequested carries a failure from a helper to its caller, which either takes the
 * exit path or clears the flag.
 */
#include "app/VendorStep.h"

#include "app/AppFolder.h"
#include "app/Dialogs.h"
#include "app/Forms.h"
#include "app/FrmLogo.h"
#include "app/FrmMain.h"
#include "app/RunFlags.h"
#include "app/StartUp.h"
#include "platform/FileTests.h"
#include "vendor/Notice.h"
#include "vendor/NoticeLog.h"
#include "vendor/NoticeState.h"
#include "vendor/PageFetch.h"
#include "vendor/RemoteStop.h"
#include "vendor/VendorConfig.h"
#include "vendor/window/FrmInfo.h"
#include "vendor/window/NoticeWindowHost.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>

namespace app {

namespace {

const QString kNoticeWindow = QStringLiteral("frmInfo");

struct StepSettings {
    QString url;  // empty: the configured vendor page
    vendor::FetchTimeouts timeouts;
};

// Read when the fetch starts, so the setters below must run before RunVendorStep to affect it.
StepSettings& stepSettings() {
    static StepSettings settings;
    return settings;
}

QString noticeLogPath() {
    return AppFolder() + QLatin1String(vendor::kNoticeLogFileName);
}

// The notice window's view of the program: the run flags, the main window, the notice log file
// and the registry of loaded windows. Owned by the window it serves.
class NoticeHost : public QObject, public vendor::NoticeWindowHost {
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
        if (vendor::noticeState().NoticeLogReadFailed) return;
        vendor::WriteNoticeLog(noticeLogPath(), log);
    }
    void windowUnloaded(QWidget* window) override { markUnloaded(window); }

private:
    // Becomes null when the main window is deleted; showMainWindow then does nothing.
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

// The outcome is the same when the main window is already gone: nothing is left to unload, but the
// start-up must still stop.
VendorStepOutcome exitPath(const QPointer<FrmMain>& main) {
    if (main) TakeExitPath(*main);
    return VendorStepOutcome::ExitPathTaken;
}

// The page text, or the empty string after the failure has been reported.
QString FetchVendorPage(const QPointer<FrmLogo>& splash) {
    const StepSettings& settings = stepSettings();
    const QString url = settings.url.isEmpty() ? vendor::vendorPageUrl() : settings.url;
    const QString page = vendor::FetchPageText(url, settings.timeouts, yieldToEvents);
    // An empty text counts as a failure whatever its reason; RunVendorStep learns of it through
    // AbortRequested, not from the returned string.
    if (!page.isEmpty()) return page;
    hideSplash(splash);
    unloadNoticeWindow();
    if (!runFlags().Quitting)
        dialogs().warning(QStringLiteral("サーバーにアクセスできませんでした。"));
    runFlags().AbortRequested = 1;
    return {};
}

// Fills NoticeLog from the log file. On failure reports, remembers that the file must not be
// rewritten and sets AbortRequested.
void ReadNoticeLog(const QPointer<FrmLogo>& splash) {
    vendor::NoticeState& state = vendor::noticeState();
    const vendor::NoticeLogRead read = vendor::ReadNoticeLog(noticeLogPath(), yieldToEvents);
    switch (read.status) {
        case vendor::NoticeLogRead::Status::Absent:
            return;
        case vendor::NoticeLogRead::Status::Read:
            // An empty log file is not a failure: NoticeLog stays as it was and the file may still
            // be written later.
            if (!read.text.isEmpty()) state.NoticeLog = read.text;
            return;
        case vendor::NoticeLogRead::Status::Failed:
            break;
    }
    // Outlasts AbortRequested, which RunNoticeStep clears again, and so still holds back
    // NoticeHost::writeNoticeLog when the notice window wants to save.
    state.NoticeLogReadFailed = true;
    hideSplash(splash);
    unloadNoticeWindow();
    if (!runFlags().Quitting) dialogs().warning(QStringLiteral("InfoLogファイルオープンエラー"));
    runFlags().AbortRequested = 1;
}

void ShowNotice(const QPointer<FrmLogo>& splash, const QPointer<FrmMain>& main) {
    hideSplash(splash);
    // The host comes first because the window takes a reference to it. Once it is the window's
    // child, Qt deletes it in the window's base destructor, so it is still valid while FrmInfo's
    // own destructor runs.
    auto* host = new NoticeHost(main);
    auto* info = new vendor::FrmInfo(*host);
    host->setParent(info);
    info->show();
    info->text1()->setPlainText(vendor::noticeState().NoticeText);
    if (main) main->hide();
}

void RunNoticeStep(const QPointer<FrmLogo>& splash, const QPointer<FrmMain>& main) {
    vendor::NoticeState& state = vendor::noticeState();
    RunFlags& flags = runFlags();
    const std::optional<QString> notice = vendor::extractNotice(state.NoticeText, yieldToEvents);
    if (!notice) return;
    state.NoticeText = *notice;
    // Without a log file there is nothing to compare with, and the notice is shown straight away.
    if (platform::isRegularFile(QFile::encodeName(noticeLogPath()).toStdString())) {
        ReadNoticeLog(splash);
        // After a failed read AbortRequested is 1: the log is not consulted, the flag goes back to
        // 0 below and the notice is shown. An unreadable log thus costs a warning, not the
        // start-up.
        if (flags.AbortRequested != 1 && vendor::noticeIsLogged(state.NoticeLog, state.NoticeText))
            return;
        flags.AbortRequested = 0;
    }
    ShowNotice(splash, main);
}

}  // namespace

void setVendorPageUrlForTests(const QString& url) {
    stepSettings().url = url;
}

void setFetchTimeoutsForTests(const vendor::FetchTimeouts& timeouts) {
    stepSettings().timeouts = timeouts;
}

VendorStepOutcome RunVendorStep(FrmLogo& splashWindow, FrmMain& mainWindow) {
    // A close during one of the yields may take either window away.
    const QPointer<FrmLogo> splash(&splashWindow);
    const QPointer<FrmMain> main(&mainWindow);
    RunFlags& flags = runFlags();
    vendor::NoticeState& state = vendor::noticeState();

    setStatus(splash, QStringLiteral("サーバーにアクセスしています…"));
    yieldToEvents();

    state.VendorPage = FetchVendorPage(splash);
    // Quitting is tested as well, since a close served during the fetch can set it even though the
    // page arrived.
    if (flags.AbortRequested || flags.Quitting) return exitPath(main);

    state.NoticeText = state.VendorPage;
    setStatus(splash, QStringLiteral("データを取得中…"));

    // Tested on the whole page before the notice is cut out of it, so a stop takes precedence over
    // a notice.
    if (vendor::remoteStopFires(state.VendorPage, vendor::stopCode())) {
        hideSplash(splash);
        if (!flags.Quitting)
            dialogs().warning(QStringLiteral("現在ラピコットメルヴァーンを起動出来ません。"));
        return exitPath(main);
    }
    yieldToEvents();

    setStatus(splash, QStringLiteral("お知らせデータをチェック中…"));
    RunNoticeStep(splash, main);

    // ShowNotice does not look at Quitting, so a notice window opened after a close request is
    // taken down here.
    if (flags.Quitting) {
        hideSplash(splash);
        unloadNoticeWindow();
        return exitPath(main);
    }
    return VendorStepOutcome::Continue;
}

}  // namespace app
