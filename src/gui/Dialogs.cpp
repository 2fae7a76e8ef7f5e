#include "gui/Dialogs.h"

#include "run/Messages.h"

#include <QApplication>
#include <QFileDialog>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSpacerItem>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace gui {

namespace {

// A window of the program on the screen that stays in front of the others (the splash, the
// notice window), if there is one.
QWidget* windowOnTop() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            return window;
    return nullptr;
}

// Space above and below the title in a title bar, and at its ends.
constexpr int kTitleBarPadding = 4;

// How wide a window must be for a title bar to show `title` whole: the title in the bar's font
// (bold, as most bars draw it) with the window's icon and three buttons beside it, each a square
// as high as the bar. A window manager shortens a title that does not fit.
int titleBarWidth(const QString& title) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int barHeight = metrics.height() + 2 * kTitleBarPadding;
    return metrics.horizontalAdvance(title) + 4 * barHeight + 2 * kTitleBarPadding;
}

// The widest box QMessageBox makes on the box's screen (a text wider than that it breaks anywhere),
// without a frame that would stand out of the screen.
int widestMessageBox(const QWidget& box) {
    const int screenWidth = box.screen()->availableGeometry().width();
    const int widest = screenWidth <= 1024 ? screenWidth : std::min(screenWidth - 480, 1000);
    return std::min(widest, screenWidth - (box.frameGeometry().width() - box.width()));
}

// A message box whose text stays on one line wherever the screen has room for it. QMessageBox
// wraps every text wider than a limit of its own (half the screen, at most 500 pixels), and a
// Japanese sentence then breaks inside a word, "よろしい／ですか？": the text's label is given
// the width of its one line, up to the widest box on the screen, past which it wraps.
class OneLineMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        // The box's children are shown by now, so the layout measures them; QMessageBox sizes
        // itself from that layout next.
        fitTextOnOneLine();
        QMessageBox::showEvent(event);
    }

    void changeEvent(QEvent* event) override {
        if (isVisible() &&
            (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
            fitTextOnOneLine();
        QMessageBox::changeEvent(event);
    }

private:
    void fitTextOnOneLine() {
        auto* label = findChild<QLabel*>(u"qt_msgbox_label"_s);
        if (!label || !layout()) return;
        label->setMinimumWidth(0);
        label->setWordWrap(false);
        layout()->invalidate();
        layout()->activate();
        const int oneLine = label->minimumSizeHint().width();
        const int besideText = layout()->totalMinimumSize().width() - oneLine;
        label->setMinimumWidth(std::min(oneLine, widestMessageBox(*this) - besideText));
    }
};

int show(MessageKind kind, const QString& text) {
    // A message would be hidden behind a window that stays on top: it becomes that window's own
    // dialog, which the window system keeps in front of it, and stays on top itself.
    QWidget* onTop = windowOnTop();
    auto box = makeMessageBox(kind, text, onTop ? onTop : QApplication::activeWindow());
    if (onTop) box->setWindowFlag(Qt::WindowStaysOnTopHint);
    const QPointer<QMessageBox> alive(box.get());
    box->exec();
    // Its owner may have been unloaded meanwhile (a close request), taking the box with it.
    if (!alive) {
        box.release();
        return QMessageBox::NoButton;
    }
    return box->standardButton(box->clickedButton());
}

}  // namespace

void RealDialogs::information(const QString& text) {
    show(MessageKind::Information, text);
}

void RealDialogs::warning(const QString& text) {
    show(MessageKind::Warning, text);
}

run::Answer RealDialogs::question(const QString& text) {
    return answerFor(show(MessageKind::Question, text));
}

QString RealDialogs::openFileName(const QString& filter) {
    auto dialog = makeOpenFileDialog(filter, fileDialog_, QApplication::activeWindow());
    if (dialog->exec() != QDialog::Accepted) return {};
    return dialog->selectedFiles().value(0);
}

void RealDialogs::beep() {
    QApplication::beep();
}

std::unique_ptr<QMessageBox> makeMessageBox(MessageKind kind, const QString& text,
                                            QWidget* parent) {
    std::unique_ptr<QMessageBox> box = std::make_unique<OneLineMessageBox>(parent);
    box->setWindowTitle(run::messages::ProgramTitle);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    switch (kind) {
        case MessageKind::Information:
            box->setIcon(QMessageBox::Information);
            box->setStandardButtons(QMessageBox::Ok);
            box->setDefaultButton(QMessageBox::Ok);
            break;
        case MessageKind::Warning:
            box->setIcon(QMessageBox::Warning);
            box->setStandardButtons(QMessageBox::Ok);
            box->setDefaultButton(QMessageBox::Ok);
            break;
        case MessageKind::Question:
            box->setIcon(QMessageBox::Question);
            box->setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            box->setDefaultButton(QMessageBox::Yes);
            box->setEscapeButton(QMessageBox::Cancel);
            break;
    }
    // The box takes its width from its layout when it is shown: a row as wide as the title bar
    // needs keeps it from being narrower.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        grid->addItem(new QSpacerItem(titleBarWidth(box->windowTitle()), 0, QSizePolicy::Minimum,
                                      QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    return box;
}

FileDialogKind platformFileDialogKind() {
#ifdef Q_OS_WIN
    return FileDialogKind::System;
#else
    return FileDialogKind::Qt;
#endif
}

std::unique_ptr<QFileDialog> makeOpenFileDialog(const QString& filter, FileDialogKind kind,
                                                QWidget* parent) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    dialog->setOption(QFileDialog::DontUseNativeDialog, kind == FileDialogKind::Qt);
    // The description already names its pattern; show it as written.
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(filter);
    return dialog;
}

run::Answer answerFor(int standardButton) {
    switch (standardButton) {
        case QMessageBox::Yes:
            return run::Answer::Yes;
        case QMessageBox::No:
            return run::Answer::No;
        default:
            return run::Answer::Cancel;
    }
}

}  // namespace gui
