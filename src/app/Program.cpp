#include "app/Program.h"

#include "app/CloseSignals.h"
#include "app/StartUp.h"
#include "gui/AppResources.h"
#include "gui/Dialogs.h"
#include "gui/FrmMain.h"
#include "run/Services.h"

#include <QApplication>
#include <QDir>
#include <QStringList>

#include <clocale>

namespace app {

int runProgram(int argc, char** argv, const std::function<void()>& beforeStartUp) {
    // Files are read and written in the codeset of the user's locale.
    std::setlocale(LC_ALL, "");
    QApplication application(argc, argv);
    // The program ends only through the main window's unloading, never because a window closed.
    QApplication::setQuitOnLastWindowClosed(false);
    gui::installJapaneseQtTranslations(application);
    gui::preferJapaneseUiFont();
    QApplication::setWindowIcon(gui::programIcon());

    gui::RealDialogs dialogs;
    run::services().dialogs = &dialogs;

    gui::FrmMain main;
    // SIGTERM, SIGHUP, SIGINT and the end of the desktop session close without the exit question.
    CloseSignals closeSignals([&main] { main.Unload(run::CloseReason::SessionEnd); });

    // "Open with": the first argument that Qt has left (it takes its own options, such as
    // -platform) is the file to run on; the program has no options of its own, and further
    // arguments are ignored. The run starts once the start-up has shown the window.
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 1) {
        const QString& file = arguments.at(1);
        main.openWhenShown(file.isEmpty() ? file : QDir::current().absoluteFilePath(file));
    }

    if (beforeStartUp) beforeStartUp();
    RunStartUp(main);
    return application.exec();
}

}  // namespace app
