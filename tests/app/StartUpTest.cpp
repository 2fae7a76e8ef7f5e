#include "app/StartUp.h"
#include "gui/Dialogs.h"
#include "gui/Forms.h"
#include "gui/FrmInfo.h"
#include "gui/FrmLogo.h"
#include "gui/FrmMain.h"
#include "gui/NoticeWindowHost.h"
#include "run/AppFolder.h"
#include "run/ProcessEnd.h"
#include "run/RunFlags.h"
#include "run/Services.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

using namespace Qt::StringLiterals;

using namespace app;
using namespace gui;
using namespace run;

namespace {

// Records, with every message, whether the splash was on the screen when it came.
class RecordingDialogs : public ScriptedDialogs {
public:
    // The state is taken before the base class records the text and is overwritten by each
    // message, so after several messages it tells only about the last one. Both halves are needed:
    // a splash can be loaded without being on the screen.
    void information(const QString& text) override {
        splashShownWithMessage = IsFormLoaded(u"frmLogo"_s) && splashVisible();
        ScriptedDialogs::information(text);
    }
    bool splashShownWithMessage = false;

private:
    static bool splashVisible() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == u"frmLogo"_s && w->isVisible()) return true;
        return false;
    }
};

// Looks at the widgets that exist, hidden ones included. That is stricter than IsFormLoaded, which
// already answers no for an unloaded window whose deferred deletion is still pending.
bool anyWindowNamed(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name) return true;
    return false;
}

// A folder name of exactly `units` UTF-16 code units, the final '/' included.
QString folderOfLength(qsizetype units, const QString& middle = {}) {
    // With `units` 228 and the six kana as `middle`, the start takes 7 units, 220 letters follow
    // and the final '/' makes 228. The surrogate pair counts two: 3 + 225 + 1 = 229.
    QString folder = u"/"_s + middle;
    // One unit is kept back for the closing '/'. The count must not go below zero, so `units` has
    // to be at least two more than the size of `middle`.
    folder += QString(units - 1 - folder.size(), u'a');
    folder += u'/';
    return folder;
}

class StartUpTest : public testing::Test {
protected:
    void SetUp() override {
        runFlags() = RunFlags{};
        run::services().appFolder.clear();
        run::services().dialogs = &dialogs_;
        // Returns instead of ending the process, so the code after an exit path really does
        // continue in a test. The counter shows whether the process end was asked for twice.
        run::services().endProcess = [this](int code) {
            ++processEnds_;
            endCode_ = code;
        };
        main_ = std::make_unique<FrmMain>();
        StartUpServices& start = startUpServices();
        // `start` is a reference to the global services, so this first drops whatever an earlier
        // test had installed, and the three steps below are then set on a clean value.
        start = {};
        start.takeSingleCopyLock = [this](const QString& folder) {
            lockedFolders_.append(folder);
            return copyLock_;
        };
        start.computeAppFolder = [this] { run::services().appFolder = folder_; };
        // The call is counted even if the test supplied no step of its own; in that case the
        // start-up is told to continue.
        start.publisherStep = [this](FrmLogo& splash, FrmMain& main) {
            ++publisherSteps_;
            return publisherStep_ ? publisherStep_(splash, main) : PublisherStepOutcome::Continue;
        };
    }

    // The installed functions capture this fixture and the dialogs pointer leads to its member, so
    // they are taken out of the globals before the fixture is destroyed.
    void TearDown() override {
        app::startUpServices() = {};
        run::services().endProcess = {};
        run::services().dialogs = nullptr;
        // Must come before the sweep of the top-level windows. The main window belongs to the
        // unique_ptr, and if the sweep deleted it, it would be deleted a second time here.
        main_.reset();
        for (QWidget* w : QApplication::topLevelWidgets()) w->deleteLater();
        // No event loop runs between tests to carry out deleteLater(), so the deletions are
        // delivered by hand. A window left over would be found by its name in the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        runFlags() = RunFlags{};
        run::services().appFolder.clear();
    }

    QStringList questions() const { return dialogs_.shown().filter(u"question: "_s); }

    RecordingDialogs dialogs_;
    std::unique_ptr<FrmMain> main_;
    platform::SingleCopy::State copyLock_ = platform::SingleCopy::State::Held;
    QStringList lockedFolders_;
    QString folder_ = u"/opt/lapimervan/"_s;
    std::function<PublisherStepOutcome(FrmLogo&, FrmMain&)> publisherStep_;
    int publisherSteps_ = 0;
    int processEnds_ = 0;
    // Starts at -1 so that an end with code 0 can be told from no end at all.
    int endCode_ = -1;
};

TEST_F(StartUpTest, SecondCopyBeepsSaysSoAndLeavesWithoutSplashOrQuestion) {
    copyLock_ = platform::SingleCopy::State::HeldByAnotherCopy;
    RunStartUp(*main_);
    // Comparing the whole list fixes the order, beep before message, and also rules out a question
    // or any further message.
    EXPECT_EQ(dialogs_.shown(),
              QStringList({u"beep"_s, u"information: "_s +
                                          u"ラピコットメルヴァーンはすでに起動しています。"_s}));
    // Never made, not merely unloaded again.
    EXPECT_FALSE(anyWindowNamed(u"frmLogo"_s));
    EXPECT_EQ(publisherSteps_, 0);
    // The lock asked about is the program folder's, worked out before anything was shown.
    EXPECT_EQ(lockedFolders_, QStringList{folder_});
    EXPECT_EQ(processEnds_, 1);
    EXPECT_EQ(runFlags().SkipExitConfirm, 1);
    EXPECT_EQ(runFlags().Quitting, 1);
    EXPECT_EQ(runFlags().MainReady, 0);
    EXPECT_FALSE(main_->isVisible());
}

TEST_F(StartUpTest, EventsServedDuringAStepCannotStartTheStartUpAgain) {
    // Whatever a dispatched event does, the start-up runs once: here it asks for a second one
    // from inside the publisher step.
    publisherStep_ = [this](FrmLogo&, FrmMain& main) {
        // This call has to return before it reaches the publisher step, or the lambda would call
        // itself without end. MainReady is still 0 here, so it cannot be what stops the second
        // start-up.
        RunStartUp(main);
        return PublisherStepOutcome::Continue;
    };
    RunStartUp(*main_);
    EXPECT_EQ(publisherSteps_, 1);
    EXPECT_EQ(runFlags().MainReady, 1);
    EXPECT_TRUE(main_->isVisible());
    EXPECT_EQ(processEnds_, 0);
}

TEST_F(StartUpTest, LeftoversOfAKilledRunAreRemovedOnlyOnceTheLockIsHeld) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // QTemporaryDir::path() carries no final separator, while the folder the start-up works with
    // ends in one.
    folder_ = dir.path() + u'/';
    const QString leftover = dir.filePath(u".lapimervan-00000000deadbeef.tmp"_s);
    const QString result = dir.filePath(u"DataFile1.txt"_s);
    for (const QString& path : {leftover, result}) {
        QFile file(path);
        // Opening for writing is enough to create the file. It stays empty and is closed when
        // `file` goes out of scope.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // A refused second copy holds no lock: the file may belong to the copy that runs. Nor does
    // a copy whose lock could not be made, which goes on.
    for (const auto state : {platform::SingleCopy::State::HeldByAnotherCopy,
                             platform::SingleCopy::State::Unavailable}) {
        // The pass before leaves its flags behind, such as Quitting after a refused copy. They are
        // cleared so that each pass begins like a newly started process.
        runFlags() = RunFlags{};
        copyLock_ = state;
        RunStartUp(*main_);
        EXPECT_TRUE(QFile::exists(leftover));
    }

    runFlags() = RunFlags{};
    copyLock_ = platform::SingleCopy::State::Held;
    RunStartUp(*main_);
    EXPECT_FALSE(QFile::exists(leftover));
    // The result lies in the same folder as the leftover, so this shows that the clean-up goes by
    // the file's name and does not empty the folder.
    EXPECT_TRUE(QFile::exists(result));
}

struct FolderCase {
    const char* name;
    QString folder;
    bool passes;
};

// GoogleTest finds this through the parameter's namespace and uses it to describe a failing case.
// The length is more useful there than hundreds of repeated letters.
void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name << " (" << c.folder.size() << " units)";
}

class FolderLengthTest : public StartUpTest, public testing::WithParamInterface<FolderCase> {};

// The limit is checked from both sides: 228 units go on to the publisher step and the reveal, 229
// end the process before that step.
TEST_P(FolderLengthTest, FolderOfAtMost228UnitsPasses) {
    folder_ = GetParam().folder;
    RunStartUp(*main_);
    EXPECT_EQ(AppFolder(), GetParam().folder);
    const QString message =
        u"information: "_s + u"ラピコットメルヴァーン.exeのパスが長すぎます。"_s;
    if (GetParam().passes) {
        EXPECT_FALSE(dialogs_.shown().contains(message));
        EXPECT_EQ(publisherSteps_, 1);
        EXPECT_EQ(runFlags().MainReady, 1);
        EXPECT_EQ(processEnds_, 0);
    } else {
        EXPECT_EQ(dialogs_.shown(), QStringList{message});
        // The splash was still up when the message came, yet it must be unloaded by the time
        // RunStartUp returns, which is checked below.
        EXPECT_TRUE(dialogs_.splashShownWithMessage);
        EXPECT_EQ(publisherSteps_, 0);
        EXPECT_EQ(runFlags().MainReady, 0);
        EXPECT_FALSE(main_->isVisible());
        EXPECT_FALSE(IsFormLoaded(u"frmLogo"_s));
        EXPECT_EQ(processEnds_, 1);
        EXPECT_EQ(runFlags().SkipExitConfirm, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, FolderLengthTest,
    testing::Values(FolderCase{"short", u"/opt/lapimervan/"_s, true},
                    FolderCase{"228", folderOfLength(228), true},
                    FolderCase{"229", folderOfLength(229), false},
                    FolderCase{"300", folderOfLength(300), false},
                    // Counted in UTF-16 units: kana count one each, a character outside the
                    // basic plane two, whatever their size in UTF-8.
                    FolderCase{"228 with kana", folderOfLength(228, u"重複チェック"_s), true},
                    FolderCase{"229 with a surrogate pair", folderOfLength(229, u"\U0001D49C"_s),
                               false}),
    [](const testing::TestParamInfo<FolderCase>& info) {
        std::string name = info.param.name;
        // Test names may hold only letters, digits and underscores, so "228 with kana" becomes
        // "228_with_kana". The cast is needed because isalnum is undefined for negative char
        // values.
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// The real message box, answered by the test once it is up: the folder-length message comes
// while the splash, which stays on top, is on the screen, and must stand in front of it.
TEST_F(StartUpTest, TooLongFolderMessageStandsInFrontOfTheSplash) {
    gui::RealDialogs real;
    run::services().dialogs = &real;
    folder_ = folderOfLength(229);
    QString text;
    bool staysOnTop = false, splashUp = false, ownedBySplash = false;
    QTimer answer;
    // The message box blocks RunStartUp in an event loop of its own, so only something driven by
    // that loop can answer it. An interval of 0 makes the timer look again on each pass until the
    // box is visible.
    answer.setInterval(0);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        answer.stop();
        text = box->text();
        staysOnTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() != u"frmLogo"_s || !w->isVisible()) continue;
            splashUp = true;
            // The owner is compared at the level of the native windows, which exist only once a
            // widget has been shown; hence the check of the box's handle first.
            ownedBySplash =
                box->windowHandle() && box->windowHandle()->transientParent() == w->windowHandle();
        }
        // Clicked last, because it ends the box and lets RunStartUp go on to take the splash down.
        // Everything to be checked has been copied into the locals by then.
        box->button(QMessageBox::Ok)->click();
    });
    answer.start();
    // Only against a hang: a message nobody could find is closed, and the test fails.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    watchdog.start(60000);

    RunStartUp(*main_);

    EXPECT_EQ(text, u"ラピコットメルヴァーン.exeのパスが長すぎます。"_s);
    EXPECT_TRUE(splashUp);
    // In the band of the windows that stay on top, and the splash's own dialog, which the window
    // system keeps in front of it.
    EXPECT_TRUE(staysOnTop);
    EXPECT_TRUE(ownedBySplash);
    EXPECT_EQ(processEnds_, 1);
}

TEST_F(StartUpTest, TooLongFolderWhileQuittingLeavesWithoutMessage) {
    folder_ = folderOfLength(229);
    // Set in advance, as if a close request had already gone ahead. The folder is still refused
    // and the process still ended, but nobody is left to read a message.
    runFlags().Quitting = 1;
    RunStartUp(*main_);
    EXPECT_TRUE(dialogs_.shown().isEmpty());
    EXPECT_EQ(publisherSteps_, 0);
    EXPECT_EQ(processEnds_, 1);
}

TEST_F(StartUpTest, PublisherStepStartsWithTheSplashUpAndTheMainWindowHidden) {
    // The expectations sit inside the step, so without this flag the test would pass if the step
    // were never called.
    bool checked = false;
    publisherStep_ = [&](FrmLogo& splash, FrmMain& main) {
        EXPECT_EQ(&main, main_.get());
        EXPECT_TRUE(splash.isVisible());
        EXPECT_TRUE(splash.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(IsFormLoaded(u"frmLogo"_s));
        EXPECT_TRUE(splash.statusText().isEmpty());
        EXPECT_EQ(AppFolder(), folder_);
        EXPECT_FALSE(main.isVisible());
        EXPECT_EQ(runFlags().MainReady, 0);
        EXPECT_FALSE(IsFormLoaded(u"frmInfo"_s));
        checked = true;
        return PublisherStepOutcome::Continue;
    };
    RunStartUp(*main_);
    EXPECT_TRUE(checked);
}

TEST_F(StartUpTest, RevealPaintsTheOpenButtonUnloadsTheSplashAndShowsTheMainWindow) {
    // Establishes the starting colour, so that the check after the start-up proves a change and
    // not a colour the button had all along.
    ASSERT_EQ(FrmMain::faceColour(main_->Command1), FrmMain::DisabledFaceColour);
    // A QPointer turns null when its object is destroyed, which lets the test tell an unloaded
    // splash that still exists from a deleted one.
    QPointer<FrmLogo> splash;
    publisherStep_ = [&](FrmLogo& s, FrmMain&) {
        splash = &s;
        return PublisherStepOutcome::Continue;
    };
    RunStartUp(*main_);
    EXPECT_EQ(FrmMain::faceColour(main_->Command1), QColor(0xC0, 0xFF, 0xC0));
    EXPECT_FALSE(IsFormLoaded(u"frmLogo"_s));
    ASSERT_TRUE(splash);
    EXPECT_FALSE(splash->isVisible());
    EXPECT_TRUE(main_->isVisible());
    EXPECT_FALSE(main_->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(runFlags().MainReady, 1);
    EXPECT_EQ(runFlags().SkipExitConfirm, 0);
    EXPECT_EQ(runFlags().Quitting, 0);
    EXPECT_EQ(processEnds_, 0);
    EXPECT_TRUE(dialogs_.shown().isEmpty());
    // The unloaded splash goes away once deferred deletions run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(splash);
}

TEST_F(StartUpTest, RevealLeavesTheMainWindowHiddenWhileTheNoticeWindowIsLoaded) {
    publisherStep_ = [](FrmLogo& splash, FrmMain&) {
        splash.hide();
        auto* notice = new QWidget(nullptr, Qt::Window);
        // A plain window is enough here, since the form is looked up by its object name. The sweep
        // in TearDown deletes it.
        notice->setObjectName(u"frmInfo"_s);
        notice->show();
        return PublisherStepOutcome::Continue;
    };
    RunStartUp(*main_);
    EXPECT_FALSE(main_->isVisible());
    // MainReady is set although the window stays hidden: the start-up is finished, and showing the
    // window is left to the closing of the notice.
    EXPECT_EQ(runFlags().MainReady, 1);
    EXPECT_EQ(FrmMain::faceColour(main_->Command1), FrmMain::EnabledFaceColour);
    EXPECT_FALSE(IsFormLoaded(u"frmLogo"_s));
    EXPECT_TRUE(IsFormLoaded(u"frmInfo"_s));
}

TEST_F(StartUpTest, RevealWhileQuittingHidesTheSplashAndLeaves) {
    publisherStep_ = [](FrmLogo&, FrmMain&) {
        // A close request that went ahead while the publisher step yielded.
        runFlags().Quitting = 1;
        // The step itself reports nothing unusual, so the reveal has to look at Quitting on its
        // own before it paints the button or shows the window.
        return PublisherStepOutcome::Continue;
    };
    RunStartUp(*main_);
    EXPECT_FALSE(main_->isVisible());
    EXPECT_FALSE(IsFormLoaded(u"frmLogo"_s));
    EXPECT_EQ(FrmMain::faceColour(main_->Command1), FrmMain::DisabledFaceColour);
    EXPECT_EQ(runFlags().MainReady, 0);
    EXPECT_EQ(runFlags().SkipExitConfirm, 1);
    EXPECT_EQ(processEnds_, 1);
    EXPECT_TRUE(questions().isEmpty());
}

TEST_F(StartUpTest, NothingRunsAfterAPublisherStepThatTookTheExitPath) {
    publisherStep_ = [](FrmLogo&, FrmMain& main) {
        dialogs().warning(u"サーバーにアクセスできませんでした。"_s);
        TakeExitPath(main);
        return PublisherStepOutcome::ExitPathTaken;
    };
    RunStartUp(*main_);
    // The step has already taken the exit path itself. A start-up that ignored ExitPathTaken and
    // left once more would bring this to 2.
    EXPECT_EQ(processEnds_, 1);
    EXPECT_FALSE(main_->isVisible());
    EXPECT_EQ(runFlags().MainReady, 0);
    EXPECT_EQ(FrmMain::faceColour(main_->Command1), FrmMain::DisabledFaceColour);
    EXPECT_EQ(dialogs_.shown().size(), 1);
}

TEST_F(StartUpTest, ExitPathNeverAsksAndUnloadsTheSplashAndTheNoticeWindow) {
    auto* splash = new FrmLogo;
    splash->show();
    auto* notice = new QWidget(nullptr, Qt::Window);
    notice->setObjectName(u"frmInfo"_s);
    // A hidden notice still counts as loaded, so the exit path has to unload it whether or not it
    // can be seen.
    notice->hide();
    // Even with an answer queued that would keep the window open.
    dialogs_.setNextAnswer(Answer::No);

    TakeExitPath(*main_);

    EXPECT_TRUE(dialogs_.shown().isEmpty());
    EXPECT_EQ(runFlags().SkipExitConfirm, 1);
    EXPECT_EQ(runFlags().Quitting, 1);
    EXPECT_FALSE(IsFormLoaded(u"frmLogo"_s));
    EXPECT_FALSE(IsFormLoaded(u"frmInfo"_s));
    EXPECT_EQ(processEnds_, 1);
    EXPECT_EQ(endCode_, 0);
}

// The file the program was started on ("open with").

const QString kCompleted = u"information: "_s + u"重複チェックが完了しました。"_s;

// Lets the posted events run, as the event loop does once the start-up has returned.
void runPostedEvents() {
    // Queued calls are delivered first; processEvents then handles what is still pending,
    // including timers and window system events. Nothing else in these tests plays the part of the
    // event loop.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Adds a file to open to the start-up fixture. The program folder is the temporary one, so the
// result is written beside the input and disappears with it.
class StartFileTest : public StartUpTest {
protected:
    void SetUp() override {
        StartUpTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
        folder_ = dir_.path() + u'/';
        const QString input = dir_.filePath(u"input.txt"_s);
        QFile file(input);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("b\n\na\nb\nA\na \n");
        file.close();
        // Only registers the request: the window is not shown yet, and the run must wait until the
        // start-up has revealed it.
        main_->openWhenShown(input);
    }

    QByteArray result() const {
        QFile file(dir_.filePath(u"DataFile1.txt"_s));
        // The marker separates a result that was never written from one that is empty.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir_;
};

TEST_F(StartFileTest, RunsOnceTheRevealIsOverFromTheEventLoop) {
    RunStartUp(*main_);
    ASSERT_TRUE(main_->isVisible());
    EXPECT_TRUE(dialogs_.shown().isEmpty()) << "the run started inside the start-up";
    runPostedEvents();
    EXPECT_EQ(dialogs_.shown(), QStringList{kCompleted});
    // The input lines are b, an empty one, a, b, A and "a ". The empty line and the second b are
    // dropped, while A and "a " stay because case and trailing blanks count. That leaves four
    // lines in their first order, now ending in CR LF.
    EXPECT_EQ(result(), QByteArray("b\r\na\r\nA\r\na \r\n"));
    EXPECT_EQ(main_->L1->text(), u"4行"_s);
    EXPECT_EQ(processEnds_, 0);
}

TEST_F(StartFileTest, WithTheNoticeWindowUpRunsOnceItsClosingHasShownTheMainWindow) {
    // The notice window as the publisher step opens it, closed by its own button, which holds
    // Busy while it closes and shows the main window.
    struct Host : gui::NoticeWindowHost {
        explicit Host(FrmMain& main) : main(main) {}
        bool busy() const override { return runFlags().Busy; }
        void setBusy(bool busy) override { runFlags().Busy = busy ? 1 : 0; }
        bool mainReady() const override { return runFlags().MainReady; }
        void showMainWindow() override {
            main.show();
            // Records that the window was shown while Busy was still set, the very moment at which
            // the run must not begin yet.
            shownWhileBusy = runFlags().Busy;
        }
        void writeNoticeLog(const QString&) override {}
        void windowUnloaded(QWidget* window) override { markUnloaded(window); }
        FrmMain& main;
        bool shownWhileBusy = false;
    };
    Host host(*main_);
    publisher::NoticeState notice;
    QPointer<FrmInfo> info;
    publisherStep_ = [&](FrmLogo& splash, FrmMain&) {
        splash.hide();
        info = new FrmInfo(host, notice);
        info->show();
        return PublisherStepOutcome::Continue;
    };
    RunStartUp(*main_);
    runPostedEvents();
    ASSERT_TRUE(info);
    // Events have been served by now, yet the run has not begun: it waits for the main window to
    // be shown, not merely for the start-up to return.
    EXPECT_FALSE(main_->isVisible());
    EXPECT_TRUE(dialogs_.shown().isEmpty());

    // The click closes the notice before it returns, so the checks that follow see the state
    // before any posted event is served.
    info->command1()->click();
    EXPECT_TRUE(host.shownWhileBusy);
    EXPECT_TRUE(main_->isVisible());
    EXPECT_TRUE(dialogs_.shown().isEmpty()) << "the run started inside the notice's closing";
    runPostedEvents();
    EXPECT_EQ(dialogs_.shown(), QStringList{kCompleted});
    EXPECT_EQ(result(), QByteArray("b\r\na\r\nA\r\na \r\n"));
}

enum class ExitBy { SecondCopy, FolderTooLong, PublisherStep, QuittingAtTheReveal };

struct ExitCase {
    const char* name;
    ExitBy by;
};

class StartFileExitTest : public StartFileTest, public testing::WithParamInterface<ExitCase> {};

TEST_P(StartFileExitTest, NoExitPathOfTheStartUpStartsTheRun) {
    // Each case arranges one cause for leaving; the checks after the switch are the same for all
    // four.
    switch (GetParam().by) {
        case ExitBy::SecondCopy:
            copyLock_ = platform::SingleCopy::State::HeldByAnotherCopy;
            break;
        case ExitBy::FolderTooLong:
            folder_ = folderOfLength(229);
            break;
        case ExitBy::PublisherStep:
            publisherStep_ = [](FrmLogo&, FrmMain& main) {
                TakeExitPath(main);
                return PublisherStepOutcome::ExitPathTaken;
            };
            break;
        case ExitBy::QuittingAtTheReveal:
            publisherStep_ = [](FrmLogo&, FrmMain&) {
                runFlags().Quitting = 1;
                return PublisherStepOutcome::Continue;
            };
            break;
    }
    RunStartUp(*main_);
    runPostedEvents();
    EXPECT_EQ(processEnds_, 1);
    EXPECT_FALSE(main_->isVisible());
    // Even a later showing starts nothing: the start-up never finished.
    main_->show();
    runPostedEvents();
    EXPECT_FALSE(dialogs_.shown().contains(kCompleted));
    // A run that began and was then refused or failed would show itself by a warning, so the
    // missing completion message alone is not enough.
    EXPECT_TRUE(dialogs_.shown().filter(u"warning: "_s).isEmpty());
    EXPECT_EQ(result(), QByteArray("<missing>"));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, StartFileExitTest,
    testing::Values(ExitCase{"secondCopy", ExitBy::SecondCopy},
                    ExitCase{"folderTooLong", ExitBy::FolderTooLong},
                    ExitCase{"publisherStep", ExitBy::PublisherStep},
                    ExitCase{"quittingAtTheReveal", ExitBy::QuittingAtTheReveal}),
    [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

TEST_F(StartUpTest, SplashCountsAsLoadedOnlyUnderItsExactName) {
    // Loaded means created and not yet unloaded, under a case-sensitive name; visibility plays no
    // part.
    auto* splash = new FrmLogo;
    EXPECT_TRUE(IsFormLoaded(u"frmLogo"_s));  // loaded, never shown
    EXPECT_FALSE(IsFormLoaded(u"frmlogo"_s));
    EXPECT_FALSE(IsFormLoaded(u"FrmLogo"_s));
    UnloadForm(u"frmLogo"_s);
    EXPECT_FALSE(IsFormLoaded(u"frmLogo"_s));
    Q_UNUSED(splash);
}

struct SeparatorCase {
    QString folder;
    QString expected;
};

void PrintTo(const SeparatorCase& c, std::ostream* os) {
    *os << '"' << c.folder.toStdString() << '"';
}

class WithFinalSeparatorTest : public testing::TestWithParam<SeparatorCase> {};

TEST_P(WithFinalSeparatorTest, EndsWithExactlyOneSeparator) {
    EXPECT_EQ(withFinalSeparator(GetParam().folder), GetParam().expected);
}

// The cases cover a missing separator that is added, one that is already there and kept, and a
// root that is nothing but its separator and must not get a second. Backslash paths are tried on
// Windows only.
INSTANTIATE_TEST_SUITE_P(
    Folders, WithFinalSeparatorTest,
    testing::Values(SeparatorCase{u"/opt/lapimervan"_s, u"/opt/lapimervan/"_s},
                    SeparatorCase{u"/opt/lapimervan/"_s, u"/opt/lapimervan/"_s},
                    SeparatorCase{u"/"_s, u"/"_s},
                    SeparatorCase{u"/home/利用者/ツール"_s, u"/home/利用者/ツール/"_s}
#ifdef _WIN32
                    ,
                    SeparatorCase{u"C:\\"_s, u"C:\\"_s},
                    SeparatorCase{u"C:\\利用者\\ツール"_s, u"C:\\利用者\\ツール\\"_s}
#endif
                    ));

TEST(ComputeAppFolderTest, IsTheProgramsFolderWithOneFinalSeparator) {
    // This test has no fixture, so it clears the global folder itself, here and at the end, and
    // leaves nothing for the tests after it.
    run::services().appFolder.clear();
    ComputeAppFolder();
    // The expected value is built from Qt's own answer, which uses '/', and then converted,
    // because the stored folder has the platform's separators.
    EXPECT_EQ(AppFolder(), QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + u'/'));
    EXPECT_FALSE(AppFolder().endsWith(u"//"_s) || AppFolder().endsWith(u"\\\\"_s));
    run::services().appFolder.clear();
}

}  // namespace
