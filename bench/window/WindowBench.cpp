// Times one whole run through the main window on the offscreen platform, the way a user does it:
// the open button, the (scripted) file dialog answering INPUT, the filter with its yields, the
// result file in a temporary program folder. Then measures how soon an abort click ends a run:
// clicks are scheduled at 20, 40 and 60 % of the whole run's time.
//
// usage: lapimervan-window-bench [--unify-crlf] [--yield-ms N] [--memory-limit MIB] INPUT
// (N: the yield interval, 15 ms unless given; MIB: the run's memory budget, past which it goes on
// out of core, half of the physical memory unless given; with it the clicks come at 10, 30, 50,
// 70 and 90 %, so that they fall into the phases after the input too)
// Prints "run seconds=<s> cpu-seconds=<s> lines=<result lines> filter-yields=<n>
// longest-gap-ms=<ms>" and one "abort at=<ms> delivered=<ms> ended=<ms>" line per click: when it
// was due, how long until a yield delivered it, and how long from the click until the run had ended
// (back to idle, the message shown).

#include "gui/Dialogs.h"
#include "gui/FrmMain.h"
#include "run/AppFolder.h"
#include "run/ProcessEnd.h"
#include "run/RunFlags.h"
#include "run/Services.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

int usage() {
    std::fprintf(stderr,
                 "usage: lapimervan-window-bench [--unify-crlf] [--yield-ms N] "
                 "[--memory-limit MIB] INPUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setlocale(LC_ALL, "");
    QApplication application(argc, argv);

    QStringList args = QApplication::arguments().mid(1);
    const bool unify = args.removeAll(u"--unify-crlf"_s) > 0;
    std::optional<int> yieldMs;
    if (const qsizetype at = args.indexOf(u"--yield-ms"_s); at >= 0 && at + 1 < args.size()) {
        yieldMs = args[at + 1].toInt();
        args.remove(at, 2);
    }
    std::optional<qulonglong> memoryLimitMib;
    if (const qsizetype at = args.indexOf(u"--memory-limit"_s); at >= 0 && at + 1 < args.size()) {
        memoryLimitMib = args[at + 1].toULongLong();
        args.remove(at, 2);
        if (!*memoryLimitMib) return usage();
    }
    if (args.size() != 1) return usage();
    const QString input = QFileInfo(args.first()).absoluteFilePath();
    if (!QFileInfo(input).isFile()) {
        std::fprintf(stderr, "lapimervan-window-bench: no file %s\n", qPrintable(input));
        return 2;
    }

    QTemporaryDir folder;
    if (!folder.isValid()) return 1;
    run::services().appFolder = run::withFinalSeparator(folder.path());

    run::ScriptedDialogs dialogs;
    run::services().dialogs = &dialogs;
    run::services().endProcess =
        ([](int) { std::fprintf(stderr, "unexpected end of the program\n"); });

    gui::FrmMain window;
    window.Check1->setChecked(unify);
    if (yieldMs) run::services().yieldInterval = std::chrono::milliseconds(*yieldMs);
    if (memoryLimitMib) run::services().memoryBudget = *memoryLimitMib << 20;
    window.show();
    window.controller().ResetRun();
    // The window is on the screen before the user clicks: its first paint (fonts included) is
    // not part of the run.
    window.repaint();
    QCoreApplication::processEvents();

    // The whole run. A zero timer fires once in every yield: the longest gap between two of its
    // firings while the file is filtered bounds how long a click waits to be seen. (The result
    // file's write after the last yield is not abortable, and not counted.)
    int yields = 0;
    double longestGapMs = 0;
    Clock::time_point lastYield;
    QTimer everyYield;
    everyYield.setInterval(0);
    QObject::connect(&everyYield, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        if (window.controller().ResultReady) return;
        if (yields++ > 0)
            longestGapMs = std::max(longestGapMs, millisecondsBetween(lastYield, now));
        lastYield = now;
    });
    dialogs.setNextFileName(input);
    everyYield.start();
    const auto started = Clock::now();
    const std::clock_t cpuStarted = std::clock();
    window.Command1->click();
    const double runMs = millisecondsBetween(started, Clock::now());
    const double cpuSeconds = double(std::clock() - cpuStarted) / CLOCKS_PER_SEC;
    everyYield.stop();
    const QString done = u"information: 重複チェックが完了しました。"_s;
    if (!dialogs.shown().contains(done) ||
        !QFileInfo::exists(folder.filePath(u"DataFile1.txt"_s))) {
        std::fprintf(stderr, "the run did not complete: %s\n",
                     qPrintable(dialogs.shown().join(u" | ")));
        return 1;
    }
    std::printf("run seconds=%.3f cpu-seconds=%.3f lines=%s filter-yields=%d longest-gap-ms=%.1f\n",
                runMs / 1000.0, cpuSeconds, qPrintable(window.L1->text().chopped(1)), yields,
                longestGapMs);
    std::fflush(stdout);
    QFile::remove(folder.filePath(u"DataFile1.txt"_s));

    // Abort clicks at points of a run of the same file.
    int honoured = 0;
    const std::vector<double> shares = memoryLimitMib ? std::vector<double>{0.1, 0.3, 0.5, 0.7, 0.9}
                                                      : std::vector<double>{0.2, 0.4, 0.6};
    for (const double share : shares) {
        dialogs.setNextAnswer(run::Answer::Yes);
        window.Command4->click();  // reset
        if (!window.Command1->isEnabled()) window.controller().ResetRun();
        dialogs.clearShown();

        const int dueMs = static_cast<int>(runMs * share);
        Clock::time_point runStart, clicked;
        QTimer click;
        click.setSingleShot(true);
        click.setTimerType(Qt::PreciseTimer);
        QObject::connect(&click, &QTimer::timeout, [&] {
            clicked = Clock::now();
            window.Command3->click();
        });
        click.start(dueMs);
        dialogs.setNextFileName(input);
        runStart = Clock::now();
        window.Command1->click();
        const auto ended = Clock::now();
        click.stop();
        const bool aborted = dialogs.shown().contains(u"information: 中止されました。"_s);
        if (!aborted || clicked == Clock::time_point{}) {
            std::printf("abort at=%d came after the end of the run\n", dueMs);
        } else {
            ++honoured;
            std::printf("abort at=%d delivered=%.1f ended=%.1f\n", dueMs,
                        millisecondsBetween(runStart, clicked) - dueMs,
                        millisecondsBetween(clicked, ended));
        }
        std::fflush(stdout);
        for (const QString& name : QDir(folder.path()).entryList({u"DataFile*"_s}, QDir::Files))
            QFile::remove(folder.filePath(name));
    }
    run::services().dialogs = nullptr;
    run::services().endProcess = {};
    return honoured > 0 ? 0 : 1;
}
