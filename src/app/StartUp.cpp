#include "app/StartUp.h"

#include "dedup/ResultFile.h"
#include "gui/Forms.h"
#include "gui/FrmLogo.h"
#include "gui/FrmMain.h"
#include "platform/FileNames.h"
#include "platform/SingleCopy.h"
#include "run/AppFolder.h"
#include "run/Messages.h"
#include "run/RunFlags.h"
#include "run/Services.h"

#include <QPointer>
#include <QScopeGuard>

using namespace Qt::StringLiterals;

namespace app {

using gui::FrmLogo;
using gui::FrmMain;
using gui::IsFormLoaded;
using gui::UnloadForm;
using run::AppFolder;
using run::dialogs;
using run::RunFlags;
using run::runFlags;

namespace {

platform::SingleCopy::State takeSingleCopyLock(const QString& folder) {
    const auto& take = startUpServices().takeSingleCopyLock;
    if (take) return take(folder);
    // Kept until the process ends; the system lets go of it however the process ends.
    static platform::SingleCopy programCopy(folder);
    return programCopy.take();
}

void computeAppFolder() {
    const auto& compute = startUpServices().computeAppFolder;
    if (compute)
        compute();
    else
        run::ComputeAppFolder();
}

PublisherStepOutcome publisherStep(FrmLogo& splash, FrmMain& main) {
    const auto& step = startUpServices().publisherStep;
    return step ? step(splash, main) : RunPublisherStep(splash, main);
}

// Steps 1 to 7 of the reveal; false when it took the exit path instead.
bool reveal(FrmMain& main, QPointer<FrmLogo>& splash) {
    RunFlags& flags = runFlags();
    if (flags.Quitting) {
        if (splash) splash->hide();
        TakeExitPath(main);
        return false;
    }
    FrmMain::setFaceColour(main.Command1, FrmMain::EnabledFaceColour);
    if (IsFormLoaded(u"frmLogo"_s)) UnloadForm(u"frmLogo"_s);
    if (!IsFormLoaded(u"frmInfo"_s)) main.show();
    // In front of the other programs' windows without staying there; a hidden main window (the
    // notice window is up) is left alone.
    if (main.isVisible()) {
        main.raise();
        main.activateWindow();
    }
    flags.MainReady = 1;
    return true;
}

}  // namespace

StartUpServices& startUpServices() {
    static StartUpServices set;
    return set;
}

void RunStartUp(FrmMain& main) {
    // The start-up dispatches window events while it waits (the page fetch above all); none of
    // them may start it a second time.
    static bool running = false;
    if (running) return;
    running = true;
    const auto done = qScopeGuard([] { running = false; });
    RunFlags& flags = runFlags();

    // The lock lives in the program folder, so the folder is worked out before anything is shown:
    // a refused copy shows no splash.
    computeAppFolder();
    const platform::SingleCopy::State copy = takeSingleCopyLock(AppFolder());
    if (copy == platform::SingleCopy::State::HeldByAnotherCopy) {
        dialogs().beep();
        dialogs().information(run::messages::AlreadyRunning);
        TakeExitPath(main);
        return;
    }

    // Unloading deletes the splash later on; the pointer notices.
    QPointer<FrmLogo> splash = new FrmLogo;
    splash->show();

    if (AppFolder().size() > kMaxAppFolderLength) {
        if (!flags.Quitting) dialogs().information(run::messages::FolderTooLong);
        TakeExitPath(main);
        return;
    }

    // Only while this copy holds the folder's lock can no running copy own a temporary file left
    // there; without a lock nothing is removed.
    if (copy == platform::SingleCopy::State::Held)
        dedup::removeLeftoverTemporaryFiles(platform::fileName(AppFolder()));

    if (publisherStep(*splash, main) == PublisherStepOutcome::ExitPathTaken) return;

    if (!reveal(main, splash)) return;

    if (const auto& after = startUpServices().afterReveal) after(main);
}

void TakeExitPath(FrmMain& main) {
    runFlags().SkipExitConfirm = 1;
    main.Unload(run::CloseReason::Program);
}

}  // namespace app
