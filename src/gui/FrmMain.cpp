#include "gui/FrmMain.h"

#include "gui/DesignLayout.h"
#include "gui/FlatButtonStyle.h"
#include "gui/Forms.h"
#include "platform/FileNames.h"
#include "platform/FileTests.h"
#include "run/Messages.h"
#include "run/RunFlags.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace gui {

using run::runFlags;

namespace {

// The designed places, in pixels at 96 dpi; the progress bar's is inside the frame.
constexpr QRect kFrame1{16, 8, 449, 49};
constexpr QRect kP1{8, 24, 433, 13};
constexpr QRect kCheck1{16, 64, 153, 17};
constexpr QRect kCommand1{234, 64, 89, 41};
constexpr QRect kCommand3{322, 64, 73, 41};
constexpr QRect kCommand4{394, 64, 73, 41};
constexpr QRect kL1{16, 91, 201, 13};
// The options below them, in two rows of two: at the left margin and at the window's middle.
constexpr QRect kCheck2{16, 112, 216, 17};
constexpr QRect kCheck3{240, 112, 225, 17};
constexpr QRect kCheck4{16, 136, 216, 17};
constexpr QRect kCheck5{240, 136, 225, 17};
// The design's line of text is 13 pixels high (the status label's height).
constexpr int kDesignLine = 13;

// Where a rectangle ends, one past its last pixel.
constexpr int endX(const QRect& r) {
    return r.x() + r.width();
}
constexpr int endY(const QRect& r) {
    return r.y() + r.height();
}

}  // namespace

FrmMain::FrmMain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      controller_(*this, yieldToEvents) {
    setObjectName(u"frmMain"_s);
    setWindowTitle(run::messages::ProgramTitle);

    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, BackgroundColour);
    setPalette(windowPalette);
    setAutoFillBackground(true);

    // Frame1 and the option boxes: pale yellow text on the window's dark grey. The text of a
    // disabled option keeps the system's greyed colour.
    QPalette captionPalette = windowPalette;
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        for (auto group : {QPalette::Active, QPalette::Inactive})
            captionPalette.setColor(group, role, CaptionColour);
    captionPalette.setColor(QPalette::Button, BackgroundColour);

    Frame1 = new QGroupBox(u"重複チェック"_s, this);
    Frame1->setObjectName(u"Frame1"_s);
    Frame1->setPalette(captionPalette);
    Frame1->setAutoFillBackground(true);

    P1 = new QProgressBar(Frame1);
    P1->setObjectName(u"P1"_s);
    P1->setOrientation(Qt::Horizontal);
    P1->setRange(0, 100);
    P1->setValue(0);
    P1->setTextVisible(false);
    // The bar keeps the system's colours rather than the frame's: every role is set, so that
    // none is taken from the frame.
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
    Check1->setPalette(captionPalette);
    Check1->setAutoFillBackground(true);
    Check1->setChecked(false);

    Command1 = new QPushButton(u"ファイル開く(&B)"_s, this);
    Command1->setObjectName(u"Command1"_s);

    Command3 = new QPushButton(u"中止(&C)"_s, this);
    Command3->setObjectName(u"Command3"_s);
    Command3->setEnabled(false);

    Command4 = new QPushButton(u"リセット(&D)"_s, this);
    Command4->setObjectName(u"Command4"_s);
    Command4->setEnabled(false);

    // Flat faces in exactly the colour PaintButtons gives them. Made after the buttons, the
    // style is deleted after them too.
    buttonStyle_ = new FlatButtonStyle;
    buttonStyle_->setParent(this);
    for (QPushButton* button : {Command1, Command3, Command4}) button->setStyle(buttonStyle_);

    // Every button starts grey; the reveal paints the open button.
    for (QPushButton* button : {Command1, Command3, Command4})
        setFaceColour(button, DisabledFaceColour);

    L1 = new QLabel(this);
    L1->setObjectName(u"L1"_s);
    L1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    L1->setTextFormat(Qt::PlainText);
    {
        QPalette labelPalette = windowPalette;
        labelPalette.setColor(QPalette::Window, LabelBackgroundColour);
        labelPalette.setColor(QPalette::WindowText, LabelTextColour);
        L1->setPalette(labelPalette);
    }
    L1->setAutoFillBackground(true);

    auto option = [&](const QString& caption, const QString& name) {
        auto* box = new QCheckBox(caption, this);
        box->setObjectName(name);
        box->setPalette(captionPalette);
        box->setAutoFillBackground(true);
        box->setChecked(false);
        return box;
    };
    Check2 = option(u"大文字と小文字を区別しない(&E)"_s, u"Check2"_s);
    Check3 = option(u"全角と半角を区別しない(&F)"_s, u"Check3"_s);
    Check4 = option(u"前後の空白を無視する(&G)"_s, u"Check4"_s);
    Check5 = option(u"削除した行も保存する(&H)"_s, u"Check5"_s);

    setTabOrder(Check1, Command1);
    setTabOrder(Command1, Command3);
    setTabOrder(Command3, Command4);
    setTabOrder(Command4, Check2);
    setTabOrder(Check2, Check3);
    setTabOrder(Check3, Check4);
    setTabOrder(Check4, Check5);

    setAcceptDrops(true);

    // The design's places, grown where a caption needs more room; fixed from now on.
    new DesignLayout(this, [this] { return arrange(); });
    layout()->activate();

    connect(Command1, &QPushButton::clicked, this, [this] { controller_.Command1_Click(); });
    connect(Command3, &QPushButton::clicked, this, [this] { controller_.Command3_Click(); });
    connect(Command4, &QPushButton::clicked, this, [this] { controller_.Command4_Click(); });
}

FrmMain::~FrmMain() = default;

Placement FrmMain::arrange() const {
    // The bar moves down as far as the frame's title is taller than the design's line, and
    // everything below the frame with it.
    const QSize title = captionNeeds(*Frame1);
    const int barTop = kP1.y() + std::max(0, title.height() - kDesignLine);
    const int down = barTop - kP1.y();

    const QSize option = kCheck1.size().expandedTo(captionNeeds(*Check1));
    const QSize status = kL1.size().expandedTo(captionNeeds(*L1));
    const QSize open = kCommand1.size().expandedTo(captionNeeds(*Command1));
    const QSize abort = kCommand3.size().expandedTo(captionNeeds(*Command3));
    const QSize reset = kCommand4.size().expandedTo(captionNeeds(*Command4));
    const int buttonHeight = std::max({open.height(), abort.height(), reset.height()});

    // The option with the status label below it on the left; the buttons in one row on the
    // right, at least as far from the left column as the design has them, each overlapping the
    // next by one pixel.
    const int rowTop = kCheck1.y() + down;
    const int statusTop =
        std::max(kL1.y() + down, rowTop + option.height() + kL1.y() - endY(kCheck1));
    const int leftColumn = kCheck1.x() + std::max(option.width(), status.width());
    const QRect command1(std::max(kCommand1.x(), leftColumn + kCommand1.x() - endX(kL1)), rowTop,
                         open.width(), buttonHeight);
    const QRect command3(command1.right(), rowTop, abort.width(), buttonHeight);
    const QRect command4(command3.right(), rowTop, reset.width(), buttonHeight);

    // The options in two rows below the buttons and the status label, each row as high as its
    // taller box.
    const QSize ignoreCase = kCheck2.size().expandedTo(captionNeeds(*Check2));
    const QSize ignoreWidth = kCheck3.size().expandedTo(captionNeeds(*Check3));
    const QSize trim = kCheck4.size().expandedTo(captionNeeds(*Check4));
    const QSize saveRemoved = kCheck5.size().expandedTo(captionNeeds(*Check5));
    const int designedEnd = std::max(endY(command1), statusTop + status.height());
    const int firstRow = designedEnd + kCheck2.y() - endY(kCommand1);
    const int secondRow = firstRow + std::max(ignoreCase.height(), ignoreWidth.height()) +
                          kCheck4.y() - endY(kCheck2);
    const int optionsEnd = secondRow + std::max(trim.height(), saveRemoved.height());

    // The frame spans the window with the design's margins; the window keeps them round all. The
    // right column of options stays at the window's middle: the window grows on both sides of
    // it, so that the left column ends as far before the middle as the design has it and the
    // right one within the frame's margin.
    const int frameMargin = ClientWidth - endX(kFrame1);
    const int middleGap = kCheck3.x() - endX(kCheck2);
    const int width =
        std::max({ClientWidth, endX(command4) + ClientWidth - endX(kCommand4),
                  kFrame1.x() + title.width() + frameMargin,
                  2 * (kCheck2.x() + std::max(ignoreCase.width(), trim.width()) + middleGap),
                  2 * (std::max(ignoreWidth.width(), saveRemoved.width()) + frameMargin)});
    const int height = std::max(ClientHeight, optionsEnd + ClientHeight - endY(kCheck4));
    const int middle = width / 2;
    const QRect frame(kFrame1.x(), kFrame1.y(), width - kFrame1.x() - frameMargin,
                      kFrame1.height() + down);
    const QRect bar(kP1.x(), barTop, frame.width() - 2 * kP1.x(), kP1.height());

    return {{width, height},
            {{Frame1, frame},
             {P1, bar},
             {Check1, {QPoint(kCheck1.x(), rowTop), option}},
             {Command1, command1},
             {Command3, command3},
             {Command4, command4},
             {L1, {QPoint(kL1.x(), statusTop), status}},
             {Check2, {QPoint(kCheck2.x(), firstRow), ignoreCase}},
             {Check3, {QPoint(middle, firstRow), ignoreWidth}},
             {Check4, {QPoint(kCheck4.x(), secondRow), trim}},
             {Check5, {QPoint(middle, secondRow), saveRemoved}}}};
}

void FrmMain::setFaceColour(QPushButton* button, QColor colour) {
    QPalette p = button->palette();
    // In every colour group, so that the colour also holds while the button is disabled.
    p.setColor(QPalette::Button, colour);
    button->setPalette(p);
}

QColor FrmMain::faceColour(const QPushButton* button) {
    return button->palette().color(QPalette::Active, QPalette::Button);
}

void FrmMain::Unload(run::CloseReason reason) {
    controller_.Unload(reason);
}

QPushButton* FrmMain::pushButton(run::Button button) const {
    switch (button) {
        case run::Button::Open:
            return Command1;
        case run::Button::Abort:
            return Command3;
        case run::Button::Reset:
            return Command4;
    }
    return nullptr;
}

void FrmMain::setStatusText(const QString& text) {
    L1->setText(text);
}

void FrmMain::setProgressMaximum(int maximum) {
    P1->setMaximum(maximum);
}

void FrmMain::setProgressValue(int value) {
    P1->setValue(value);
}

void FrmMain::setButtons(const run::ButtonSet& set) {
    Command1->setEnabled(set.open);
    Command3->setEnabled(set.abort);
    Command4->setEnabled(set.reset);
    // The four options below follow the line-break option in every state.
    for (QCheckBox* box : {Check1, Check2, Check3, Check4, Check5}) box->setEnabled(set.option);
}

run::ButtonSet FrmMain::buttons() const {
    return {.open = Command1->isEnabled(),
            .abort = Command3->isEnabled(),
            .reset = Command4->isEnabled(),
            .option = Check1->isEnabled()};
}

void FrmMain::paintFace(run::Button button, run::FaceColour colour) {
    setFaceColour(pushButton(button), QColor(colour.red, colour.green, colour.blue));
}

bool FrmMain::optionTicked() const {
    return Check1->isChecked();
}

run::RunOptions FrmMain::runOptions() const {
    return {.ignoreCase = Check2->isChecked(),
            .ignoreWidth = Check3->isChecked(),
            .trim = Check4->isChecked(),
            .saveRemoved = Check5->isChecked()};
}

void FrmMain::unloadWindow(const QString& designName) {
    if (IsFormLoaded(designName)) UnloadForm(designName);
}

void FrmMain::closeEvent(QCloseEvent* event) {
    bool cancel = false;
    controller_.Form_QueryUnload(cancel, run::CloseReason::User);
    if (cancel) {
        event->ignore();
        return;
    }
    event->accept();
    controller_.Form_Unload();
}

void FrmMain::showEvent(QShowEvent* event) {
    if (!centred_) {
        centred_ = true;
        centreOnScreen(*this);
    }
    QWidget::showEvent(event);
    // The window is shown by the reveal or by the notice window's closing; the run must start
    // inside neither.
    if (startFile_) QMetaObject::invokeMethod(this, &FrmMain::openStartFile, Qt::QueuedConnection);
}

void FrmMain::openWhenShown(const QString& path) {
    startFile_ = path;
    if (isVisible()) QMetaObject::invokeMethod(this, &FrmMain::openStartFile, Qt::QueuedConnection);
}

void FrmMain::openStartFile() {
    // Before the reveal (or on the exit path, which never shows the window) nothing starts; the
    // file waits for the next showing.
    if (!startFile_ || !runFlags().MainReady || !isVisible() || !controller_.isIdle()) return;
    const QString path = *std::exchange(startFile_, std::nullopt);
    controller_.OpenFile(path);
}

std::optional<QString> FrmMain::droppableFile(const QMimeData* mime) const {
    if (!controller_.isIdle() || !isEnabled() || !mime || !mime->hasUrls()) return std::nullopt;
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
    const QString path = urls.front().toLocalFile();
    if (!platform::isRegularFile(platform::fileName(path))) return std::nullopt;
    return path;
}

std::optional<QString> FrmMain::droppedFile(const QDropEvent* event) const {
    // Only ever taken as a copy: a source that made a move of it would delete the user's file.
    if (!(event->possibleActions() & Qt::CopyAction)) return std::nullopt;
    return droppableFile(event->mimeData());
}

void FrmMain::dragEnterEvent(QDragEnterEvent* event) {
    dragMoveEvent(event);
}

void FrmMain::dragMoveEvent(QDragMoveEvent* event) {
    // Asked again on every move: a run may have started since the drag came in.
    if (droppedFile(event)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void FrmMain::dropEvent(QDropEvent* event) {
    const std::optional<QString> path = droppedFile(event);
    if (!path) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The drag source waits for the drop to finish: the run, with its message boxes, starts
    // once control is back in the event loop.
    openFileWhenIdle(*path);
}

void FrmMain::openFileWhenIdle(const QString& path) {
    QMetaObject::invokeMethod(
        this,
        [this, path] {
            // Something else may have started in between; then the drop is dropped.
            if (controller_.isIdle()) controller_.OpenFile(path);
        },
        Qt::QueuedConnection);
}

}  // namespace gui
