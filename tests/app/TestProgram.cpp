// The program as the tests start it: the same libraries and start-up as the real one, with
// services of its own, chosen on the command line.
//   --print-dialogs     every message goes to stdout as one line ("information: <text>", ...),
//                       questions are answered Yes and the file dialog is cancelled, so nothing
//                       ever waits for a person
//   --exit-after-start  right after the reveal, prints "shown: <visible windows>" and leaves
//                       through the exit path
//   --exit-after-run    once the window has been revealed, leaves through the exit path after
//                       the first message that ends a run (with --print-dialogs: the run on the
//                       file given on the command line; a run that ends without a message, on an
//                       empty file, never leaves)
//   --hold-at-message   after the first message it prints, prints "holding" and waits for a line
//                       on standard input before the program goes on
//   --hold-run          a run's memory budget is 4 KiB, so that it goes on out of core with its
//                       result in a hidden file; once such a file stands in the program folder
//                       during the run, prints "holding: <its name>" and waits for a line on
//                       standard input
//   --slow-run          as --hold-run's budget, and every file operation of a run waits 10 ms,
//                       as on a slow disk; once the run's hidden file stands in the program
//                       folder, prints "running: <its name>" and goes on
//   --close-when-running  with --slow-run: then closes the main window as its close box does
// These options are taken out before the rest of the command line goes to the program, which
// reads its first argument as the file to open.
#include "app/Program.h"
#include "app/StartUp.h"
#include "dedup/ScriptedFiles.h"
#include "gui/FrmMain.h"
#include "run/AppFolder.h"
#include "run/Dialogs.h"
#include "run/RunFlags.h"
#include "run/Services.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

void print(const QString& line) {
    std::fputs(line.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

// Prints `line` and waits for the test to send a line; the window thread stands still meanwhile.
void holdUntilTold(const QString& line) {
    print(line);
    char answer[64];
    if (!std::fgets(answer, sizeof answer, stdin)) return;
}

class PrintingDialogs : public run::Dialogs {
public:
    // Called after every information and warning message.
    std::function<void()> afterMessage;
    bool holdAtMessage = false;

    void information(const QString& text) override { message(u"information: "_s + text); }
    void warning(const QString& text) override { message(u"warning: "_s + text); }
    run::Answer question(const QString& text) override {
        print(u"question: "_s + text);
        return run::Answer::Yes;
    }
    QString openFileName(const QString& filter) override {
        print(u"open: "_s + filter);
        return {};
    }
    void beep() override { print(u"beep"_s); }

private:
    void message(const QString& line) {
        print(line);
        if (std::exchange(holdAtMessage, false)) holdUntilTold(u"holding"_s);
        if (afterMessage) afterMessage();
    }
};

// Calls `then` with its name once a hidden result file stands in the program folder during a run.
void whenTheRunHasItsFile(QTimer& poll, std::function<void(const QString&)> then) {
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&poll, then] {
        if (!run::runFlags().Busy) return;
        const QStringList hidden =
            QDir(run::AppFolder())
                .entryList({u".lapimervan-*.tmp"_s}, QDir::Files | QDir::Hidden | QDir::System);
        if (hidden.isEmpty()) return;
        poll.stop();
        then(hidden.first());
    });
    poll.start();
}

// Holds the run once a hidden result file stands in the program folder.
void holdTheRun(QTimer& poll) {
    whenTheRunHasItsFile(poll, [](const QString& name) { holdUntilTold(u"holding: "_s + name); });
}

QStringList visibleWindowNames() {
    QStringList names;
    for (const QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) names.append(window->objectName());
    names.sort();
    return names;
}

const char* const kOptions[] = {"--print-dialogs",     "--exit-after-start", "--exit-after-run",
                                "--hold-at-message",   "--hold-run",         "--slow-run",
                                "--close-when-running"};

bool isOption(const char* argument) {
    for (const char* option : kOptions)
        if (std::strcmp(argument, option) == 0) return true;
    return false;
}

bool hasOption(int argc, char** argv, const char* option) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], option) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const bool printDialogs = hasOption(argc, argv, "--print-dialogs");
    const bool exitAfterStart = hasOption(argc, argv, "--exit-after-start");
    const bool exitAfterRun = hasOption(argc, argv, "--exit-after-run");
    const bool holdRun = hasOption(argc, argv, "--hold-run");
    const bool slowRun = hasOption(argc, argv, "--slow-run");
    const bool closeWhenRunning = hasOption(argc, argv, "--close-when-running");
    // Every file operation of a run waits a little, as on a slow disk.
    dedup::test::ScriptedFiles slowFiles([](platform::FileOp, platform::FileRole) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });

    // The program's command line without the test program's own options.
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i)
        if (i == 0 || !isOption(argv[i])) arguments.push_back(argv[i]);
    arguments.push_back(nullptr);

    PrintingDialogs printing;
    printing.holdAtMessage = hasOption(argc, argv, "--hold-at-message");
    QPointer<gui::FrmMain> revealed;
    QTimer runPoll;
    if (exitAfterRun) {
        printing.afterMessage = [&revealed] {
            if (!revealed) return;
            // Once the handler that showed the message is done: a run may still show a second
            // one (a failed save warns, then says it was aborted).
            QMetaObject::invokeMethod(
                revealed.data(),
                [&revealed] {
                    if (revealed && !run::runFlags().Busy) app::TakeExitPath(*revealed);
                },
                Qt::QueuedConnection);
        };
    }
    return app::runProgram(static_cast<int>(arguments.size()) - 1, arguments.data(), [&] {
        if (printDialogs) run::services().dialogs = &printing;
        if (holdRun) {
            run::services().memoryBudget = 4096;
            // Short steps between the yields, so that the run yields while its file is there.
            run::services().yieldInterval = std::chrono::milliseconds(0);
        }
        if (slowRun) {
            run::services().memoryBudget = 4096;
            run::services().files = &slowFiles;
        }
        app::startUpServices().afterReveal = [&](gui::FrmMain& main) {
            revealed = &main;
            if (holdRun) holdTheRun(runPoll);
            if (slowRun)
                whenTheRunHasItsFile(runPoll, [&revealed, closeWhenRunning](const QString& name) {
                    print(u"running: "_s + name);
                    if (closeWhenRunning && revealed) revealed->close();
                });
            if (exitAfterStart) {
                print(u"shown: "_s + visibleWindowNames().join(u' '));
                app::TakeExitPath(main);
            }
        };
    });
}
