/*
 * Drives the notice window with clicks, keys and close requests, and checks the outcome in its
 * widgets, in the shared NoticeState and in the calls that a fake host recorded. The fixture's
 * open() fills the state, builds the window on it and shows it; a test then sets the host's flags,
 * acts and compares. The closing that the tests expect adds the notice and a line break to the log
 * in memory, writes the log only if the box is ticked, and reports the window as unloaded. Text
 * the notice box shows has "\n" where the state keeps "\r\n".
 */
#include "vendor/window/FrmInfo.h"
#include "vendor/window/NoticeWindowHost.h"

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

namespace {

using vendor::FrmInfo;
using vendor::NoticeState;

// Records what the window asks of its host. The flags are plain members, so a test can set them
// directly as well as through the window's own calls.
class FakeHost : public vendor::NoticeWindowHost {
public:
    bool busy() const override { return busy_; }
    void setBusy(bool busy) override { busy_ = busy; }
    bool mainReady() const override { return mainReady_; }
    void showMainWindow() override { ++mainShown; }
    void writeNoticeLog(const QString& log) override {
        written.append(log);
        // Noted at the moment of writing, since the flag may be cleared again by the time the test
        // looks.
        busyWhileWriting.append(busy_);
    }
    // Only the address is kept, to compare identity; the fixture goes on owning the window.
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
    // The focus chain is a ring, so the walk ends when it is back at the start, and returns null
    // if no other widget takes Tab.
    for (QWidget* w = from->nextInFocusChain(); w != from; w = w->nextInFocusChain()) {
        // The chain also holds the window itself and children such as a text box's scroll bars,
        // which are not stops of their own here.
        if (from->isAncestorOf(w) || w->isWindow()) continue;
        if (w->focusPolicy() & Qt::TabFocus) return w;
    }
    return nullptr;
}

// The host and the state are declared before the window, so the window that was built on them is
// destroyed first.
class FrmInfoTest : public ::testing::Test {
protected:
    // Opens the window the way the start-up does: shown, then given the notice.
    void open(const QString& notice, const QString& log = {}) {
        state.NoticeText = notice;
        state.NoticeLog = log;
        window = std::make_unique<FrmInfo>(host, state);
        window->show();
        // This must be the same text that the state holds: the window puts back the notice when
        // any other text is set.
        window->text1()->setPlainText(state.NoticeText);
    }
    QString shown() const { return window->text1()->toPlainText(); }

    FakeHost host;
    NoticeState state;
    std::unique_ptr<FrmInfo> window;
};

TEST_F(FrmInfoTest, LayoutFlagsAndCaptions) {
    open(QStringLiteral("A"));
    EXPECT_EQ(window->objectName(), QStringLiteral("frmInfo"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ラピコットメルヴァーン お知らせ"));
    EXPECT_EQ(window->size(), QSize(706, 403));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());

    const Qt::WindowFlags flags = window->windowFlags();
    // The window type is a value spread over several bits, and Qt::Tool includes those of
    // Qt::Dialog. Testing single bits could mistake one type for another, so the masked value is
    // compared.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));

    EXPECT_EQ(window->text1()->objectName(), QStringLiteral("Text1"));
    EXPECT_EQ(window->text1()->geometry(), QRect(16, 8, 673, 337));
    EXPECT_EQ(window->text1()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(window->text1()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(window->text1()->lineWrapMode(), QPlainTextEdit::NoWrap);

    EXPECT_EQ(window->check1()->objectName(), QStringLiteral("Check1"));
    EXPECT_EQ(window->check1()->geometry(), QRect(16, 360, 161, 17));
    EXPECT_EQ(window->check1()->text(), QStringLiteral("お知らせを確認しました(&A)"));
    EXPECT_FALSE(window->check1()->isChecked());

    EXPECT_EQ(window->command1()->objectName(), QStringLiteral("Command1"));
    // The button ends at 552 + 137 = 689, the same right edge as the text box at 16 + 673.
    EXPECT_EQ(window->command1()->geometry(), QRect(552, 352, 137, 33));
    EXPECT_EQ(window->command1()->text(), QStringLiteral("閉じる(&B)"));
    EXPECT_EQ(window->command1()->toolTip(), QStringLiteral("「お知らせ」を閉じます"));
    EXPECT_FALSE(window->command1()->autoDefault());
    EXPECT_FALSE(window->command1()->isDefault());

    // Together the three checks show that Tab goes round the controls in a closed ring.
    EXPECT_EQ(nextTabStop(window->text1()), window->check1());
    EXPECT_EQ(nextTabStop(window->check1()), window->command1());
    EXPECT_EQ(nextTabStop(window->command1()), window->text1());
    EXPECT_FALSE(window->closing());
}

TEST_F(FrmInfoTest, CentredOnTheScreen) {
    open(QStringLiteral("A"));
    const QRectF area = window->screen()->availableGeometry();
    const QRectF client = window->frameGeometry();
    // The frame is centred in the area that task bars leave free. The tolerance covers odd sizes
    // and margins, whose half pixels a window position cannot express.
    EXPECT_NEAR(client.center().x(), area.center().x(), 1.0);
    EXPECT_NEAR(client.center().y(), area.center().y(), 1.0);
}

TEST_F(FrmInfoTest, NoticeIsShownAsPlainText) {
    // Tags and an entity that a rich text box would interpret must appear letter for letter.
    open(QStringLiteral("<b>太字</b> &amp; <BR>\r\n二行目"));
    EXPECT_EQ(shown(), QStringLiteral("<b>太字</b> &amp; <BR>\n二行目"));
}

TEST_F(FrmInfoTest, EveryEditIsUndoneAtOnce) {
    const QString notice = QStringLiteral("一行目\r\n二行目\r\n");
    open(notice);
    const QString original = shown();
    ASSERT_EQ(original, QStringLiteral("一行目\n二行目\n"));

    QTest::keyClicks(window->text1(), QStringLiteral("xyz"));
    EXPECT_EQ(shown(), original);

    // Backspace at the very start would delete nothing and the test would prove nothing; at the
    // end it has a line break to remove.
    window->text1()->moveCursor(QTextCursor::End);
    QTest::keyClick(window->text1(), Qt::Key_Backspace);
    EXPECT_EQ(shown(), original);

    window->text1()->selectAll();
    QTest::keyClick(window->text1(), Qt::Key_Delete);
    EXPECT_EQ(shown(), original);

    QApplication::clipboard()->setText(QStringLiteral("貼り付け"));
    window->text1()->paste();
    EXPECT_EQ(shown(), original);

    // The program itself setting other text is reverted too.
    window->text1()->setPlainText(QStringLiteral("別の文"));
    EXPECT_EQ(shown(), original);
    // The state still has its "\r\n" pairs: nothing read back from the text box has overwritten
    // it.
    EXPECT_EQ(state.NoticeText, notice);
}

TEST_F(FrmInfoTest, SelectingAndCopyingStillWork) {
    open(QStringLiteral("コピーできる\r\n文"));
    QTextCursor cursor = window->text1()->textCursor();
    cursor.setPosition(0);
    // The first line has six characters, so positions 0 to 6 select exactly that line without its
    // break.
    cursor.setPosition(6, QTextCursor::KeepAnchor);
    window->text1()->setTextCursor(cursor);
    window->text1()->copy();
    EXPECT_EQ(window->text1()->textCursor().selectedText(), QStringLiteral("コピーできる"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("コピーできる"));
    EXPECT_EQ(shown(), QStringLiteral("コピーできる\n文"));
}

TEST_F(FrmInfoTest, ViewAndCaretStayWhereTheyWereWhenAnEditIsUndone) {
    QString notice;
    // Far more lines than the box can show, so that it has to scroll.
    for (int i = 0; i < 200; ++i) notice += QStringLiteral("行 %1\r\n").arg(i);
    open(notice);
    QPlainTextEdit* text1 = window->text1();
    QTextCursor cursor(text1->document()->findBlockByNumber(120));
    text1->setTextCursor(cursor);
    QScrollBar* bar = text1->verticalScrollBar();
    const int scrolled = bar->value();
    // Makes sure that the view really has moved; at the top, an undo that jumped back to the top
    // would go unnoticed.
    ASSERT_GT(scrolled, 50);
    QTest::keyClicks(text1, QStringLiteral("x"));
    // Gives scrolling or layout work that was put off a chance to happen before the position is
    // compared.
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_EQ(text1->textCursor().blockNumber(), 120);
    EXPECT_EQ(shown(), QString(notice).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

// The box follows the last state; only a ticked box at the closing writes the log.
struct TickCase {
    // Becomes part of the test's name, so it must be unique and hold only characters that
    // GoogleTest allows there.
    const char* name;
    // For example {true, false} stands for two clicks, the first ticking the box and the second
    // clearing it.
    QList<bool> clicks;  // the box's state after each click
    bool written;
};

class FrmInfoTickTest : public FrmInfoTest, public ::testing::WithParamInterface<TickCase> {};

TEST_P(FrmInfoTickTest, LogIsWrittenOnlyWhenTickedAtTheClose) {
    open(QStringLiteral("お知らせ"), QStringLiteral("古い\r\n\r\n"));
    for (bool ticked : GetParam().clicks) {
        QTest::mouseClick(window->check1(), Qt::LeftButton);
        // Stops here if a click missed the box; otherwise the later checks would run on a state
        // that the case does not describe.
        ASSERT_EQ(window->check1()->isChecked(), ticked);
        EXPECT_EQ(state.NoticeAcknowledged, ticked);
    }
    QTest::mouseClick(window->command1(), Qt::LeftButton);

    // The log in memory is extended either way.
    const QString log = QStringLiteral("古い\r\n\r\nお知らせ\r\n");
    EXPECT_EQ(state.NoticeLog, log);
    EXPECT_EQ(host.written, GetParam().written ? QStringList{log} : QStringList{});
    EXPECT_EQ(host.unloaded, QList<QWidget*>{window.get()});
    EXPECT_FALSE(window->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Ticks, FrmInfoTickTest,
                         ::testing::Values(TickCase{"Unticked", {}, false},
                                           TickCase{"Ticked", {true}, true},
                                           TickCase{"TickedThenUnticked", {true, false}, false},
                                           TickCase{"TickedTwice", {true, false, true}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrmInfoTest, AltATogglesTheBoxAndAltBCloses) {
    open(QStringLiteral("A"));
    // Alt shortcuts work only in the active window, so the test waits for the activation before it
    // sends a key.
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // A mnemonic presses its button and releases it a moment later: wait for the release.
    QTest::keyClick(window->windowHandle(), Qt::Key_A, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->check1()->isChecked(); }, 5000));
    // The shortcut must not also type its letter into the text box, which has the focus among its
    // possible targets.
    EXPECT_EQ(shown(), QStringLiteral("A"));
    QTest::keyClick(window->windowHandle(), Qt::Key_B, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !host.unloaded.isEmpty(); }, 5000));
    // The log was written, so Alt+B closed the window with the box still ticked by Alt+A.
    EXPECT_EQ(host.written, QStringList{QStringLiteral("A\r\n")});
}

TEST_F(FrmInfoTest, LogKeepsItsLineBreaksByteForByte) {
    // A lone CR and CR LF pairs: the text box would turn both into its own paragraph breaks.
    const QString log = QStringLiteral("A\r\n\r\nlone\rCR\r\n\r\n");
    const QString notice = QStringLiteral("B1\r\nB2\r\n");
    open(notice, log);
    window->check1()->setChecked(true);
    window->close();
    // The notice already ends in a line break and still gets another, so the new log ends in two.
    const QString expected = log + notice + QStringLiteral("\r\n");
    EXPECT_EQ(state.NoticeLog, expected);
    ASSERT_EQ(host.written.size(), 1);
    EXPECT_EQ(host.written.front().toUtf8(), expected.toUtf8());
    // The closing window shows the whole log.
    EXPECT_TRUE(window->closing());
    // Every kind of break shows as one "\n", the lone CR included. This text therefore could not
    // be turned back into the log, which has to be built from the strings in the state.
    EXPECT_EQ(window->text1()->toPlainText(), QStringLiteral("A\n\nlone\nCR\n\nB1\nB2\n\n"));
}

TEST_F(FrmInfoTest, CloseButtonIsHeldBackWhileBusy) {
    open(QStringLiteral("A"));
    host.busy_ = true;
    QTest::mouseClick(window->command1(), Qt::LeftButton);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(host.unloaded.isEmpty());
    // The refused click leaves the log alone too; had it been extended here, a later closing would
    // add the notice twice.
    EXPECT_EQ(state.NoticeLog, QString());
    // Still set: a refused click must not clear a flag that someone else holds.
    EXPECT_TRUE(host.busy_);
}

TEST_F(FrmInfoTest, CloseButtonHoldsBusyForTheWholeClosing) {
    open(QStringLiteral("A"));
    window->check1()->setChecked(true);
    QTest::mouseClick(window->command1(), Qt::LeftButton);
    // Exactly one write, made while the flag was set; the next check shows that it is released
    // afterwards.
    EXPECT_EQ(host.busyWhileWriting, QList<bool>{true});
    EXPECT_FALSE(host.busy_);
    EXPECT_EQ(host.unloaded.size(), 1);
}

TEST_F(FrmInfoTest, CloseBoxIsNotHeldBackByBusy) {
    open(QStringLiteral("A"));
    window->check1()->setChecked(true);
    host.busy_ = true;
    // The title-bar close box arrives as a close request to the window.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(host.written, QStringList{QStringLiteral("A\r\n")});
    EXPECT_EQ(host.unloaded.size(), 1);
    // Closing this way does not clear the flag either, since the window was not the one to set it.
    EXPECT_TRUE(host.busy_);
}

TEST_F(FrmInfoTest, ClosingRunsOnceEvenWhenAskedAgain) {
    open(QStringLiteral("A"));
    window->check1()->setChecked(true);
    window->close();
    window->close();
    QCloseEvent again;
    // Sent directly, so the close handler is reached again whatever close() does with a window
    // that is already hidden.
    QApplication::sendEvent(window.get(), &again);
    EXPECT_TRUE(again.isAccepted());
    // One entry only: neither repeated request has added the notice again.
    EXPECT_EQ(state.NoticeLog, QStringLiteral("A\r\n"));
    EXPECT_EQ(host.written.size(), 1);
    EXPECT_EQ(host.unloaded.size(), 1);
}

TEST_F(FrmInfoTest, ClosingShowsTheMainWindowOnlyWhenStartUpHasFinished) {
    for (bool ready : {false, true}) {
        // Assigned in place, because the window of the previous round still refers to this very
        // object until open() replaces it.
        host = FakeHost{};
        host.mainReady_ = ready;
        open(QStringLiteral("A"));
        window->close();
        EXPECT_EQ(host.mainShown, ready ? 1 : 0) << "MainReady " << ready;
    }
}

}  // namespace
