#pragma once

// The run controller without any window: a fake view, a scripted yield in which a test plays the
// nested clicks and closes, real files in temporary folders.
#include "dedup/ScriptedFiles.h"
#include "dedup/TestFiles.h"
#include "run/AppFolder.h"
#include "run/ButtonSet.h"
#include "run/Dialogs.h"
#include "run/Messages.h"
#include "run/RunController.h"
#include "run/RunFlags.h"
#include "run/RunView.h"
#include "run/Services.h"
#include "support/ResultFiles.h"
#include "support/ShownTexts.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <ostream>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << '"' << bytes.toPercentEncoding(" ").toStdString() << '"';
}

namespace run {

inline void PrintTo(const ButtonSet& set, std::ostream* os) {
    *os << "{open " << set.open << ", abort " << set.abort << ", reset " << set.reset << ", option "
        << set.option << '}';
}

inline void PrintTo(const RunOptions& o, std::ostream* os) {
    *os << "{ignoreCase " << o.ignoreCase << ", ignoreWidth " << o.ignoreWidth << ", trim "
        << o.trim << ", saveRemoved " << o.saveRemoved << '}';
}

inline void PrintTo(const FaceColour& c, std::ostream* os) {
    *os << '(' << int(c.red) << ", " << int(c.green) << ", " << int(c.blue) << ')';
}

namespace {

using namespace support::shown;
using support::resultFile;
using support::resultFiles;

constexpr FaceColour kPaleGreen{0xC0, 0xFF, 0xC0};
constexpr FaceColour kLightGrey{0xE0, 0xE0, 0xE0};

// The controls as the main window shows them right after it was built.
class FakeView : public RunView {
public:
    QStringList statusTexts;  // every text given to L1, in order
    int progressMaximum = 0;  // not set yet
    int progress = 0;
    ButtonSet set{.open = true, .abort = false, .reset = false, .option = true};
    std::array<FaceColour, 3> faces{kLightGrey, kLightGrey, kLightGrey};  // open, abort, reset
    bool ticked = false;
    RunOptions options;
    mutable int optionReads = 0;  // how often the four options were read
    QStringList unloaded;

    QString status() const { return statusTexts.value(statusTexts.size() - 1); }
    FaceColour face(Button b) const { return faces[static_cast<int>(b)]; }

    void setStatusText(const QString& text) override { statusTexts.append(text); }
    void setProgressMaximum(int maximum) override { progressMaximum = maximum; }
    void setProgressValue(int value) override { progress = value; }
    void setButtons(const ButtonSet& s) override { set = s; }
    ButtonSet buttons() const override { return set; }
    void paintFace(Button b, FaceColour c) override { faces[static_cast<int>(b)] = c; }
    bool optionTicked() const override { return ticked; }
    RunOptions runOptions() const override {
        ++optionReads;
        return options;
    }
    void unloadWindow(const QString& name) override { unloaded.append(name); }
};

class RunControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(appFolder_.isValid());
        ASSERT_TRUE(inputs_.isValid());
        runFlags() = {};
        services_->appFolder = withFinalSeparator(appFolder_.path());
        services_->dialogs = &dialogs_;
        services_->endProcess = [this](int code) { ends_.push_back(code); };
        // A long step: a small input is read whole in the read loop's first step, so the yields
        // of a run are numbered alike every time: 1 the read loop, 2 the one before the result
        // is taken, then one per number the name search tries, then the one before the write.
        services_->yieldInterval = 10s;
    }
    void TearDown() override { runFlags() = {}; }

    // Runs `action` once, in the yield numbered `n` (from 1, counted over the test).
    void atYield(int n, std::function<void()> action) {
        actions_.push_back({[this, n] { return yields_ == n; }, std::move(action)});
    }
    // Runs `observe` in every yield.
    void onEveryYield(std::function<void()> observe) { observers_.push_back(std::move(observe)); }
    // Runs `action` once, in the first yield at which `when` holds.
    void atYieldWhen(std::function<bool()> when, std::function<void()> action) {
        actions_.push_back({std::move(when), std::move(action)});
    }

    QString input(const QByteArray& bytes, const QString& name = u"input.txt"_s) {
        const QString path = inputs_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    void takeResultNumbers(int count) {
        for (int n = 1; n <= count; ++n)
            QFile(AppFolder() + u"DataFile%1.txt"_s.arg(n)).open(QIODevice::WriteOnly);
    }

    // One whole run on `path` through the open button's handler.
    void runOn(const QString& path) {
        dialogs_.setNextFileName(path);
        controller_.Command1_Click();
    }

    bool saving() const { return controller_.ResultReady && runFlags().Busy; }

    void expectFaces() const {
        for (Button b : {Button::Open, Button::Abort, Button::Reset})
            EXPECT_EQ(view_.face(b), isEnabled(view_.set, b) ? kPaleGreen : kLightGrey)
                << static_cast<int>(b);
    }

    void expectIdle() const {
        SCOPED_TRACE("idle");
        EXPECT_EQ(view_.set, (ButtonSet{true, false, false, true}));
        expectFaces();
        EXPECT_EQ(runFlags().Busy, 0);
        EXPECT_EQ(runFlags().AbortRequested, 0);
        EXPECT_EQ(controller_.ResultReady, 0);
        EXPECT_EQ(controller_.ResultSaved, 0);
        EXPECT_TRUE(controller_.ResultText().empty());
        EXPECT_EQ(view_.status(), QString());
        EXPECT_EQ(view_.progress, 0);
    }

    void expectFinished(const QString& count) const {
        SCOPED_TRACE("finished");
        EXPECT_EQ(view_.set, (ButtonSet{false, false, true, true}));
        expectFaces();
        EXPECT_EQ(runFlags().Busy, 0);
        EXPECT_EQ(controller_.ResultReady, 1);
        EXPECT_EQ(controller_.ResultSaved, 1);
        EXPECT_FALSE(controller_.ResultText().empty());
        EXPECT_EQ(view_.status(), count);
        EXPECT_EQ(view_.progress, 100);
    }

    struct Action {
        std::function<bool()> when;
        std::function<void()> action;
        bool done = false;
    };

    void yield() {
        ++yields_;
        for (const auto& observe : observers_) observe();
        for (Action& a : actions_) {
            if (a.done || !a.when()) continue;
            a.done = true;
            a.action();
        }
    }

    ScopedOverride<Services> services_{services()};
    QTemporaryDir appFolder_;
    QTemporaryDir inputs_;
    ScriptedDialogs dialogs_;
    std::vector<int> ends_;
    FakeView view_;
    std::vector<Action> actions_;
    std::vector<std::function<void()>> observers_;
    int yields_ = 0;
    RunController controller_{view_, [this] { yield(); }};
};

// Every name in the program folder, hidden ones included.
inline QStringList programFolder() {
    return QDir(AppFolder())
        .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::Dirs, QDir::Name);
}

inline QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// File operations of one kind held until the test lets them go, as a slow disk would hold them.
struct HeldFiles {
    HeldFiles(platform::FileOp op, platform::FileRole role) : op(op), role(role) {}
    ~HeldFiles() { hold.letGo(); }  // before the files wait for the runs that use them
    const platform::FileOp op;
    const platform::FileRole role;
    std::atomic<int> held{0};  // operations that came to the hold
    dedup::test::Hold hold;
    dedup::test::ScriptedFiles files{[this](platform::FileOp o, platform::FileRole r) {
        if (o != op || r != role) return;
        ++held;
        hold.wait();
    }};
};

// The working copy's writes, held.
struct HeldWorkingCopy : HeldFiles {
    HeldWorkingCopy() : HeldFiles(platform::FileOp::Write, platform::FileRole::WorkingCopy) {}
};

}  // namespace
}  // namespace run
