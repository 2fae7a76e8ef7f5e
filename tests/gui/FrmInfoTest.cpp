/*
 * Drives the notice window with simulated keys, clicks and close requests, and checks what it
 * shows, what it leaves in the shared NoticeState and what it asks of its host. The fixture fills
 * the state, builds the window on it and a recording host, shows it and then sets the text. While
 * the window is open, any text other than the notice is put back. At the closing the notice is
 * added to the log in memory, the log is written if the box is ticked, and the host is told that
 * the window is unloaded.
 */
#include "gui/AppResources.h"
#include "gui/FrmInfo.h"
#include "gui/NoticeWindowHost.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

using gui::FrmInfo;
using publisher::NoticeState;

// Stands in for the program around the window: it answers from plain fields that a test sets and
// records each call for the test to read.
class FakeHost : public gui::NoticeWindowHost {
public:
    bool busy() const override { return busy_; }
    void setBusy(bool busy) override { busy_ = busy; }
    bool mainReady() const override { return mainReady_; }
    void showMainWindow() override { ++mainShown; }
    // Notes the busy flag at the moment of the write, since by the time a test can look the
    // closing is over and the flag may have changed.
    void writeNoticeLog(const QString& log) override {
        written.append(log);
        busyWhileWriting.append(busy_);
    }
    // Only records the pointer. The fixture keeps owning the window, so tests can still inspect it
    // after it has closed.
    void windowUnloaded(QWidget* window) override { unloaded.append(window); }

    bool busy_ = false;
    bool mainReady_ = false;
    int mainShown = 0;
    QStringList written;
    QList<bool> busyWhileWriting;
    QList<QWidget*> unloaded;
};

// The next widget that Tab reaches, skipping the inner parts of a control.
QWidget* nextTabStop(QWidget* from) {
    // The focus chain is a ring, so coming back to the starting widget means that no other stop
    // exists and the result is nullptr.
    for (QWidget* w = from->nextInFocusChain(); w != from; w = w->nextInFocusChain()) {
        if (from->isAncestorOf(w) || w->isWindow()) continue;
        if (w->focusPolicy() & Qt::TabFocus) return w;
    }
    return nullptr;
}

class FrmInfoTest : public ::testing::Test {
protected:
    // Opens the window the way the start-up does: shown, then given the notice.
    void open(const QString& notice, const QString& log = {}) {
        // The state is filled before the window is built on it. Both sides share this one object,
        // so the tests read the window's changes from it.
        state.NoticeText = notice;
        state.NoticeLog = log;
        // The program's own font, in which the window has exactly the designed layout.
        gui::preferJapaneseUiFont();
        window = std::make_unique<FrmInfo>(host, state);
        window->show();
        // This text equals state.NoticeText, so it stays; different text would be reverted.
        window->text1()->setPlainText(state.NoticeText);
    }
    QString shown() const { return window->text1()->toPlainText(); }

    FakeHost host;
    NoticeState state;
    // Declared last so that it is destroyed first, while the host and state it was built on still
    // exist.
    std::unique_ptr<FrmInfo> window;
};

TEST_F(FrmInfoTest, LayoutFlagsAndCaptions) {
    open(u"A"_s);
    EXPECT_EQ(window->objectName(), u"frmInfo"_s);
    EXPECT_EQ(window->windowTitle(), u"ラピコットメルヴァーン お知らせ"_s);
    EXPECT_EQ(window->size(), QSize(706, 403));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());

    const Qt::WindowFlags flags = window->windowFlags();
    // The window type is a value in several bits, not one flag. Qt::SplashScreen contains all the
    // bits of Qt::Tool, so only a comparison under the mask tells them apart.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));

    EXPECT_EQ(window->text1()->objectName(), u"Text1"_s);
    EXPECT_EQ(window->text1()->geometry(), QRect(16, 8, 673, 337));
    EXPECT_EQ(window->text1()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(window->text1()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(window->text1()->lineWrapMode(), QPlainTextEdit::NoWrap);

    EXPECT_EQ(window->check1()->objectName(), u"Check1"_s);
    EXPECT_EQ(window->check1()->geometry(), QRect(16, 360, 161, 17));
    EXPECT_EQ(window->check1()->text(), u"お知らせを確認しました(&A)"_s);
    EXPECT_FALSE(window->check1()->isChecked());

    EXPECT_EQ(window->command1()->objectName(), u"Command1"_s);
    // The button ends at 552 + 137 = 689, the same right edge as the text box at 16 + 673.
    EXPECT_EQ(window->command1()->geometry(), QRect(552, 352, 137, 33));
    EXPECT_EQ(window->command1()->text(), u"閉じる(&B)"_s);
    EXPECT_EQ(window->command1()->toolTip(), u"「お知らせ」を閉じます"_s);
    EXPECT_FALSE(window->command1()->autoDefault());
    EXPECT_FALSE(window->command1()->isDefault());

    // The three stops form a closed ring: text, box, button and back to the text.
    EXPECT_EQ(nextTabStop(window->text1()), window->check1());
    EXPECT_EQ(nextTabStop(window->check1()), window->command1());
    EXPECT_EQ(nextTabStop(window->command1()), window->text1());
    EXPECT_FALSE(window->closing());
}

TEST_F(FrmInfoTest, CentredOnTheScreen) {
    open(u"A"_s);
    const QRectF area = window->screen()->availableGeometry();
    // This is the frame's rectangle, borders included. QRectF gives the exact centre, where QRect
    // would round it to a whole pixel.
    const QRectF client = window->frameGeometry();
    EXPECT_NEAR(client.center().x(), area.center().x(), 1.0);
    EXPECT_NEAR(client.center().y(), area.center().y(), 1.0);
}

TEST_F(FrmInfoTest, NoticeIsShownAsPlainText) {
    // As rich text the tags and the entity would vanish from the result. Only the line break may
    // differ, because toPlainText gives CR LF back as a single LF.
    open(u"<b>太字</b> &amp; <BR>\r\n二行目"_s);
    EXPECT_EQ(shown(), u"<b>太字</b> &amp; <BR>\n二行目"_s);
}

TEST_F(FrmInfoTest, EveryEditIsUndoneAtOnce) {
    const QString notice = u"一行目\r\n二行目\r\n"_s;
    open(notice);
    // Later comparisons use the text as the box returns it, with LF, because the notice itself has
    // CR LF and would never match.
    const QString original = shown();
    ASSERT_EQ(original, u"一行目\n二行目\n"_s);

    QTest::keyClicks(window->text1(), u"xyz"_s);
    EXPECT_EQ(shown(), original);

    window->text1()->moveCursor(QTextCursor::End);
    QTest::keyClick(window->text1(), Qt::Key_Backspace);
    EXPECT_EQ(shown(), original);

    window->text1()->selectAll();
    QTest::keyClick(window->text1(), Qt::Key_Delete);
    EXPECT_EQ(shown(), original);

    QApplication::clipboard()->setText(u"貼り付け"_s);
    window->text1()->paste();
    EXPECT_EQ(shown(), original);

    // The program itself setting other text is reverted too.
    window->text1()->setPlainText(u"別の文"_s);
    EXPECT_EQ(shown(), original);
    // The notice in the state keeps its CR LF, so undoing an edit does not write the box's own
    // form of the text back.
    EXPECT_EQ(state.NoticeText, notice);
}

TEST_F(FrmInfoTest, SelectingAndCopyingStillWork) {
    open(u"コピーできる\r\n文"_s);
    QTextCursor cursor = window->text1()->textCursor();
    cursor.setPosition(0);
    // Positions 0 to 6 span the six characters of コピーできる, without the paragraph break after them.
    cursor.setPosition(6, QTextCursor::KeepAnchor);
    window->text1()->setTextCursor(cursor);
    window->text1()->copy();
    EXPECT_EQ(window->text1()->textCursor().selectedText(), u"コピーできる"_s);
    EXPECT_EQ(QApplication::clipboard()->text(), u"コピーできる"_s);
    EXPECT_EQ(shown(), u"コピーできる\n文"_s);
}

TEST_F(FrmInfoTest, ViewAndCaretStayWhereTheyWereWhenAnEditIsUndone) {
    QString notice;
    for (int i = 0; i < 200; ++i) notice += u"行 %1\r\n"_s.arg(i);
    open(notice);
    QPlainTextEdit* text1 = window->text1();
    QTextCursor cursor(text1->document()->findBlockByNumber(120));
    text1->setTextCursor(cursor);
    QScrollBar* bar = text1->verticalScrollBar();
    const int scrolled = bar->value();
    // Guards the test itself: at the top of the text an unchanged scroll value would prove
    // nothing, since a reset also ends there.
    ASSERT_GT(scrolled, 50);
    QTest::keyClicks(text1, u"x"_s);
    // Lets queued work run first, so that a late jump of the view would be seen too.
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_EQ(text1->textCursor().blockNumber(), 120);
    EXPECT_EQ(shown(), QString(notice).replace(u"\r\n"_s, u"\n"_s));
}

// The box follows the last state; only a ticked box at the closing writes the log.
struct TickCase {
    const char* name;
    QList<bool> clicks;  // the box's state after each click
    bool written;
};

// FrmInfoTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FrmInfoTickTest : public FrmInfoTest, public ::testing::WithParamInterface<TickCase> {};

TEST_P(FrmInfoTickTest, LogIsWrittenOnlyWhenTickedAtTheClose) {
    open(u"お知らせ"_s, u"古い\r\n\r\n"_s);
    for (bool ticked : GetParam().clicks) {
        // The acknowledgement in the state must follow each click at once, not only at the
        // closing.
        QTest::mouseClick(window->check1(), Qt::LeftButton);
        ASSERT_EQ(window->check1()->isChecked(), ticked);
        EXPECT_EQ(state.NoticeAcknowledged, ticked);
    }
    QTest::mouseClick(window->command1(), Qt::LeftButton);

    // The log in memory is extended either way.
    const QString log = u"古い\r\n\r\nお知らせ\r\n"_s;
    EXPECT_EQ(state.NoticeLog, log);
    // A ticked box gives exactly one write of the whole log, old part included; an unticked one
    // gives none.
    EXPECT_EQ(host.written, GetParam().written ? QStringList{log} : QStringList{});
    EXPECT_EQ(host.unloaded, QList<QWidget*>{window.get()});
    EXPECT_FALSE(window->isVisible());
}

// The last argument names each case after its name field, which must therefore be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Ticks, FrmInfoTickTest,
                         ::testing::Values(TickCase{"Unticked", {}, false},
                                           TickCase{"Ticked", {true}, true},
                                           TickCase{"TickedThenUnticked", {true, false}, false},
                                           TickCase{"TickedTwice", {true, false, true}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrmInfoTest, AltATogglesTheBoxAndAltBCloses) {
    open(u"A"_s);
    // Mnemonics work only in the active window, so the keys must wait until activation has really
    // happened.
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // A mnemonic presses its button and releases it a moment later: wait for the release.
    QTest::keyClick(window->windowHandle(), Qt::Key_A, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->check1()->isChecked(); }, 5000));
    // The shortcut's letter must not end up in the text box, which has the notice alone.
    EXPECT_EQ(shown(), u"A"_s);
    QTest::keyClick(window->windowHandle(), Qt::Key_B, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !host.unloaded.isEmpty(); }, 5000));
    // The box was ticked by Alt+A, so closing writes the empty log plus the notice and a line
    // break.
    EXPECT_EQ(host.written, QStringList{u"A\r\n"_s});
}

TEST_F(FrmInfoTest, LogKeepsItsLineBreaksByteForByte) {
    // A lone CR and CR LF pairs: the text box would turn both into its own paragraph breaks.
    const QString log = u"A\r\n\r\nlone\rCR\r\n\r\n"_s;
    const QString notice = u"B1\r\nB2\r\n"_s;
    open(notice, log);
    window->check1()->setChecked(true);
    window->close();
    // The closing adds the notice and one more CR LF, so a notice that already ends in a break is
    // followed by an empty line.
    const QString expected = log + notice + u"\r\n"_s;
    EXPECT_EQ(state.NoticeLog, expected);
    ASSERT_EQ(host.written.size(), 1);
    EXPECT_EQ(host.written.front().toUtf8(), expected.toUtf8());
    // The closing window shows the whole log.
    EXPECT_TRUE(window->closing());
    // The log is not the notice, yet it stays in the box: the undoing of foreign text no longer
    // applies once the window is closing. Here the lone CR and each CR LF have all become LF.
    EXPECT_EQ(window->text1()->toPlainText(), u"A\n\nlone\nCR\n\nB1\nB2\n\n"_s);
}

TEST_F(FrmInfoTest, CloseButtonIsHeldBackWhileBusy) {
    open(u"A"_s);
    host.busy_ = true;
    QTest::mouseClick(window->command1(), Qt::LeftButton);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(host.unloaded.isEmpty());
    EXPECT_EQ(state.NoticeLog, QString());
    // A click that is held back must leave the flag alone, since it belongs to whoever set it.
    EXPECT_TRUE(host.busy_);
}

TEST_F(FrmInfoTest, CloseButtonHoldsBusyForTheWholeClosing) {
    open(u"A"_s);
    window->check1()->setChecked(true);
    QTest::mouseClick(window->command1(), Qt::LeftButton);
    // One write, made while the flag was set; afterwards the button has released it again.
    EXPECT_EQ(host.busyWhileWriting, QList<bool>{true});
    EXPECT_FALSE(host.busy_);
    EXPECT_EQ(host.unloaded.size(), 1);
}

TEST_F(FrmInfoTest, CloseBoxIsNotHeldBackByBusy) {
    open(u"A"_s);
    window->check1()->setChecked(true);
    host.busy_ = true;
    // The title-bar close box arrives as a close request to the window.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(host.written, QStringList{u"A\r\n"_s});
    EXPECT_EQ(host.unloaded.size(), 1);
    // Closing this way neither waits for the flag nor clears it, unlike the button, which sets and
    // releases it itself.
    EXPECT_TRUE(host.busy_);
}

TEST_F(FrmInfoTest, ClosingRunsOnceEvenWhenAskedAgain) {
    open(u"A"_s);
    window->check1()->setChecked(true);
    window->close();
    window->close();
    // Sent straight to the window, this event reaches the handler even though the window is
    // already hidden.
    QCloseEvent again;
    QApplication::sendEvent(window.get(), &again);
    EXPECT_TRUE(again.isAccepted());
    // A second pass would have added the notice again, giving A twice.
    EXPECT_EQ(state.NoticeLog, u"A\r\n"_s);
    EXPECT_EQ(host.written.size(), 1);
    EXPECT_EQ(host.unloaded.size(), 1);
}

TEST_F(FrmInfoTest, ClosingShowsTheMainWindowOnlyWhenStartUpHasFinished) {
    for (bool ready : {false, true}) {
        // Assigning in place clears the records but keeps the object's address, on which the
        // window relies. open() then replaces the previous window.
        host = FakeHost{};
        host.mainReady_ = ready;
        open(u"A"_s);
        window->close();
        EXPECT_EQ(host.mainShown, ready ? 1 : 0) << "MainReady " << ready;
    }
}

}  // namespace
