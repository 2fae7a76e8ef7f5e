#include "gui/FrmInfo.h"

#include "gui/DesignLayout.h"
#include "gui/Forms.h"
#include "gui/NoticeWindowHost.h"
#include "publisher/Notice.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace gui {

namespace {

// Places and sizes are designed in twips; 15 twips make one pixel at 96 dpi.
constexpr int px(int twips) {
    return twips / 15;
}

constexpr QRect kText1{px(240), px(120), px(10095), px(5055)};
constexpr QRect kCheck1{px(240), px(5400), px(2415), px(255)};
constexpr QRect kCommand1{px(8280), px(5280), px(2055), px(495)};

}  // namespace

FrmInfo::FrmInfo(NoticeWindowHost& host, publisher::NoticeState& state, QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      host_(host),
      state_(state),
      text1_(new QPlainTextEdit(this)),
      check1_(new QCheckBox(this)),
      command1_(new QPushButton(this)) {
    setObjectName(u"frmInfo"_s);
    setWindowTitle(u"ラピコットメルヴァーン お知らせ"_s);

    text1_->setObjectName(u"Text1"_s);
    text1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text1_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Every edit is undone anyway; Tab moves on to the check box instead of typing a tab.
    text1_->setTabChangesFocus(true);
    text1_->setUndoRedoEnabled(false);

    check1_->setObjectName(u"Check1"_s);
    check1_->setText(u"お知らせを確認しました(&A)"_s);
    check1_->setChecked(false);

    command1_->setObjectName(u"Command1"_s);
    command1_->setText(u"閉じる(&B)"_s);
    command1_->setToolTip(u"「お知らせ」を閉じます"_s);
    command1_->setAutoDefault(false);
    command1_->setDefault(false);

    setTabOrder(text1_, check1_);
    setTabOrder(check1_, command1_);

    // The design's places, grown where a caption needs more room; fixed from now on.
    new DesignLayout(this, [this] { return arrange(); });
    layout()->activate();

    connect(check1_, &QCheckBox::toggled, this, &FrmInfo::Check1_Click);
    connect(command1_, &QPushButton::clicked, this, &FrmInfo::Command1_Click);
    connect(text1_, &QPlainTextEdit::textChanged, this, &FrmInfo::Text1_Change);

    Form_Load();
}

Placement FrmInfo::arrange() const {
    const QSize check = kCheck1.size().expandedTo(captionNeeds(*check1_));
    const QSize button = kCommand1.size().expandedTo(captionNeeds(*command1_));
    // The check box and the close button on one line below the text box, the box at its left
    // edge and the button at its right one, never closer to each other than the window's margin.
    const int rightMargin = ClientWidth - (kCommand1.x() + kCommand1.width());
    const int gap = kText1.x();
    const int width =
        std::max(ClientWidth, kCheck1.x() + check.width() + gap + button.width() + rightMargin);
    const int rowTop = kCommand1.y();
    const int rowHeight = std::max(check.height(), button.height());
    const int bottomMargin = ClientHeight - (kCommand1.y() + kCommand1.height());
    const QRect text(kText1.topLeft(), QSize(width - kText1.x() - rightMargin, kText1.height()));
    return {
        {width, rowTop + rowHeight + bottomMargin},
        {{text1_, text},
         {check1_, {QPoint(kCheck1.x(), rowTop + (rowHeight - check.height()) / 2), check}},
         {command1_,
          {QPoint(width - rightMargin - button.width(), rowTop + (rowHeight - button.height()) / 2),
           button}}}};
}

void FrmInfo::Form_Load() {
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    closing_ = false;
}

void FrmInfo::Check1_Click(bool checked) {
    state_.NoticeAcknowledged = checked;
}

void FrmInfo::Command1_Click() {
    if (host_.busy()) return;
    host_.setBusy(true);
    close();
    host_.setBusy(false);
}

void FrmInfo::Text1_Change() {
    // The change raised by the revert itself ends the revert.
    if (closing_ || reverting_) return;
    reverting_ = true;
    const int h = text1_->horizontalScrollBar()->value();
    const int v = text1_->verticalScrollBar()->value();
    const int position = text1_->textCursor().position();
    text1_->setPlainText(state_.NoticeText);
    QTextCursor cursor = text1_->textCursor();
    cursor.setPosition(qMin(position, text1_->document()->characterCount() - 1));
    text1_->setTextCursor(cursor);
    text1_->horizontalScrollBar()->setValue(h);
    text1_->verticalScrollBar()->setValue(v);
    reverting_ = false;
}

void FrmInfo::Form_QueryUnload() {
    closing_ = true;
    state_.NoticeLog = publisher::appendNoticeToLog(state_.NoticeLog, state_.NoticeText);
    // The closing window shows the whole log. The log is not taken back from the text box: the
    // box keeps its own line breaks, and the log must stay byte for byte as built.
    text1_->setPlainText(state_.NoticeLog);
    if (state_.NoticeAcknowledged) host_.writeNoticeLog(state_.NoticeLog);
    if (host_.mainReady()) host_.showMainWindow();
}

void FrmInfo::closeEvent(QCloseEvent* event) {
    // Whoever closes the window (its button, the title-bar close box, the rest of the program),
    // the closing runs once and is never refused.
    event->accept();
    if (unloaded_) return;
    unloaded_ = true;
    Form_QueryUnload();
    host_.windowUnloaded(this);
}

void FrmInfo::showEvent(QShowEvent* event) {
    if (!centred_) {
        centred_ = true;
        gui::centreOnScreen(*this);
    }
    QWidget::showEvent(event);
}

}  // namespace gui
