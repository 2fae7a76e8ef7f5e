// The program as the tests start it: the same libraries and start-up as the real one, with two
// services of its own, chosen on the command line.
//   --print-dialogs     every message goes to stdout as one line ("information: <text>", ...),
//                       questions are answered Yes and the file dialog is cancelled, so nothing
//                       ever waits for a person
//   --exit-after-start  right after the reveal, prints "shown: <visible windows>" and leaves
//                       through the exit path
#include "app/Program.h"
#include "app/StartUp.h"
#include "gui/FrmMain.h"
#include "run/Dialogs.h"
#include "run/Services.h"

#include <QApplication>
#include <QStringList>
#include <QWidget>

#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

void print(const QString& line) {
    std::fputs(line.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

class PrintingDialogs : public run::Dialogs {
public:
    void information(const QString& text) override { print(u"information: "_s + text); }
    void warning(const QString& text) override { print(u"warning: "_s + text); }
    run::Answer question(const QString& text) override {
        print(u"question: "_s + text);
        return run::Answer::Yes;
    }
    QString openFileName(const QString& filter) override {
        print(u"open: "_s + filter);
        return {};
    }
    void beep() override { print(u"beep"_s); }
};

QStringList visibleWindowNames() {
    QStringList names;
    for (const QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) names.append(window->objectName());
    names.sort();
    return names;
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
    PrintingDialogs printing;
    return app::runProgram(argc, argv, [&] {
        if (printDialogs) run::services().dialogs = &printing;
        if (exitAfterStart) {
            app::startUpServices().afterReveal = [](gui::FrmMain& main) {
                print(u"shown: "_s + visibleWindowNames().join(u' '));
                app::TakeExitPath(main);
            };
        }
    });
}
