#include "gui/FrmMain.h"

#include "run/AppFolder.h"
#include "run/Messages.h"
#include "run/Services.h"
#include "gui/Dialogs.h"
#include "gui/Forms.h"
#include "run/ProcessEnd.h"
#include "run/RunFlags.h"
#include "dedup/LineBreaks.h"
#include "dedup/LineFilter.h"
#include "dedup/ResultFile.h"
#include "platform/FileTests.h"
#include "platform/TextEncoding.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include <new>

using namespace Qt::StringLiterals;

namespace gui {

using run::Answer;
using run::AppFolder;
using run::dialogs;
using run::RunFlags;
using run::runFlags;
namespace messages = run::messages;

namespace {


std::string localPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Sets `role` in every colour group, so that the colour also holds while the widget is disabled.
void setAllGroups(QPalette& palette, QPalette::ColorRole role, const QColor& colour) {
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, role, colour);
}

}  // namespace

FrmMain::FrmMain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName(u"frmMain"_s);
    setWindowTitle(messages::ProgramTitle);
    setFixedSize(ClientWidth, ClientHeight);

    QPalette windowPalette = palette();
    setAllGroups(windowPalette, QPalette::Window, BackgroundColour);
    setPalette(windowPalette);
    setAutoFillBackground(true);

    // Frame1 and Check1: pale yellow text on the window's dark grey.
    QPalette captionPalette = windowPalette;
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        for (auto group : {QPalette::Active, QPalette::Inactive})
            captionPalette.setColor(group, role, CaptionColour);
    setAllGroups(captionPalette, QPalette::Button, BackgroundColour);

    Frame1 = new QGroupBox(u"重複チェック"_s, this);
    Frame1->setObjectName(u"Frame1"_s);
    Frame1->setGeometry(16, 8, 449, 49);
    Frame1->setPalette(captionPalette);
    Frame1->setAutoFillBackground(true);

    P1 = new QProgressBar(Frame1);
    P1->setObjectName(u"P1"_s);
    P1->setGeometry(8, 24, 433, 13);
    P1->setOrientation(Qt::Horizontal);
    P1->setRange(0, 100);
    P1->setValue(0);
    P1->setTextVisible(false);
    // The bar keeps the system's colours rather than the frame's.
    {
        const QPalette system = QApplication::palette(P1);
        QPalette barPalette;
        for (int r = 0; r < QPalette::NColorRoles; ++r) {
            const auto role = static_cast<QPalette::ColorRole>(r);
            for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                barPalette.setColor(group, role, system.color(group, role));
        }
        P1->setPalette(barPalette);
    }

    Check1 = new QCheckBox(u"改行をCrLfに統一する(&A)"_s, this);
    Check1->setObjectName(u"Check1"_s);
    Check1->setGeometry(16, 64, 153, 17);
    Check1->setPalette(captionPalette);
    Check1->setAutoFillBackground(true);
    Check1->setChecked(false);

    Command1 = new QPushButton(u"ファイル開く(&B)"_s, this);
    Command1->setObjectName(u"Command1"_s);
    Command1->setGeometry(234, 64, 89, 41);

    Command3 = new QPushButton(u"中止(&C)"_s, this);
    Command3->setObjectName(u"Command3"_s);
    Command3->setGeometry(322, 64, 73, 41);
    Command3->setEnabled(false);

    Command4 = new QPushButton(u"リセット(&D)"_s, this);
    Command4->setObjectName(u"Command4"_s);
    Command4->setGeometry(394, 64, 73, 41);
    Command4->setEnabled(false);

    // Every button starts grey; the reveal paints the open button.
    for (QPushButton* button : {Command1, Command3, Command4})
        setFaceColour(button, DisabledFaceColour);

    L1 = new QLabel(this);
    L1->setObjectName(u"L1"_s);
    L1->setGeometry(16, 91, 201, 13);
    L1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    L1->setTextFormat(Qt::PlainText);
    {
        QPalette labelPalette = windowPalette;
        setAllGroups(labelPalette, QPalette::Window, LabelBackgroundColour);
        setAllGroups(labelPalette, QPalette::WindowText, LabelTextColour);
        L1->setPalette(labelPalette);
    }
    L1->setAutoFillBackground(true);

    setTabOrder(Check1, Command1);
    setTabOrder(Command1, Command3);
    setTabOrder(Command3, Command4);

    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(Command3, &QPushButton::clicked, this, [this] { Command3_Click(); });
    connect(Command4, &QPushButton::clicked, this, [this] { Command4_Click(); });
}

FrmMain::~FrmMain() = default;

void FrmMain::setFaceColour(QPushButton* button, QColor colour) {
    QPalette p = button->palette();
    setAllGroups(p, QPalette::Button, colour);
    button->setPalette(p);
}

QColor FrmMain::faceColour(const QPushButton* button) {
    return button->palette().color(QPalette::Active, QPalette::Button);
}

void FrmMain::PaintButtons() {
    for (QPushButton* button : {Command1, Command3, Command4})
        setFaceColour(button, button->isEnabled() ? EnabledFaceColour : DisabledFaceColour);
}

void FrmMain::ShowBusyButtons() {
    Command1->setEnabled(false);
    Command3->setEnabled(true);
    Command4->setEnabled(false);
    Check1->setEnabled(false);
    PaintButtons();
}

void FrmMain::ShowDoneButtons() {
    Command1->setEnabled(false);
    Command3->setEnabled(false);
    Command4->setEnabled(true);
    Check1->setEnabled(true);
    PaintButtons();
}

void FrmMain::ResetRun() {
    RunFlags& flags = runFlags();
    L1->clear();
    flags.Busy = 0;
    ResultSaved = 0;
    ResultText.clear();
    flags.AbortRequested = 0;
    ResultReady = 0;
    P1->setValue(0);
    Command1->setEnabled(true);
    Command3->setEnabled(false);
    Command4->setEnabled(false);
    Check1->setEnabled(true);
    // The result never lives in a widget, so there is no text box to empty here.
    PaintButtons();
}

void FrmMain::Command1_Click() {
    if (runFlags().Busy) return;
    FileOpen();
    if (ResultReady) {
        ShowBusyButtons();
        SaveSequence();
    }
}

void FrmMain::Command3_Click() {
    runFlags().AbortRequested = 1;
}

void FrmMain::Command4_Click() {
    const RunFlags& flags = runFlags();
    if (flags.Busy || flags.Quitting) return;
    if (dialogs().question(messages::ResetQuestion) == Answer::Yes) ResetRun();
}

void FrmMain::SaveSequence() {
    RunFlags& flags = runFlags();
    if (ResultSaved || flags.Busy) return;
    flags.AbortRequested = 0;
    Command4->setEnabled(false);
    Command3->setEnabled(true);
    PaintButtons();
    SaveResultFile();
    if (ResultSaved) {
        ShowDoneButtons();
        if (!flags.Quitting) dialogs().information(messages::Completed);
        flags.Busy = 0;
        return;
    }
    ResetRun();
    if (!flags.Quitting) dialogs().information(messages::Aborted);
}

void FrmMain::FileOpen() {
    RunFlags& flags = runFlags();
    if (flags.Busy) return;
    ResultReady = 0;
    ResultSaved = 0;
    flags.AbortRequested = 0;
    ResultText.clear();

    QString path = dialogs().openFileName(qtFileFilter(messages::FileFilter));
    if (path.isEmpty()) {
        ResetRun();
        return;
    }

    flags.Busy = 1;
    ShowBusyButtons();

    const auto size = platform::regularFileSize(localPath(path));
    if (!size) {
        failureHandler();
        return;
    }
    if (*size == 0) {
        ResetRun();
        return;
    }

    if (Check1->isChecked() && !unifyHook(path)) return;

    bool tooLong = false;
    FilterOutcome outcome;
    try {
        outcome = filterFile(path, tooLong);
    } catch (const std::bad_alloc&) {
        outcome = FilterOutcome::Failed;
    }
    // The filter and its memory are gone by now, before any message is shown.
    switch (outcome) {
        case FilterOutcome::Completed:
            return;
        case FilterOutcome::Stopped:
            stopPath(tooLong);
            return;
        case FilterOutcome::Failed:
            failureHandler();
            return;
    }
}

FrmMain::FilterOutcome FrmMain::filterFile(const QString& path, bool& tooLong) {
    using Status = dedup::LineFilter::Status;
    const RunFlags& flags = runFlags();

    dedup::LineFilter filter(platform::TextEncoding::system());
    if (!filter.open(localPath(path))) return FilterOutcome::Failed;
    P1->setMaximum(100);

    Status status;
    for (;;) {
        status = filter.step(std::chrono::steady_clock::now() + run::services().yieldInterval);
        if (status == Status::ReadError || status == Status::OutOfMemory)
            return FilterOutcome::Failed;
        L1->setText(QString::number(filter.linesRead()));
        P1->setValue(dedup::progressBarPosition(filter.countedLines()));
        yieldToEvents();
        if (status == Status::LineTooLong) tooLong = true;
        if (tooLong || flags.Quitting || flags.AbortRequested) return FilterOutcome::Stopped;
        if (status != Status::More) break;
    }
    filter.close();

    // The last yield before the result is taken: an abort or a close seen here stops the run
    // like one seen between two lines; a run is never completed after it.
    yieldToEvents();
    if (flags.Quitting || flags.AbortRequested) return FilterOutcome::Stopped;
    if (status != Status::Finished) return FilterOutcome::Failed;

    const std::uint64_t lines = filter.keptLines();
    ResultText = filter.takeResult();
    L1->setText(QString::number(lines) + messages::LinesSuffix);
    Command3->setEnabled(false);
    Command4->setEnabled(true);
    PaintButtons();
    P1->setValue(100);
    ResultReady = 1;
    runFlags().Busy = 0;
    return FilterOutcome::Completed;
}

bool FrmMain::unifyHook(QString& path) {
    RunFlags& flags = runFlags();
    bool written = false;
    try {
        written = dedup::UnifyLineBreaks(localPath(path), localPath(AppFolder()),
                                         [] { yieldToEvents(); });
    } catch (const std::bad_alloc&) {
        written = false;
    }
    if (!written && !flags.Quitting) dialogs().warning(messages::UnifyFailed);
    if (written) {
        path = AppFolder() + QString::fromLatin1(dedup::kWorkingCopyName);
        if (platform::isRegularFile(localPath(path))) return true;
    }
    ResetRun();
    if (flags.Quitting) {
        flags.SkipExitConfirm = 1;
        Unload(run::CloseReason::Program);
        return false;
    }
    dialogs().information(messages::ReplaceFailed);
    return false;
}

void FrmMain::stopPath(bool tooLong) {
    RunFlags& flags = runFlags();
    ResetRun();
    if (flags.Quitting) {
        flags.SkipExitConfirm = 1;
        Unload(run::CloseReason::Program);
        return;
    }
    dialogs().information(tooLong ? messages::LineTooLong : messages::Aborted);
}

void FrmMain::failureHandler() {
    ResetRun();
    if (runFlags().Quitting) return;
    dialogs().warning(messages::OpenFailed);
}

void FrmMain::SaveResultFile() {
    RunFlags& flags = runFlags();
    auto fail = [&] {
        ResetRun();
        if (!flags.Quitting) dialogs().warning(messages::SaveFailed);
    };
    try {
        ResultSaved = 0;
        flags.Busy = 1;
        const std::string folder = localPath(AppFolder());
        const auto number = dedup::findFreeResultNumber(folder, [&flags](std::uint32_t) {
            yieldToEvents();
            return !(flags.AbortRequested || flags.Quitting);
        });
        // Tested again: a flag raised during the last yield counts even when a number was found.
        if (flags.AbortRequested || flags.Quitting) {
            ResetRun();
            return;
        }
        if (!number) {
            fail();
            return;
        }
        yieldToEvents();
        // A close that went ahead in this yield has ended the program; nothing may be written.
        if (flags.Quitting) {
            ResetRun();
            return;
        }
        if (!dedup::writeResultFile(folder, *number, ResultText)) {
            fail();
            return;
        }
        ResultSaved = 1;
        flags.Busy = 0;
    } catch (const std::exception&) {
        fail();
    }
}

void FrmMain::Form_QueryUnload(bool& cancel, run::CloseReason reason) {
    RunFlags& flags = runFlags();
    const bool noQuestion =
        reason == run::CloseReason::SessionEnd || flags.AbortRequested || flags.Quitting || flags.SkipExitConfirm;
    if (!noQuestion && dialogs().question(messages::ExitQuestion) != Answer::Yes) {
        cancel = true;
        return;
    }
    flags.Quitting = 1;
    if (IsFormLoaded(u"frmLogo"_s)) UnloadForm(u"frmLogo"_s);
    if (IsFormLoaded(u"frmInfo"_s)) UnloadForm(u"frmInfo"_s);
}

void FrmMain::Form_Unload() {
    run::endProcess(0);
}

void FrmMain::Unload(run::CloseReason reason) {
    bool cancel = false;
    Form_QueryUnload(cancel, reason);
    if (cancel) return;
    Form_Unload();
}

void FrmMain::closeEvent(QCloseEvent* event) {
    bool cancel = false;
    Form_QueryUnload(cancel, run::CloseReason::User);
    if (cancel) {
        event->ignore();
        return;
    }
    event->accept();
    Form_Unload();
}

void FrmMain::showEvent(QShowEvent* event) {
    if (!centred_) {
        centred_ = true;
        centreOnScreen(*this);
    }
    QWidget::showEvent(event);
}

}  // namespace gui
