#include "app/AppResources.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QWidget>

// The resources are compiled into this static library; a reference from here keeps the linker
// from dropping them. It must stand outside any namespace.
static void initProgramResources() {
    Q_INIT_RESOURCE(lapimervan);
}

namespace app {

QIcon programIcon() {
    static const bool initialised = (initProgramResources(), true);
    Q_UNUSED(initialised);
    QIcon icon;
    icon.addFile(u":/icons/lapimervan32.png"_qs, QSize(32, 32));
    icon.addFile(u":/icons/lapimervan16.png"_qs, QSize(16, 16));
    return icon;
}

bool installJapaneseQtTranslations(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (translator->load(u"qtbase_ja"_qs, folder) || translator->load(u"qt_ja"_qs, folder)) {
        QCoreApplication::installTranslator(translator);
        return true;
    }
    delete translator;
    return false;
}

QStringList visibleWindowNames() {
    QStringList names;
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) names.append(window->objectName());
    }
    names.sort();
    return names;
}

}  // namespace app
