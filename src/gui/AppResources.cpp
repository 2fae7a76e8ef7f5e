#include "gui/AppResources.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLibraryInfo>
#include <QTranslator>
#include <QWidget>

using namespace Qt::StringLiterals;

// The resources are compiled into this static library; a reference from here keeps the linker
// from dropping them. It must stand outside any namespace.
static void initProgramResources() {
    Q_INIT_RESOURCE(lapimervan);
}

namespace gui {

QIcon programIcon() {
    static const bool initialised = (initProgramResources(), true);
    Q_UNUSED(initialised);
    QIcon icon;
    icon.addFile(u":/icons/lapimervan32.png"_s, QSize(32, 32));
    icon.addFile(u":/icons/lapimervan16.png"_s, QSize(16, 16));
    return icon;
}

QString preferJapaneseUiFont(const QStringList& families) {
    QFont font = QApplication::font();
    const QString current = QFontInfo(font).family();
    if (QFontDatabase::writingSystems(current).contains(QFontDatabase::Japanese)) return current;
    const QStringList installed = QFontDatabase::families(QFontDatabase::Japanese);
    for (const QString& family : families) {
        if (!installed.contains(family)) continue;
        font.setFamily(family);
        QApplication::setFont(font);
        return family;
    }
    return current;
}

bool installJapaneseQtTranslations(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (translator->load(u"qtbase_ja"_s, folder) || translator->load(u"qt_ja"_s, folder)) {
        QCoreApplication::installTranslator(translator);
        return true;
    }
    delete translator;
    return false;
}

}  // namespace gui
