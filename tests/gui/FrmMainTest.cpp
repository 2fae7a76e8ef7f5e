// The main window with its run controller, driven in-process with scripted dialogs: the layout,
// the view calls and clicks wired to the controller, whole runs through real window events with
// aborts and closes delivered during the run's yields, failures and their messages, the close
// event, the four options' states and values.
#include "gui/AppResources.h"
#include "gui/Dialogs.h"
#include "gui/Forms.h"
#include "gui/FrmMain.h"
#include "run/AppFolder.h"
#include "run/ProcessEnd.h"
#include "run/RunController.h"
#include "run/RunFlags.h"
#include "run/Services.h"
#include "support/QtPrinters.h"
#include "support/ResultFiles.h"
#include "support/ShownTexts.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

using namespace std::chrono_literals;

namespace run {
// It stands in namespace run, beside RunOptions, because GoogleTest finds PrintTo by
// argument-dependent lookup. Without it a failed comparison of two option sets would print raw
// bytes instead of the four names.
void PrintTo(const RunOptions& o, std::ostream* os) {
    *os << "{ignoreCase " << o.ignoreCase << ", ignoreWidth " << o.ignoreWidth << ", trim "
        << o.trim << ", saveRemoved " << o.saveRemoved << '}';
}
}  // namespace run

namespace gui {
using run::CloseReason;

using namespace run;
namespace {

using namespace support::shown;
using support::resultFile;
using support::resultFiles;

// The faces expected of an enabled and a disabled button. They are compared both with the colour
// stored on a button and with the pixels it draws.
const QColor kEnabled(0xC0, 0xFF, 0xC0);
const QColor kDisabled(0xE0, 0xE0, 0xE0);

// A window that records its closing, as the splash and the notice window do.
class RecordingForm : public QWidget {
public:
    // Holds a reference to the caller's list, so the list has to outlive the form's closing.
    RecordingForm(const QString& name, QStringList& log) : log_(log) { setObjectName(name); }

protected:
    // Writes its name at the moment of closing, so the order of the log is the order of closing.
    // The call to markUnloaded is what a later IsFormLoaded check relies on.
    void closeEvent(QCloseEvent* event) override {
        log_.append(objectName());
        event->accept();
        markUnloaded(this);
    }

private:
    QStringList& log_;
};

// Builds a real window with its real controller and replaces only what lies around them: the
// program folder is a temporary one, the dialogs answer from a script, and the end of the process
// is recorded. These replacements and the run flags are process-wide, so SetUp sets them before
// the window exists and TearDown takes them back after it is gone.
class FrmMainTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(appFolder_.isValid());
        ASSERT_TRUE(inputs_.isValid());
        // File names are appended to the folder by plain concatenation, as in AppFolder() +
        // "DataFile1.txt", so the path must end in a separator.
        run::services().appFolder = withFinalSeparator(appFolder_.path());
        runFlags() = {};
        run::services().dialogs = &dialogs_;
        // Records the exit code and returns, so that the test process survives a confirmed close.
        // Code after the call therefore goes on running here, which the tests of closing have to
        // allow for.
        run::services().endProcess = [this](int code) { ends_.push_back(code); };
        // The program's own font, in which the window has exactly the designed layout.
        preferJapaneseUiFont();
        window_ = std::make_unique<FrmMain>();
        // Short steps (the filter looks at the clock every few hundred lines), so that a queued
        // click lands inside the run.
        run::services().yieldInterval = 0ms;
        // MainReady is clear at this point, so this showing counts as one before the reveal. Tests
        // of the start file set the flag themselves.
        window_->show();
    }

    void TearDown() override {
        // The window goes first, while the scripted dialogs and the recorder it may still reach
        // are in place. The timers made as its children go with it.
        window_.reset();
        // Asking for this event type by name destroys objects handed to deleteLater now, rather
        // than carrying them over into a later test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The pointer leads to a member of this fixture, and the recorder below captures the
        // fixture itself. Both would dangle once the test object is destroyed.
        run::services().dialogs = nullptr;
        run::services().endProcess = {};
        runFlags() = {};
        run::services().appFolder.clear();
    }

    // Writes the bytes exactly as given: the file is opened without text mode, so no line break is
    // translated. A second call with the same name replaces the first file, so a test that needs
    // two inputs side by side passes a name. The file is closed when the function returns, before
    // a run reads it.
    QString input(const QByteArray& bytes, const QString& name = u"input.txt"_s) {
        const QString path = inputs_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Distinct numbered lines, LF-terminated.
    static QByteArray numberedLines(int count) {
        QByteArray bytes;
        for (int i = 0; i < count; ++i) bytes += "line " + QByteArray::number(i) + '\n';
        return bytes;
    }

    // Runs one whole run on `path` through a click on the open button.
    void runOn(const QString& path) {
        // The click is synchronous: the whole run goes on inside it and lets other events in at
        // its yields. The outcome can be checked on the line after the call, and whatever has to
        // happen during the run must be set up before it.
        dialogs_.setNextFileName(path);
        window_->Command1->click();
    }

    // Calls `action` at the first yield of the run at which `when` holds, once.
    void atYield(std::function<bool()> when, std::function<void()> action) {
        // A timer with interval 0 fires whenever events are processed, which during a run means at
        // its yields. As a child of the window it also ends with the window if `when` does not
        // come true.
        auto* timer = new QTimer(window_.get());
        timer->setInterval(0);
        // The two functions are copied into the connection, so they outlive atYield. What they
        // capture by reference belongs to the test and must last until the run returns. `when` is
        // evaluated once per timeout until it holds, so it may count.
        QObject::connect(timer, &QTimer::timeout, timer, [timer, when, action] {
            if (!when()) return;
            // Stopped before the action, because an action such as closing the window may process
            // events itself and would otherwise set the timer off again.
            timer->stop();
            // Deleted later, not at once: the action called next is stored in this timer's
            // connection and must still exist while it runs.
            timer->deleteLater();
            action();
        });
        timer->start();
    }
    // Acts on the first timeout that arrives, whatever the state. The run has to be started
    // without processing events in between, or the action comes too early.
    void atFirstYield(std::function<void()> action) {
        atYield([] { return true; }, std::move(action));
    }
    // The result is complete but the run has not ended, which is the stretch in which the file
    // name is sought and the file written. In the finished state ResultReady is still set and Busy
    // is clear; while reading it is the other way round.
    bool saving() const { return window_->controller().ResultReady && runFlags().Busy; }

    // The four options below the designed controls.
    std::vector<QCheckBox*> options() const {
        // Built anew on each call, so that it follows window_ when a test replaces the window.
        return {window_->Check2, window_->Check3, window_->Check4, window_->Check5};
    }
    // Whether every option is enabled exactly when the line-break option is.
    bool optionsFollowCheck1() const {
        // Compares with Check1 rather than with a fixed state, so the same check holds in idle,
        // where the boxes are on, and during a run, where they are off.
        for (const QCheckBox* box : options())
            if (box->isEnabled() != window_->Check1->isEnabled()) return false;
        return true;
    }

    // Filled by position, in the order open, abort, reset, option. The last one stands for Check1
    // and the four boxes together, so {true, false, false, true} is the idle state.
    struct Buttons {
        bool open, abort, reset, option;
    };
    // Asks for the face colour as well as the enabled state. A state change that is not followed
    // by a repaint of the faces fails here.
    void expectButtons(Buttons b) const {
        EXPECT_EQ(window_->Command1->isEnabled(), b.open);
        EXPECT_EQ(window_->Command3->isEnabled(), b.abort);
        EXPECT_EQ(window_->Command4->isEnabled(), b.reset);
        EXPECT_EQ(window_->Check1->isEnabled(), b.option);
        for (const QCheckBox* box : options())
            EXPECT_EQ(box->isEnabled(), b.option) << box->objectName().toStdString();
        EXPECT_EQ(FrmMain::faceColour(window_->Command1), b.open ? kEnabled : kDisabled);
        EXPECT_EQ(FrmMain::faceColour(window_->Command3), b.abort ? kEnabled : kDisabled);
        EXPECT_EQ(FrmMain::faceColour(window_->Command4), b.reset ? kEnabled : kDisabled);
    }

    // A newly built window does not pass this, because its faces are still grey. It holds after
    // ResetRun or after a run that has come back to idle, and it covers the flags, the result, the
    // label and the bar, so that nothing of an earlier run is left over.
    void expectIdle() const {
        SCOPED_TRACE("idle");
        expectButtons({true, false, false, true});
        EXPECT_EQ(runFlags().Busy, 0);
        EXPECT_EQ(runFlags().AbortRequested, 0);
        EXPECT_EQ(window_->controller().ResultReady, 0);
        EXPECT_EQ(window_->controller().ResultSaved, 0);
        EXPECT_TRUE(window_->controller().ResultText().empty());
        EXPECT_EQ(window_->L1->text(), QString());
        EXPECT_EQ(window_->P1->value(), 0);
    }

    // `count` is the whole label text, the number of kept lines with its unit, such as "4行". The
    // open button is off in this state: the result waits until the reset button takes it away.
    void expectFinished(const QString& count) const {
        SCOPED_TRACE("finished");
        expectButtons({false, false, true, true});
        EXPECT_EQ(runFlags().Busy, 0);
        EXPECT_EQ(window_->controller().ResultReady, 1);
        EXPECT_EQ(window_->controller().ResultSaved, 1);
        EXPECT_FALSE(window_->controller().ResultText().empty());
        EXPECT_EQ(window_->L1->text(), count);
        EXPECT_EQ(window_->P1->value(), 100);
    }

    QTemporaryDir appFolder_;
    QTemporaryDir inputs_;
    // Notes each dialog or message in the order shown and gives the answers set beforehand. With
    // no file name set, the file dialog counts as cancelled.
    ScriptedDialogs dialogs_;
    // The exit codes in the order in which the program asked to end. Empty means that it did not
    // ask.
    std::vector<int> ends_;
    // Declared last and so destroyed first, before the dialogs and folders it uses, even if
    // TearDown has not already emptied it.
    std::unique_ptr<FrmMain> window_;
};

// The next control that Tab moves the focus to (the status label takes none).
QWidget* nextTabStop(QWidget* control) {
    // The focus chain is a ring of all the window's widgets, including those that take no Tab
    // focus. Coming back to `control` ends the search, so a window with no other Tab stop gives
    // back the control itself.
    QWidget* next = control->nextInFocusChain();
    while (next != control && !(next->focusPolicy() & Qt::TabFocus))
        next = next->nextInFocusChain();
    return next;
}

TEST_F(FrmMainTest, LayoutNamesAndColoursFollowTheDesign) {
    FrmMain& w = *window_;
    EXPECT_EQ(w.objectName(), u"frmMain"_s);
    EXPECT_EQ(w.windowTitle(), u"ラピコットメルヴァーン"_s);
    // The design's 480 x 119 and two rows of options below.
    EXPECT_EQ(w.size(), QSize(480, 167));
    // Equal minimum and maximum sizes fix the window, so it cannot be resized. The height of 167
    // is 119 plus two rows of 24 pixels, the distance between Check2 at 112 and Check4 at 136.
    EXPECT_EQ(w.minimumSize(), QSize(480, 167));
    EXPECT_EQ(w.maximumSize(), QSize(480, 167));
    const Qt::WindowFlags flags = w.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

    struct Control {
        QWidget* widget;
        const char* name;
        QRect place;
        bool enabled;
    };
    // Each place is relative to the control's parent. P1 lies inside Frame1, so its {8, 24} is the
    // point 24, 32 of the window; the check of its parent after the loop belongs to this.
    const Control controls[] = {
        {w.Frame1, "Frame1", {16, 8, 449, 49}, true},
        {w.P1, "P1", {8, 24, 433, 13}, true},
        {w.Check1, "Check1", {16, 64, 153, 17}, true},
        {w.Command1, "Command1", {234, 64, 89, 41}, true},
        {w.Command3, "Command3", {322, 64, 73, 41}, false},
        {w.Command4, "Command4", {394, 64, 73, 41}, false},
        {w.L1, "L1", {16, 91, 201, 13}, true},
        {w.Check2, "Check2", {16, 112, 216, 17}, true},
        {w.Check3, "Check3", {240, 112, 225, 17}, true},
        {w.Check4, "Check4", {16, 136, 216, 17}, true},
        {w.Check5, "Check5", {240, 136, 225, 17}, true},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.widget->objectName(), QString::fromLatin1(c.name));
        EXPECT_EQ(c.widget->geometry(), c.place);
        EXPECT_EQ(c.widget->isEnabled(), c.enabled);
    }
    EXPECT_EQ(w.P1->parentWidget(), w.Frame1);

    EXPECT_EQ(w.Frame1->title(), u"重複チェック"_s);
    EXPECT_EQ(w.Check1->text(), u"改行をCrLfに統一する(&A)"_s);
    EXPECT_FALSE(w.Check1->isChecked());
    EXPECT_EQ(w.Command1->text(), u"ファイル開く(&B)"_s);
    EXPECT_EQ(w.Command3->text(), u"中止(&C)"_s);
    EXPECT_EQ(w.Command4->text(), u"リセット(&D)"_s);
    EXPECT_EQ(w.Check2->text(), u"大文字と小文字を区別しない(&E)"_s);
    EXPECT_EQ(w.Check3->text(), u"全角と半角を区別しない(&F)"_s);
    EXPECT_EQ(w.Check4->text(), u"前後の空白を無視する(&G)"_s);
    EXPECT_EQ(w.Check5->text(), u"削除した行も保存する(&H)"_s);
    for (const QCheckBox* box : options()) EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(w.P1->minimum(), 0);
    EXPECT_EQ(w.P1->maximum(), 100);
    EXPECT_EQ(w.P1->value(), 0);
    EXPECT_EQ(w.L1->text(), QString());
    // Only the horizontal part is compared, since the alignment value also carries vertical bits.
    EXPECT_EQ(w.L1->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);

    const QColor grey(0x40, 0x40, 0x40), yellow(0xFF, 0xFF, 0x80);
    EXPECT_EQ(w.palette().color(QPalette::Window), grey);
    EXPECT_TRUE(w.autoFillBackground());
    std::vector<QWidget*> captioned = {w.Frame1, w.Check1};
    captioned.insert(captioned.end(), {w.Check2, w.Check3, w.Check4, w.Check5});
    for (const QWidget* control : captioned) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_EQ(control->palette().color(QPalette::Window), grey);
        EXPECT_EQ(control->palette().color(QPalette::WindowText), yellow);
        // The design's font, the window's own.
        EXPECT_EQ(control->font(), w.font());
    }
    // Without the filled background the label would let the window's grey show through, and the
    // black asked for next would be set but not seen.
    EXPECT_TRUE(w.L1->autoFillBackground());
    EXPECT_EQ(w.L1->palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_EQ(w.L1->palette().color(QPalette::WindowText), QColor(0x80, 0xFF, 0x80));
    // Before the reveal every button is grey.
    for (QPushButton* b : {w.Command1, w.Command3, w.Command4})
        EXPECT_EQ(FrmMain::faceColour(b), kDisabled);

    // The Tab order runs from the option over the three buttons, then over the options below
    // them, row by row.
    EXPECT_EQ(w.Check1->nextInFocusChain(), w.Command1);
    EXPECT_EQ(w.Command1->nextInFocusChain(), w.Command3);
    EXPECT_EQ(w.Command3->nextInFocusChain(), w.Command4);
    // From here on the neighbour in the chain may be a widget without Tab focus, so the next real
    // Tab stop is looked up instead.
    EXPECT_EQ(nextTabStop(w.Command4), w.Check2);
    EXPECT_EQ(nextTabStop(w.Check2), w.Check3);
    EXPECT_EQ(nextTabStop(w.Check3), w.Check4);
    EXPECT_EQ(nextTabStop(w.Check4), w.Check5);
}

// Every letter after an ampersand, in every caption of the window.
QStringList mnemonicLetters(const QWidget& window) {
    QStringList letters;
    auto add = [&](const QString& text) {
        // Steps on by two, past the ampersand and the character after it, so that "&&", a literal
        // ampersand, is passed over as a pair. "(&A)" gives A, "a&&b" gives nothing, and an
        // ampersand at the very end stops the search. Letters are raised to upper case, so that
        // "&a" and "&A" would count as the same mnemonic.
        for (qsizetype i = text.indexOf(u'&'); i >= 0 && i + 1 < text.size();
             i = text.indexOf(u'&', i + 2))
            if (text[i + 1] != u'&') letters.append(text[i + 1].toUpper());
    };
    // Check boxes and push buttons both derive from QAbstractButton, so this one search finds the
    // two kinds. Repeated letters are kept in the list, so that a clash shows up.
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>())
        add(button->text());
    for (const QGroupBox* frame : window.findChildren<QGroupBox*>()) add(frame->title());
    for (const QLabel* label : window.findChildren<QLabel*>()) add(label->text());
    return letters;
}

TEST_F(FrmMainTest, EveryMnemonicLetterIsUniqueAndAltWithItTicksItsOption) {
    QStringList letters = mnemonicLetters(*window_);
    // Sorted, so that the order in which the widgets are found does not matter. Equality with the
    // eight letters then shows two things at once: none is absent and none occurs twice.
    letters.sort();
    EXPECT_EQ(letters,
              (QStringList{u"A"_s, u"B"_s, u"C"_s, u"D"_s, u"E"_s, u"F"_s, u"G"_s, u"H"_s}));

    window_->activateWindow();
    // Mnemonics are handled as shortcuts, and these work only in the active window. If it does not
    // become active the test stops here instead of blaming the captions.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    const std::vector<QCheckBox*> boxes = {window_->Check1, window_->Check2, window_->Check3,
                                           window_->Check4, window_->Check5};
    // Runs parallel to `boxes`. The letters B, C and D belong to the three push buttons, hence the
    // step from A to E.
    const Qt::Key keys[] = {Qt::Key_A, Qt::Key_E, Qt::Key_F, Qt::Key_G, Qt::Key_H};
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(boxes[i]->objectName().toStdString());
        QTest::keyClick(window_.get(), keys[i], Qt::AltModifier);
        // A mnemonic clicks with the box's short press animation; an ambiguous one only moves
        // the focus.
        EXPECT_TRUE(QTest::qWaitFor([&] { return boxes[i]->isChecked(); }));
        // The ticks add up from one key to the next. After Alt+F, where i is 2, Check1 to Check3
        // are ticked and the other two are not, so a key that ticked a second box or cleared an
        // earlier one would be noticed.
        for (std::size_t j = 0; j < boxes.size(); ++j)
            EXPECT_EQ(boxes[j]->isChecked(), j <= i) << boxes[j]->objectName().toStdString();
    }
}

TEST_F(FrmMainTest, EveryStartHasTheOptionsUnticked) {
    for (QCheckBox* box : options()) box->setChecked(true);
    // The new window is built before the old one is destroyed, so ticks kept in anything the two
    // share would show up in it.
    window_ = std::make_unique<FrmMain>();
    window_->show();
    for (const QCheckBox* box : options()) EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(window_->runOptions(), run::RunOptions{});
}

TEST_F(FrmMainTest, IsCentredOnTheScreenWhenFirstShown) {
    const QRect available = window_->screen()->availableGeometry();
    const QPoint offset = window_->frameGeometry().center() - available.center();
    // Two pixels of tolerance, one for each axis, because the centre of a rectangle is rounded to
    // whole pixels.
    EXPECT_LE(offset.manhattanLength(), 2);
}

TEST_F(FrmMainTest, AltBWorksTheOpenButton) {
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QTest::keyClick(window_.get(), Qt::Key_B, Qt::AltModifier);
    // A mnemonic clicks with the button's short press animation.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialogs_.shown().isEmpty(); }));
    EXPECT_EQ(dialogs_.shown(), QStringList{kFilter});  // cancelled at once
    // The faces of a new window are grey, so this also shows that they have been painted since.
    expectIdle();
}

TEST_F(FrmMainTest, FaceColourRoundTripsAndPaintButtonsFollowsEnabledState) {
    // A colour that belongs to no button state, so that it cannot be there by chance.
    FrmMain::setFaceColour(window_->Command3, QColor(1, 2, 3));
    EXPECT_EQ(FrmMain::faceColour(window_->Command3), QColor(1, 2, 3));
    // Changing the enabled states directly leaves the faces as they were; PaintButtons below has
    // to work them out from what it finds. The combination is neither the idle, the busy nor the
    // finished one, so a face chosen by run state instead of by the button itself would fail.
    window_->Command1->setEnabled(false);
    window_->Command3->setEnabled(true);
    window_->Command4->setEnabled(true);
    window_->Check1->setEnabled(false);
    for (QCheckBox* box : options()) box->setEnabled(false);
    window_->controller().PaintButtons();
    expectButtons({false, true, true, false});
}

TEST_F(FrmMainTest, TheRunViewCallsReachTheControls) {
    FrmMain& w = *window_;
    w.setStatusText(u"123"_s);
    EXPECT_EQ(w.L1->text(), u"123"_s);
    w.setProgressMaximum(100);
    w.setProgressValue(37);
    EXPECT_EQ(w.P1->maximum(), 100);
    EXPECT_EQ(w.P1->value(), 37);

    // Goes through every combination of the four switches, one bit each: 1 open, 2 abort, 4 reset,
    // 8 option. State 5, for example, enables the open and the reset button only.
    for (int state = 0; state < 16; ++state) {
        SCOPED_TRACE(state);
        const ButtonSet set{bool(state & 1), bool(state & 2), bool(state & 4), bool(state & 8)};
        w.setButtons(set);
        EXPECT_EQ(w.Command1->isEnabled(), set.open);
        EXPECT_EQ(w.Command3->isEnabled(), set.abort);
        EXPECT_EQ(w.Command4->isEnabled(), set.reset);
        EXPECT_EQ(w.Check1->isEnabled(), set.option);
        for (const QCheckBox* box : options()) EXPECT_EQ(box->isEnabled(), set.option);
        // Reads the set back from the controls, so setButtons and buttons must agree on which
        // control each member means.
        EXPECT_TRUE(w.buttons() == set);
    }

    // Nine different numbers, so that swapped buttons or swapped colour channels cannot cancel
    // out.
    w.paintFace(Button::Open, FaceColour{1, 2, 3});
    w.paintFace(Button::Abort, FaceColour{4, 5, 6});
    w.paintFace(Button::Reset, FaceColour{7, 8, 9});
    EXPECT_EQ(FrmMain::faceColour(w.Command1), QColor(1, 2, 3));
    EXPECT_EQ(FrmMain::faceColour(w.Command3), QColor(4, 5, 6));
    EXPECT_EQ(FrmMain::faceColour(w.Command4), QColor(7, 8, 9));
    // The face holds in every colour group, also while the button is disabled.
    EXPECT_EQ(w.Command4->palette().color(QPalette::Disabled, QPalette::Button), QColor(7, 8, 9));

    EXPECT_FALSE(w.optionTicked());
    w.Check1->setChecked(true);
    EXPECT_TRUE(w.optionTicked());
    // Check1 is ticked here and the options are still at their defaults: its value travels through
    // optionTicked alone, not through RunOptions.
    EXPECT_EQ(w.runOptions(), run::RunOptions{});

    // Each option reaches its own value only.
    const std::pair<QCheckBox*, bool RunOptions::*> fields[] = {
        {w.Check2, &RunOptions::ignoreCase},
        {w.Check3, &RunOptions::ignoreWidth},
        {w.Check4, &RunOptions::trim},
        {w.Check5, &RunOptions::saveRemoved},
    };
    // Pairs each box with a pointer to its field, so one loop can check all four. The expected set
    // differs from the default in that field alone, so a box wired to a wrong field or to two of
    // them fails. The box is unticked again at the end, because the next round expects its own
    // field only.
    for (const auto& [box, field] : fields) {
        SCOPED_TRACE(box->objectName().toStdString());
        box->setChecked(true);
        RunOptions expected;
        expected.*field = true;
        EXPECT_EQ(w.runOptions(), expected);
        box->setChecked(false);
    }
}

TEST_F(FrmMainTest, TheAbortButtonsClickReachesTheController) {
    // The button is off in idle, and click() does nothing on a disabled button.
    window_->Command3->setEnabled(true);
    window_->Command3->click();
    EXPECT_EQ(runFlags().AbortRequested, 1);
    // The click alone only sets the flag. The abort message is expected in the tests where a run
    // is going on.
    EXPECT_TRUE(dialogs_.shown().isEmpty());
}

TEST_F(FrmMainTest, WholeRunFromIdleToFinishedAndBackWithReset) {
    // Brings the faces from the grey of a new window to their idle colours, which expectIdle asks
    // for.
    window_->controller().ResetRun();
    expectIdle();

    // Six lines: b, (empty), a, b, A, "a ". The count shown at each yield grows to 6.
    QStringList counts;
    // Fires at each yield for as long as the run lasts and looks in from outside, as a user would.
    auto* sampler = new QTimer(window_.get());
    sampler->setInterval(0);
    // The function captures locals of this test by reference, so the timer must be stopped before
    // they go out of scope.
    QObject::connect(sampler, &QTimer::timeout, [&] {
        const QString shown = window_->L1->text();
        // Limited to the reading phase, when the label holds a plain number that toInt can read;
        // the finished label carries a unit as well. A count that has not changed since the last
        // sample is left out, so the list can be tested for strict growth.
        if (runFlags().Busy && !window_->controller().ResultReady &&
            (counts.isEmpty() || counts.last() != shown))
            counts.append(shown);
        if (runFlags().Busy) {
            // While a run is going only the abort button is enabled.
            EXPECT_FALSE(window_->Command1->isEnabled());
            EXPECT_TRUE(window_->Command3->isEnabled());
            EXPECT_FALSE(window_->Command4->isEnabled());
            EXPECT_FALSE(window_->Check1->isEnabled());
            for (const QCheckBox* box : options()) EXPECT_FALSE(box->isEnabled());
        }
    });
    sampler->start();
    // Of the six lines the empty one is counted but not kept, and the second b is a duplicate.
    // With all options off, a, A and "a " are three different lines, so four remain: the last
    // count is 6 and the finished label says 4.
    runOn(input("b\n\na\nb\nA\na \n"));
    sampler->stop();

    // Stops here if no sample was taken, because last() must not be called on an empty list.
    ASSERT_FALSE(counts.isEmpty());
    for (qsizetype i = 1; i < counts.size(); ++i)
        EXPECT_LT(counts[i - 1].toInt(), counts[i].toInt());
    EXPECT_EQ(counts.last(), u"6"_s);
    expectFinished(u"4行"_s);
    EXPECT_EQ(resultFile(1), QByteArray("b\r\na\r\nA\r\na \r\n"));
    EXPECT_EQ(window_->controller().ResultText().toString(), "b\r\na\r\nA\r\na \r\n");
    EXPECT_EQ(resultFiles(), QStringList{u"DataFile1.txt"_s});
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kDone}));
    EXPECT_TRUE(ends_.empty());

    // In the finished state the open button stays off; a click does nothing.
    window_->Command1->click();
    EXPECT_EQ(dialogs_.shown().size(), 2);

    dialogs_.clearShown();
    dialogs_.setNextAnswer(Answer::Yes);
    window_->Command4->click();
    EXPECT_EQ(dialogs_.shown(), QStringList{kResetQuestion});
    expectIdle();
    EXPECT_EQ(resultFile(1), QByteArray("b\r\na\r\nA\r\na \r\n"));  // the file stays
}

TEST_F(FrmMainTest, ResetAnsweredNoOrCancelChangesNothing) {
    runOn(input("x\ny\n"));
    // Both answers are tried on the same result. The second round finds the finished state only
    // because the first has left it alone.
    for (Answer answer : {Answer::No, Answer::Cancel}) {
        dialogs_.clearShown();
        dialogs_.setNextAnswer(answer);
        window_->Command4->click();
        EXPECT_EQ(dialogs_.shown(), QStringList{kResetQuestion});
        expectFinished(u"2行"_s);
        EXPECT_EQ(window_->controller().ResultText().toString(), "x\r\ny\r\n");
    }
}

TEST_F(FrmMainTest, ProgressBarFollowsTheCountedLinesAndEndsFull) {
    // 10101 distinct lines; all but the first move the bar: one step per 100, 100 followed by 0.
    QList<std::pair<int, int>> samples;  // lines shown, bar position
    auto* sampler = new QTimer(window_.get());
    sampler->setInterval(0);
    QObject::connect(sampler, &QTimer::timeout, [&] {
        // The label is empty until the first count is shown, and toInt would turn that into a
        // count of 0.
        if (runFlags().Busy && !window_->controller().ResultReady && !window_->L1->text().isEmpty())
            samples.append({window_->L1->text().toInt(), window_->P1->value()});
    });
    sampler->start();
    runOn(input(numberedLines(10101)));
    sampler->stop();

    ASSERT_FALSE(samples.isEmpty());
    for (const auto& [lines, bar] : samples) {
        SCOPED_TRACE(lines);
        EXPECT_EQ(bar, (lines - 1) / 100 % 101);
    }
    // 10101 is the first count at which the bar has wrapped round. The full bar that
    // expectFinished asks for next must therefore have been set at the end of the run and cannot
    // be left over from the counting.
    EXPECT_EQ(samples.last(), std::make_pair(10101, 0));
    expectFinished(u"10101行"_s);
}

// With chooseFile false the file dialog is cancelled and `bytes` is not used. shownAfterFilter
// lists what appears after the file dialog, in order.
struct QuietEndCase {
    const char* name;
    bool chooseFile;
    QByteArray bytes;
    QStringList shownAfterFilter;
};

class QuietEndTest : public FrmMainTest, public ::testing::WithParamInterface<QuietEndCase> {};

// Runs that end before a result: back to idle, and only the listed messages.
TEST_P(QuietEndTest, ReturnsToIdleWithItsMessages) {
    const QuietEndCase& c = GetParam();
    if (c.chooseFile) dialogs_.setNextFileName(input(c.bytes));
    window_->Command1->click();
    EXPECT_EQ(dialogs_.shown(), QStringList{kFilter} + c.shownAfterFilter);
    expectIdle();
    EXPECT_TRUE(resultFiles().isEmpty());
}

// A file of zero bytes ends without a message, while one with only empty lines gets the open
// warning. The too long line has 5000001 bytes, one more than the longest that is kept, and the
// good line after it does not rescue the run. The names become part of the test names, so
// GoogleTest wants them unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuietEndTest,
    ::testing::Values(QuietEndCase{"cancelled", false, {}, {}},
                      QuietEndCase{"zeroBytes", true, {}, {}},
                      QuietEndCase{"onlyEmptyLines", true, "\n\r\n\n", {kOpenFailed}},
                      QuietEndCase{
                          "tooLongLine", true, QByteArray(5000001, 'x') + "\nok\n", {kTooLong}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrmMainTest, ALineOfExactlyTheLimitIsKept) {
    const QByteArray line(5000000, 'x');
    // The line stands there twice, so a line of full length has to be recognised as a duplicate as
    // well as kept: the count is 1.
    runOn(input(line + "\n" + line + "\n"));
    expectFinished(u"1行"_s);
    EXPECT_EQ(resultFile(1), line + "\r\n");
}

TEST_F(FrmMainTest, AFileThatCannotBeReadShowsTheOpenWarning) {
    const QString path = inputs_.filePath(u"missing.txt"_s);
    runOn(path);
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kOpenFailed}));
    expectIdle();
}

TEST_F(FrmMainTest, AbortDuringReadingStopsAfterTheCurrentLine) {
    QString countAtClick;
    atFirstYield([&] {
        // Taken inside the run, since the label is empty again once the run is back in idle.
        countAtClick = window_->L1->text();
        window_->Command3->click();
    });
    runOn(input(numberedLines(100000)));
    // The count is shown at each yield; the run stopped long before the end.
    EXPECT_GT(countAtClick.toInt(), 0);
    // The steps are short here, a few hundred lines each, so 100000 lines cannot have been read by
    // the first yield.
    EXPECT_LT(countAtClick.toInt(), 100000);
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kAborted}));
    expectIdle();
    EXPECT_TRUE(resultFiles().isEmpty());
    EXPECT_TRUE(ends_.empty());
}

// The abort comes in the yield that shows the too-long line read.
TEST_F(FrmMainTest, TheTooLongMessageWinsOverAnAbort) {
    // A label of 1 means that the first line, the too long one, has been counted. The click then
    // sets the abort flag before the run goes on, so both reasons to stop are present and only one
    // message may appear.
    atYield([&] { return window_->L1->text() == u"1"_s; }, [&] { window_->Command3->click(); });
    runOn(input(QByteArray(5000001, 'x') + "\nmore\n"));
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kTooLong}));
    expectIdle();
}

TEST_F(FrmMainTest, AbortAfterTheWholeInputWasReadIsNotCompleted) {
    // A long deadline: the first step reads the whole input, the abort lands in the next yield.
    run::services().yieldInterval = 10s;
    int yields = 0;
    // The condition counts its own calls, one per timeout. It is false at the first yield and true
    // at the second, after which the timer is stopped, so `yields` stays at 2.
    atYield([&] { return ++yields == 2; },
            [&] {
                EXPECT_EQ(window_->L1->text(), u"2"_s);
                EXPECT_EQ(window_->controller().ResultReady, 0);
                window_->Command3->click();
            });
    runOn(input("a\nb\n"));
    // Makes sure that the action took place; its own checks would otherwise be skipped without
    // notice.
    EXPECT_EQ(yields, 2);
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kAborted}));
    expectIdle();
    EXPECT_TRUE(resultFiles().isEmpty());
}

TEST_F(FrmMainTest, CloseDuringReadingAnsweredYesEndsWithoutWriting) {
    dialogs_.setNextAnswer(Answer::Yes);
    atFirstYield([&] { window_->close(); });
    runOn(input(numberedLines(1000)));
    ASSERT_FALSE(ends_.empty());
    // The number of calls is left open. The recorder returns, so the run goes on after the first
    // request to end and may make another; each must carry the code 0.
    for (int code : ends_) EXPECT_EQ(code, 0);
    EXPECT_EQ(runFlags().Quitting, 1);
    // The question and nothing after it, not even when the loop goes on in this test.
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kExitQuestion}));
    EXPECT_TRUE(resultFiles().isEmpty());
}

TEST_F(FrmMainTest, CloseDuringReadingAnsweredNoChangesNothing) {
    for (Answer answer : {Answer::No, Answer::Cancel}) {
        SCOPED_TRACE(static_cast<int>(answer));
        dialogs_.clearShown();
        dialogs_.setNextAnswer(answer);
        // Starts as true, so that the check after the run fails if the close was not tried at all.
        bool closed = true;
        atFirstYield([&] {
            closed = window_->close();
            // Still filtering: the busy button set and the flags are as they were.
            EXPECT_EQ(runFlags().Busy, 1);
            EXPECT_EQ(runFlags().Quitting, 0);
            EXPECT_TRUE(window_->Command3->isEnabled());
        });
        runOn(input(numberedLines(50)));
        EXPECT_FALSE(closed);
        EXPECT_TRUE(window_->isVisible());
        EXPECT_TRUE(ends_.empty());
        EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kExitQuestion, kDone}));
        expectFinished(u"50行"_s);
        // Takes the finished result away, so that the open button works again for the second
        // answer.
        dialogs_.setNextAnswer(Answer::Yes);
        window_->Command4->click();
    }
    // Each of the two rounds finished and wrote its own file. The second found number 1 taken and
    // went on to 2.
    EXPECT_EQ(resultFiles(), (QStringList{u"DataFile1.txt"_s, u"DataFile2.txt"_s}));
}

TEST_F(FrmMainTest, AbortThenCloseClosesWithoutAQuestion) {
    atFirstYield([&] {
        // Both happen in the same yield, so the run has not yet seen the abort when the close
        // arrives. The close then needs no question, and the abort message does not appear either.
        window_->Command3->click();
        window_->close();
    });
    runOn(input(numberedLines(1000)));
    EXPECT_FALSE(ends_.empty());
    EXPECT_EQ(dialogs_.shown(), QStringList{kFilter});
    EXPECT_TRUE(resultFiles().isEmpty());
}

TEST_F(FrmMainTest, AbortDuringTheSaveWritesNothing) {
    // Taken numbers make the name search yield several times.
    for (int n = 1; n <= 20; ++n)
        QFile(AppFolder() + u"DataFile%1.txt"_s.arg(n)).open(QIODevice::WriteOnly);
    // Waits for the save, since an abort while reading is a case of its own and would end the run
    // before any file name is sought.
    atYield([&] { return saving(); }, [&] { window_->Command3->click(); });
    runOn(input("a\nb\n"));
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kAborted}));
    expectIdle();
    // Still only the 20 files made above: no DataFile21.txt was begun.
    EXPECT_EQ(resultFiles().size(), 20);
}

TEST_F(FrmMainTest, CloseDuringTheSaveEndsWithoutWriting) {
    dialogs_.setNextAnswer(Answer::Yes);
    // No number is taken here, so the run has to yield at least once between completing the result
    // and writing the very first file.
    atYield([&] { return saving(); }, [&] { window_->close(); });
    runOn(input("a\nb\n"));
    EXPECT_FALSE(ends_.empty());
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kExitQuestion}));
    EXPECT_TRUE(resultFiles().isEmpty());
}

TEST_F(FrmMainTest, AFailedSaveShowsTheWarningThenTheAbortMessage) {
    // A folder under the first result's name makes the save fail. An ordinary file of that name
    // would only send the run on to the next number.
    ASSERT_TRUE(QDir(AppFolder()).mkdir(u"DataFile1.txt"_s));
    runOn(input("a\nb\n"));
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kSaveFailed, kAborted}));
    expectIdle();
    // resultFiles does not count the folder, which is still there.
    EXPECT_EQ(resultFiles(), QStringList());
}

TEST_F(FrmMainTest, SuccessiveRunsWriteSuccessiveFiles) {
    runOn(input("one\none\n", u"first.txt"_s));
    dialogs_.setNextAnswer(Answer::Yes);
    window_->Command4->click();
    // The last line has no line break of its own. It still counts as a line and gets one in the
    // result, while the empty line between the two is dropped.
    runOn(input("two\n\nthree", u"second.txt"_s));
    expectFinished(u"2行"_s);
    EXPECT_EQ(resultFile(1), QByteArray("one\r\n"));
    EXPECT_EQ(resultFile(2), QByteArray("two\r\nthree\r\n"));
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kDone, kResetQuestion, kFilter, kDone}));
}

// The four options: enabled exactly when the line-break option is, whatever becomes of the run.

enum class Ending { Finished, Aborted, ReadFailed, SaveFailed, AbortedInTheSave };

// The name serves for the test's name and for printing; `ending` selects how the run is brought to
// its end.
struct OptionStateCase {
    const char* name;
    Ending ending;
};

// Lets GoogleTest show the case by its name instead of by its bytes.
void PrintTo(const OptionStateCase& c, std::ostream* os) {
    *os << c.name;
}

class OptionStateTest : public FrmMainTest,
                        public ::testing::WithParamInterface<OptionStateCase> {};

TEST_P(OptionStateTest, TheOptionsAreEnabledExactlyWhenTheLineBreakOptionIs) {
    const Ending ending = GetParam().ending;
    window_->controller().ResetRun();
    int strays = 0;       // samples at which an option differed from Check1
    int busySamples = 0;  // samples taken while the run went on
    auto* sampler = new QTimer(window_.get());
    sampler->setInterval(0);
    QObject::connect(sampler, &QTimer::timeout, [&] {
        // Counted here and compared once at the end, so that a fault lasting over many samples
        // gives one failure instead of hundreds.
        if (!optionsFollowCheck1()) ++strays;
        if (runFlags().Busy && !window_->Check1->isEnabled()) ++busySamples;
    });
    sampler->start();
    // Each branch prepares one way for the run to end and then starts it; the checks after the
    // switch are shared. The inputs have thousands of lines, so that the sampler gets its turn
    // several times while the run is reading.
    switch (ending) {
        case Ending::Finished:
            runOn(input(numberedLines(2000)));
            break;
        case Ending::Aborted:
            atYield([] { return runFlags().Busy != 0; }, [&] { window_->Command3->click(); });
            runOn(input(numberedLines(100000)));
            break;
        case Ending::ReadFailed:
            runOn(inputs_.filePath(u"missing.txt"_s));
            break;
        case Ending::SaveFailed:
            // The folder takes the place of the result file, so the run reads everything and fails
            // only when it writes.
            ASSERT_TRUE(QDir(AppFolder()).mkdir(u"DataFile1.txt"_s));
            runOn(input(numberedLines(2000)));
            break;
        case Ending::AbortedInTheSave:
            for (int n = 1; n <= 20; ++n)
                QFile(AppFolder() + u"DataFile%1.txt"_s.arg(n)).open(QIODevice::WriteOnly);
            // The 20 taken numbers lengthen the search for a name, which gives the click time to
            // land inside the save.
            atYield([&] { return saving(); }, [&] { window_->Command3->click(); });
            runOn(input(numberedLines(2000)));
            break;
    }
    // Gives the sampler a chance to see the state after the run as well.
    QCoreApplication::processEvents();
    EXPECT_TRUE(optionsFollowCheck1());
    // Finished is the one ending that leaves a result waiting. The other four go back to idle by
    // themselves, so after this reset expectIdle fits them all.
    if (ending == Ending::Finished) {
        expectFinished(u"2000行"_s);
        dialogs_.setNextAnswer(Answer::Yes);
        window_->Command4->click();
    }
    sampler->stop();
    expectIdle();
    EXPECT_EQ(strays, 0);
    // A run that fails at its opening yields no sample while it is busy.
    if (ending != Ending::ReadFailed) {
        EXPECT_GT(busySamples, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, OptionStateTest,
                         ::testing::Values(OptionStateCase{"finishedThenReset", Ending::Finished},
                                           OptionStateCase{"aborted", Ending::Aborted},
                                           OptionStateCase{"readFailed", Ending::ReadFailed},
                                           OptionStateCase{"saveFailed", Ending::SaveFailed},
                                           OptionStateCase{"abortedInTheSave",
                                                           Ending::AbortedInTheSave}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrmMainTest, TheRunTakesTheOptionsAsTheyStandAtItsStart) {
    window_->Check2->setChecked(true);
    window_->Check4->setChecked(true);
    // Fields not named here keep their default, false. `changed` is the exact opposite of atStart
    // in all four, so a mixture of the two cannot pass for either.
    const RunOptions atStart{.ignoreCase = true, .trim = true};
    const RunOptions changed{.ignoreWidth = true, .saveRemoved = true};
    // Changed during the run; the run keeps what it started with.
    std::vector<RunOptions> seen;
    atFirstYield([&] {
        // toggle() works from code even on a disabled box, so the change gets through although the
        // run has switched the boxes off. A user could not make it at this moment.
        for (QCheckBox* box : options()) box->toggle();
    });
    auto* sampler = new QTimer(window_.get());
    sampler->setInterval(0);
    QObject::connect(sampler, &QTimer::timeout, [&] {
        // Reads the controller's copy and not the boxes, which already differ from it after the
        // first yield.
        if (runFlags().Busy) seen.push_back(window_->controller().runOptions());
    });
    sampler->start();
    runOn(input(numberedLines(2000)));
    sampler->stop();
    ASSERT_FALSE(seen.empty());
    for (const RunOptions& options : seen) EXPECT_EQ(options, atStart);
    expectFinished(u"2000行"_s);
    // The copy outlasts the run: it stays with the finished result until the reset.
    EXPECT_EQ(window_->controller().runOptions(), atStart);
    EXPECT_EQ(window_->runOptions(), changed);

    // The reset drops them with the run; the boxes keep their ticks for the next run.
    dialogs_.setNextAnswer(Answer::Yes);
    window_->Command4->click();
    EXPECT_EQ(window_->controller().runOptions(), RunOptions{});
    EXPECT_EQ(window_->runOptions(), changed);
    runOn(input("x\n", u"next.txt"_s));
    // The new run has taken the ticks as the toggling left them, although nobody touched the boxes
    // after the reset.
    EXPECT_EQ(window_->controller().runOptions(), changed);
}

// `result` is the whole expected content of the first result file for the given state of Check1.
struct OptionCase {
    const char* name;
    bool ticked;
    QByteArray result;
};

class LineBreakOptionTest : public FrmMainTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(LineBreakOptionTest, CrOnlyBreaksSplitLinesOnlyWithTheOption) {
    const OptionCase& c = GetParam();
    window_->Check1->setChecked(c.ticked);
    // Only lone CRs separate the letters. With the option they become four lines, a, b, a and c,
    // and the second a is removed. Without it the input is a single line that contains CRs, and
    // only the closing CR LF is added.
    runOn(input("a\rb\ra\rc"));
    EXPECT_EQ(resultFile(1), c.result);
    // The unified copy lies beside the results and is made only with the option. It still holds
    // the duplicate a, because the breaks are unified before the lines are filtered.
    QFile copy(AppFolder() + u"LfCrReplace.txt"_s);
    EXPECT_EQ(copy.exists(), c.ticked);
    if (c.ticked) {
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), QByteArray("a\r\nb\r\na\r\nc\r\n"));
    }
    // The option keeps its value for the next run.
    EXPECT_EQ(window_->Check1->isChecked(), c.ticked);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineBreakOptionTest,
                         ::testing::Values(OptionCase{"ticked", true, "a\r\nb\r\nc\r\n"},
                                           OptionCase{"notTicked", false, "a\rb\ra\rc\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrmMainTest, AFailedUnificationShowsBothMessages) {
    // This folder does not exist, so the unified copy cannot be written into it. TearDown clears
    // the setting again.
    run::services().appFolder = withFinalSeparator(appFolder_.filePath(u"no-such-folder"_s));
    window_->Check1->setChecked(true);
    runOn(input("a\rb\n"));
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kUnifyFailed, kReplaceFailed}));
    expectIdle();
}

TEST_F(FrmMainTest, ClosingUnloadsTheSplashThenTheNoticeWindow) {
    // Declared before the two forms, which keep a reference to it.
    QStringList closed;
    // The notice window is created first but expected to close second, so the closing order cannot
    // simply follow the order of creation.
    auto* info = new RecordingForm(u"frmInfo"_s, closed);
    auto* logo = new RecordingForm(u"frmLogo"_s, closed);
    info->show();
    logo->hide();  // loaded but hidden still counts
    bool cancel = false;
    // Called on the controller directly, with the session's end as the reason, so that no question
    // comes first. `cancel` is an output: left false, it lets the closing go on.
    window_->controller().Form_QueryUnload(cancel, CloseReason::SessionEnd);
    EXPECT_FALSE(cancel);
    EXPECT_EQ(closed, (QStringList{u"frmLogo"_s, u"frmInfo"_s}));
    EXPECT_FALSE(IsFormLoaded(u"frmLogo"_s));
    EXPECT_FALSE(IsFormLoaded(u"frmInfo"_s));
}

TEST_F(FrmMainTest, UserCloseInIdleAsksAndEndsOnYesOnly) {
    dialogs_.setNextAnswer(Answer::No);
    // close() returns false when the window refuses the close event, which is how the answer No
    // becomes visible to the caller.
    EXPECT_FALSE(window_->close());
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(ends_.empty());
    EXPECT_EQ(runFlags().Quitting, 0);

    dialogs_.setNextAnswer(Answer::Yes);
    EXPECT_TRUE(window_->close());
    // Exactly one request to end, since no run is going on that could make another.
    EXPECT_EQ(ends_, std::vector<int>{0});
    EXPECT_EQ(dialogs_.shown(), (QStringList{kExitQuestion, kExitQuestion}));
}

TEST_F(FrmMainTest, SessionEndClosesWithoutAQuestion) {
    // The reason decides whether the user is asked. The rest is the same as after a Yes: Quitting
    // is set and the exit code is 0.
    window_->Unload(CloseReason::SessionEnd);
    EXPECT_EQ(ends_, std::vector<int>{0});
    EXPECT_EQ(runFlags().Quitting, 1);
    EXPECT_TRUE(dialogs_.shown().isEmpty());
}

TEST_F(FrmMainTest, AProgramUnloadThatIsCancelledDoesNotEnd) {
    dialogs_.setNextAnswer(Answer::Cancel);
    window_->Unload(CloseReason::Program);
    EXPECT_TRUE(ends_.empty());
    EXPECT_EQ(runFlags().Quitting, 0);
    // With this flag set the second Unload ends the program without asking, so the list still
    // holds just the question of the first.
    runFlags().SkipExitConfirm = 1;
    window_->Unload();
    EXPECT_EQ(ends_, std::vector<int>{0});
    EXPECT_EQ(dialogs_.shown(), QStringList{kExitQuestion});
}

// The file the program was started on.

// Lets the posted events run, as the event loop does once the current handler is done.
void runPostedEvents() {
    // The first call delivers what has been posted, such as a waiting run; the second handles what
    // that has brought about, along with timers and window events.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

TEST_F(FrmMainTest, TheStartFileRunsOnceTheRevealedWindowIsShownNotInsideTheShowing) {
    // SetUp has already shown the window, and the test needs a showing that comes after the path
    // has been handed over.
    window_->hide();
    window_->openWhenShown(input("b\n\na\nb\nA\na \n"));
    // Before the reveal (MainReady clear) a showing starts nothing; the file waits.
    window_->show();
    runPostedEvents();
    EXPECT_TRUE(dialogs_.shown().isEmpty());
    EXPECT_TRUE(resultFiles().isEmpty());

    window_->hide();
    runFlags().MainReady = 1;
    window_->show();
    // Looked at before any posted event is delivered. A run started from within the show event
    // would already have left its message here.
    EXPECT_TRUE(dialogs_.shown().isEmpty()) << "the run started inside the showing";
    runPostedEvents();
    // The dialog's whole path, without the dialog.
    EXPECT_EQ(dialogs_.shown(), QStringList{kDone});
    expectFinished(u"4行"_s);
    EXPECT_EQ(resultFile(1), QByteArray("b\r\na\r\nA\r\na \r\n"));

    // Only once: a later showing runs nothing.
    dialogs_.setNextAnswer(Answer::Yes);
    // The reset returns the window to idle, so a start file still remembered would be free to run
    // at the next showing.
    window_->Command4->click();
    window_->hide();
    window_->show();
    runPostedEvents();
    EXPECT_EQ(dialogs_.shown(), (QStringList{kDone, kResetQuestion}));
    EXPECT_EQ(resultFiles(), QStringList{u"DataFile1.txt"_s});
}

TEST_F(FrmMainTest, TheStartFileRunsWithTheOptionBoxAsItStands) {
    runFlags().MainReady = 1;
    window_->Check1->setChecked(true);
    // The window is already visible and revealed, so no further showing is needed: handing over
    // the path is enough to get the run posted.
    window_->openWhenShown(input("a\rb\ra\rc"));
    runPostedEvents();
    EXPECT_EQ(dialogs_.shown(), QStringList{kDone});
    EXPECT_EQ(resultFile(1), QByteArray("a\r\nb\r\nc\r\n"));
}

TEST_F(FrmMainTest, AStartPathThatIsNoRegularFileWarnsAndLeavesTheWindowIdle) {
    runFlags().MainReady = 1;
    // A file that does not exist, a folder and a null path: each has to end in the same warning.
    // The window is idle again after each, so the next one can be tried at once.
    for (const QString& path : {inputs_.filePath(u"missing.txt"_s), inputs_.path(), QString()}) {
        SCOPED_TRACE(path.toStdString());
        dialogs_.clearShown();
        window_->openWhenShown(path);
        runPostedEvents();
        EXPECT_EQ(dialogs_.shown(), QStringList{kOpenFailed});
        expectIdle();
    }
    EXPECT_TRUE(resultFiles().isEmpty());
}

// Drops.

struct DragResult {
    // Accepted means accepted as a copy. dragAndDrop also compares the drop action, so an event
    // accepted as a move counts as false.
    bool enterAccepted;
    bool moveAccepted;
    bool dropAccepted;
};

// Drags `mime` into the middle of the window, moves it and drops it there, as the window system
// delivers a drag; the drop's posted run is not let run.
DragResult dragAndDrop(QWidget& window, QMimeData& mime,
                       Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction) {
    const QPoint middle = window.rect().center();
    DragResult result{};
    QDragEnterEvent enter(middle, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    result.enterAccepted = enter.isAccepted() && enter.dropAction() == Qt::CopyAction;
    // Sent even if the enter was refused, and so is the drop below. Each of the window's three
    // handlers thus has to decide for itself and cannot lean on the one before.
    QDragMoveEvent move(middle + QPoint(1, 0), actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &move);
    result.moveAccepted = move.isAccepted() && move.dropAction() == Qt::CopyAction;
    QDropEvent drop(QPointF(middle), actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    result.dropAccepted = drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
    return result;
}

// The events do not own the data they carry, so the caller has to keep the returned object until
// the drag is over.
std::unique_ptr<QMimeData> urls(const QList<QUrl>& list) {
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls(list);
    return mime;
}

TEST_F(FrmMainTest, OneLocalFileDroppedOnTheIdleWindowStartsTheRun) {
    const auto mime = urls({QUrl::fromLocalFile(input("b\n\na\nb\nA\na \n"))});
    const DragResult result = dragAndDrop(*window_, *mime);
    EXPECT_TRUE(result.enterAccepted);
    EXPECT_TRUE(result.moveAccepted);
    EXPECT_TRUE(result.dropAccepted);
    // The drop itself returns at once; the run follows from the event loop.
    EXPECT_TRUE(dialogs_.shown().isEmpty());
    runPostedEvents();
    // The file dialog is absent from the list: a dropped file goes straight into the run.
    EXPECT_EQ(dialogs_.shown(), QStringList{kDone});
    expectFinished(u"4行"_s);
    EXPECT_EQ(resultFile(1), QByteArray("b\r\na\r\nA\r\na \r\n"));
}

// The four boxes ticked by clicks reach the run of a dropped UTF-16 file: the result keeps the
// first of each key as it stood, and the removed lines stand beside it in the same form.
TEST_F(FrmMainTest, TheTickedOptionsReachTheRunOfADroppedFile) {
    // Real mouse clicks instead of setChecked, so that the whole way from the user's hand to the
    // run is covered.
    for (QCheckBox* box : {window_->Check2, window_->Check3, window_->Check4, window_->Check5})
        QTest::mouseClick(box, Qt::LeftButton);
    // Writes the byte order mark FF FE and then each unit with its low byte first: A, U+0041,
    // becomes 41 00, and the full-width Ａ, U+FF21, becomes 21 FF.
    const auto utf16le = [](const QString& text) {
        QByteArray bytes("\xFF\xFE");
        for (QChar c : text) {
            bytes += static_cast<char>(c.unicode() & 0xFF);
            bytes += static_cast<char>(c.unicode() >> 8);
        }
        return bytes;
    };
    const auto mime =
        urls({QUrl::fromLocalFile(input(utf16le(u"Apple\napple\r\n ＡＢＣ　\n\nabc\n"_s)))});
    EXPECT_TRUE(dragAndDrop(*window_, *mime).dropAccepted);
    runPostedEvents();
    EXPECT_EQ(dialogs_.shown(), QStringList{kDone});
    expectFinished(u"2行"_s);
    EXPECT_EQ(resultFile(1), utf16le(u"Apple\r\n ＡＢＣ　\r\n"_s));
    // The removed lines carry the number of the result they belong to, here 1.
    QFile removed(run::AppFolder() + run::removedLinesFileName(1));
    ASSERT_TRUE(removed.open(QIODevice::ReadOnly));
    EXPECT_EQ(removed.readAll(), utf16le(u"apple\r\nabc\r\n"_s));
}

TEST_F(FrmMainTest, ADropOnAControlReachesTheWindow) {
    const auto mime = urls({QUrl::fromLocalFile(input("x\n"))});
    // A point over the open button, although the event goes to the window: a control beneath the
    // pointer must not change the answer.
    const QPoint onButton = window_->Command1->geometry().center();
    QDragEnterEvent enter(onButton, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    // The drag leaves again: Qt's drag manager holds the window that took the enter as the drag's
    // target, and would send a later test's drag events to it after its window is gone.
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(window_.get(), &leave);
}

struct RefusedDropCase {
    const char* name;
    // A function and not finished data, because the cases are set up before any test has its
    // temporary folder. It is called inside the test with the folder that then exists.
    std::function<std::unique_ptr<QMimeData>(const QTemporaryDir& inputs)> mime;
    Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
};

// A counterpart of the fixture's input() for the case functions, which stand outside the fixture.
// Its files are real and readable, so a refusal cannot come from the file.
QString inputFile(const QTemporaryDir& inputs, const char* name) {
    const QString path = inputs.filePath(QString::fromLatin1(name));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write("a\nb\n");
    return path;
}

class RefusedDropTest : public FrmMainTest,
                        public ::testing::WithParamInterface<RefusedDropCase> {};

TEST_P(RefusedDropTest, IsRefusedAndChangesNothing) {
    // Puts the faces into their idle colours, so that expectIdle can be used after the drag.
    window_->controller().ResetRun();
    const auto mime = GetParam().mime(inputs_);
    const DragResult result = dragAndDrop(*window_, *mime, GetParam().actions);
    EXPECT_FALSE(result.enterAccepted);
    EXPECT_FALSE(result.moveAccepted);
    EXPECT_FALSE(result.dropAccepted);
    // Gives a run that was posted in spite of the refusal the chance to show itself before the
    // checks.
    runPostedEvents();
    EXPECT_TRUE(dialogs_.shown().isEmpty());
    expectIdle();
    EXPECT_TRUE(resultFiles().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedDropTest,
    ::testing::Values(
        RefusedDropCase{"twoFiles",
                        [](const QTemporaryDir& d) {
                            return urls({QUrl::fromLocalFile(inputFile(d, "one.txt")),
                                         QUrl::fromLocalFile(inputFile(d, "two.txt"))});
                        }},
        RefusedDropCase{
            "notLocal",
            [](const QTemporaryDir&) { return urls({QUrl(u"https://example.com/input.txt"_s)}); }},
        RefusedDropCase{
            "aFolder",
            [](const QTemporaryDir& d) { return urls({QUrl::fromLocalFile(d.path())}); }},
        RefusedDropCase{"missingFile",
                        [](const QTemporaryDir& d) {
                            return urls({QUrl::fromLocalFile(d.filePath(u"missing.txt"_s))});
                        }},
        RefusedDropCase{"textOnly",
                        [](const QTemporaryDir& d) {
                            // The text is the path of a file that does exist. It is refused
                            // because it comes as plain text and not as a URL.
                            auto mime = std::make_unique<QMimeData>();
                            mime->setText(inputFile(d, "input.txt"));
                            return mime;
                        }},
        // A source that only offers to move the file would delete it once the drop is taken.
        RefusedDropCase{"moveOnly",
                        [](const QTemporaryDir& d) {
                            return urls({QUrl::fromLocalFile(inputFile(d, "input.txt"))});
                        },
                        Qt::MoveAction}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrmMainTest, ADropWhileARunIsBusyIsRefusedAndChangesNothing) {
    const auto mime = urls({QUrl::fromLocalFile(input("other\n", u"other.txt"_s))});
    // Empty until the yield has come, which tells a refused drop apart from one that was not
    // tried.
    std::optional<DragResult> duringRun;
    atFirstYield([&] {
        // An ASSERT inside a lambda leaves only the lambda. duringRun then stays empty, and the
        // ASSERT after the run ends the test.
        ASSERT_EQ(runFlags().Busy, 1);
        duringRun = dragAndDrop(*window_, *mime);
    });
    runOn(input("a\nb\na\n"));
    ASSERT_TRUE(duringRun);
    EXPECT_FALSE(duringRun->enterAccepted);
    EXPECT_FALSE(duringRun->moveAccepted);
    EXPECT_FALSE(duringRun->dropAccepted);
    runPostedEvents();
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kDone}));
    expectFinished(u"2行"_s);
    EXPECT_EQ(resultFiles(), QStringList{u"DataFile1.txt"_s});
    EXPECT_EQ(resultFile(1), QByteArray("a\r\nb\r\n"));

    // Finished is not idle either: the result waits for the reset.
    const DragResult finished = dragAndDrop(*window_, *mime);
    EXPECT_FALSE(finished.enterAccepted);
    EXPECT_FALSE(finished.dropAccepted);
    runPostedEvents();
    // Still the two entries of the first run, so the refused drop gave no message of its own.
    EXPECT_EQ(dialogs_.shown().size(), 2);
    expectFinished(u"2行"_s);
}

TEST_F(FrmMainTest, ADropThatFindsTheWindowNoLongerIdleWhenItsTurnComesIsDropped) {
    // Taken while idle; before its posted run comes, another run has begun.
    const auto mime = urls({QUrl::fromLocalFile(input("other\n", u"other.txt"_s))});
    // No events are processed between this drop and the next run, so the dropped file's run is
    // still waiting in the queue when that one begins.
    ASSERT_TRUE(dragAndDrop(*window_, *mime).dropAccepted);
    runOn(input("a\nb\na\n"));  // its yields let the dropped run's turn come
    runPostedEvents();
    // The waiting run met a busy window at its turn and gave up without a message. The one result
    // file below comes from the run started by the click.
    EXPECT_EQ(dialogs_.shown(), (QStringList{kFilter, kDone}));
    EXPECT_EQ(resultFiles(), QStringList{u"DataFile1.txt"_s});
    EXPECT_EQ(resultFile(1), QByteArray("a\r\nb\r\n"));

    // Taken while idle; when its turn comes a result waits for the reset (Busy is clear).
    dialogs_.setNextAnswer(Answer::Yes);
    window_->Command4->click();
    dialogs_.clearShown();
    ASSERT_TRUE(dragAndDrop(*window_, *mime).dropAccepted);
    // Set by hand to stand for a result that arrived between the drop and its turn. Busy is 0
    // here, so a check of Busy alone would let the run start.
    window_->controller().ResultReady = 1;
    runPostedEvents();
    EXPECT_TRUE(dialogs_.shown().isEmpty());
    EXPECT_EQ(resultFiles(), QStringList{u"DataFile1.txt"_s});
}

// The button faces, as drawn.

// The colour at a point of the face away from the caption and the edge: above the caption, in
// the middle of the width.
QColor drawnFace(QPushButton* button) {
    // Row 5 lies below the focus frame's upper line, which runs along row 4, and above the
    // caption's area, which begins at row 8.
    return button->grab().toImage().pixelColor(button->width() / 2, 5);
}

TEST_F(FrmMainTest, ButtonFacesAreDrawnFlatInTheirPaintedColours) {
    window_->controller().ResetRun();  // the open button enabled and pale green, the others grey
    for (QPushButton* b : {window_->Command1, window_->Command3, window_->Command4}) {
        SCOPED_TRACE(b->objectName().toStdString());
        const QColor expected = b->isEnabled() ? kEnabled : kDisabled;
        // Converted to an opaque format, so that a pixel can be compared directly with the
        // expected colour.
        const QImage image = b->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(image.isNull());
        // One colour all over the face, from just inside the edge to the caption: no gradient.
        for (int y = 3; y <= 8; ++y)
            for (int x : {3, 8, b->width() / 2, b->width() - 9, b->width() - 4})
                EXPECT_EQ(image.pixelColor(x, y), expected) << x << ", " << y;
        // The same comparison below the caption, near the lower edge.
        for (int y : {b->height() - 8, b->height() - 4})
            for (int x : {3, b->width() / 2, b->width() - 4})
                EXPECT_EQ(image.pixelColor(x, y), expected) << x << ", " << y;
        // The caption is drawn, in another colour than the face.
        bool caption = false;
        // Looks along the middle row for a first pixel that differs from the face. The outer four
        // columns on each side are left out, so that the edge is not mistaken for the caption.
        for (int x = 0; x < b->width() && !caption; ++x)
            caption =
                image.pixelColor(x, b->height() / 2) != expected && x > 3 && x < b->width() - 4;
        EXPECT_TRUE(caption);
    }
    // The face follows the painted colour.
    FrmMain::setFaceColour(window_->Command3, QColor(10, 20, 30));
    EXPECT_EQ(drawnFace(window_->Command3), QColor(10, 20, 30));
}

TEST_F(FrmMainTest, AButtonShowsItsFocusFrameAndItsPressedState) {
    QPushButton* b = window_->Command1;
    // Enables the open button, which could not take the focus otherwise, and paints its face in
    // the colour the comparisons below expect.
    window_->controller().ResetRun();
    // Taken before the focus is set, as the picture without frame and without pressing that the
    // other two are measured against.
    const QImage plain = b->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The focus frame stands inside the edge, in dots over the face.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    // Given as if by the Tab key, since a style may draw the frame only for focus that came from
    // the keyboard.
    b->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(b->hasFocus());
    const QImage focused = b->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int frameDots = 0;
    for (int x = 6; x < b->width() - 6; ++x)
        if (focused.pixelColor(x, 4) != kEnabled) ++frameDots;
    // The button is 89 pixels wide, so 77 pixels of the row are looked at and more than 25 must
    // differ. A dotted line, with about every second pixel set, passes; a few stray pixels do not.
    EXPECT_GT(frameDots, (b->width() - 12) / 3);
    // The same row without focus shows the plain face, so the dots counted above come from the
    // frame.
    EXPECT_EQ(plain.pixelColor(b->width() / 2, 4), kEnabled);

    // Pressed: the edge changes and the caption moves by one pixel; the face keeps its colour.
    b->setDown(true);
    // setDown changes only the look. No click follows from it, so no run starts.
    const QImage pressed = b->grab().toImage().convertToFormat(QImage::Format_RGB32);
    b->setDown(false);
    b->clearFocus();
    EXPECT_NE(pressed.pixelColor(0, 0), plain.pixelColor(0, 0));
    // Row 3 lies between the edge and the focus frame, where nothing but the face is drawn.
    EXPECT_EQ(pressed.pixelColor(b->width() / 2, 3), kEnabled);
    // The caption's area, inside the focus frame: moved one pixel down and right.
    const QRect caption(6, 8, b->width() - 14, b->height() - 18);
    // The area beginning at 7, 9 in the pressed picture must equal the one beginning at 6, 8 in
    // the plain picture, pixel by pixel.
    EXPECT_EQ(pressed.copy(caption.translated(1, 1)), plain.copy(caption));
    // Guards the comparison above: on an area without any caption both would be plain face, and
    // the shift would seem right whatever was drawn.
    EXPECT_NE(pressed.copy(caption), plain.copy(caption));
}

}  // namespace
}  // namespace gui
