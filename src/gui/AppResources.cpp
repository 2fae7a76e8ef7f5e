#include "gui/AppResources.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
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

namespace {

// The size the windows are designed for.
constexpr qreal kDesignPointSize = 9;

// Windows' own user-interface font is the one the windows were designed with.
#ifdef Q_OS_WIN
constexpr bool kKeepSystemFont = true;
#else
constexpr bool kKeepSystemFont = false;
#endif

// A monospaced font gives a narrow letter the width of a wide one.
bool isProportional(const QFont& font) {
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(u'i') != metrics.horizontalAdvance(u'M');
}

// The name the font database lists an installed family by. Empty when it is not installed.
QString installedName(const QString& family) {
    return fontInstalled(family) ? QFontInfo(QFont(family)).family() : QString();
}

bool hasJapanese(const QString& installedFamily) {
    return QFontDatabase::writingSystems(installedFamily).contains(QFontDatabase::Japanese);
}

}  // namespace

bool fontInstalled(const QString& family) {
    // The database learns the aliases only as it is filled, and a first look-up by alias would
    // not fill it first.
    QFontDatabase::families();
    return QFontDatabase::hasFamily(family);
}

QString preferJapaneseUiFont(const QStringList& families) {
    QFont font = QApplication::font();
    const QString current = QFontInfo(font).family();
    if (kKeepSystemFont || (hasJapanese(current) && isProportional(font))) return current;
    for (const QString& family : families) {
        if (!hasJapanese(installedName(family))) continue;
        font.setFamilies({family});
        font.setPointSizeF(kDesignPointSize);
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
