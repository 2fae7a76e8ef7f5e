#include "app/StartUp.h"

#include "app/AppFolder.h"
#include "app/AppResources.h"
#include "app/Dialogs.h"
#include "app/Forms.h"
#include "app/FrmLogo.h"
#include "app/FrmMain.h"
#include "app/RunFlags.h"
#include "platform/SingleCopy.h"

#include <QPointer>
#include <QPushButton>

#include <cstdio>
#include <utility>

namespace app {

namespace {

StartUpSteps& replacementSteps() {
    static StartUpSteps steps;
    return steps;
}

bool anotherCopyIsRunning() {
    const auto& query = replacementSteps().anotherCopyIsRunning;
    return query ? query() : platform::anotherCopyIsRunning();
}

void computeAppFolder() {
    const auto& compute = replacementSteps().computeAppFolder;
    if (compute)
        compute();
    else
        ComputeAppFolder();
}

VendorStepOutcome vendorStep(FrmLogo& splash, FrmMain& main) {
    const auto& step = replacementSteps().vendorStep;
    return step ? step(splash, main) : RunVendorStep(splash, main);
}

// LAPIMERVAN_EXIT_AFTER_START=1: right after the reveal, name the windows on the screen and
// leave through the exit path. Lets a test run the real program to the end of its start.
bool exitAfterStart() {
    static const bool set = qEnvironmentVariableIntValue("LAPIMERVAN_EXIT_AFTER_START") == 1;
    return set;
}

void reportShownWindows() {
    const QByteArray line = "shown: " + visibleWindowNames().join(u' ').toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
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
    if (IsFormLoaded(QStringLiteral("frmLogo"))) UnloadForm(QStringLiteral("frmLogo"));
    if (!IsFormLoaded(QStringLiteral("frmInfo"))) main.show();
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

void setStartUpSteps(StartUpSteps steps) {
    replacementSteps() = std::move(steps);
}

void RunStartUp(FrmMain& main) {
    RunFlags& flags = runFlags();

    if (anotherCopyIsRunning()) {
        dialogs().beep();
        dialogs().information(kAlreadyRunningMessage);
        TakeExitPath(main);
        return;
    }

    // Unloading deletes the splash later on; the pointer notices.
    QPointer<FrmLogo> splash = new FrmLogo;
    splash->show();

    computeAppFolder();

    if (AppFolder().size() > kMaxAppFolderLength) {
        if (!flags.Quitting) dialogs().information(kFolderTooLongMessage);
        TakeExitPath(main);
        return;
    }

    if (vendorStep(*splash, main) == VendorStepOutcome::ExitPathTaken) return;

    if (!reveal(main, splash)) return;

    if (exitAfterStart()) {
        reportShownWindows();
        TakeExitPath(main);
    }
}

void TakeExitPath(FrmMain& main) {
    runFlags().SkipExitConfirm = 1;
    main.Unload(1);
}

}  // namespace app
