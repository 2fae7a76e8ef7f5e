#include "app/AppResources.h"
#include "app/CloseSignals.h"
#include "app/FrmMain.h"
#include "app/StartUp.h"

#include <QApplication>

#include <clocale>

int main(int argc, char** argv) {
    // Files are read and written in the codeset of the user's locale.
    std::setlocale(LC_ALL, "");
    QApplication application(argc, argv);
    // The program ends only through the main window's unloading, never because a window closed.
    QApplication::setQuitOnLastWindowClosed(false);
    app::installJapaneseQtTranslations(application);
    app::preferJapaneseUiFont();
    QApplication::setWindowIcon(app::programIcon());

    app::FrmMain main;
    // SIGTERM, SIGHUP and the end of the desktop session close without the exit question.
    app::CloseSignals closeSignals([&main] { main.Unload(2); });

    app::RunStartUp(main);
    return application.exec();
}
