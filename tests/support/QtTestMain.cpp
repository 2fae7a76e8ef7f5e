// The one main of every test that needs a QApplication: the offscreen platform, the user's locale
// (files are read in its codeset), then GoogleTest.
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <clocale>

using namespace Qt::StringLiterals;

namespace {

#ifdef Q_OS_WIN
// Wine passes no variable named QT_* to a Windows process: a test's settings for Qt come there as
// LAPIMERVAN_TEST_QT_* as well, and are set here under their own names.
void takeQtSettings() {
    const QString prefix = u"LAPIMERVAN_TEST_"_s;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys()) {
        if (name.startsWith(prefix, Qt::CaseInsensitive) &&
            !qEnvironmentVariableIsSet(qPrintable(name.mid(prefix.size()))))
            qputenv(qPrintable(name.mid(prefix.size())), environment.value(name).toLocal8Bit());
    }
    // The offscreen platform reads its fonts from one folder: the system's, unless told another.
    if (!qEnvironmentVariableIsSet("QT_QPA_FONTDIR"))
        qputenv(
            "QT_QPA_FONTDIR",
            QDir::toNativeSeparators(qEnvironmentVariable("WINDIR") + u"/Fonts"_s).toLocal8Bit());
}

// The offscreen platform has no desktop font of its own; the program keeps the desktop's on
// Windows, and a Japanese desktop's is a proportional gothic at 9 points.
void useJapaneseDesktopFont() {
    for (const QString& family : {u"IPAPGothic"_s, u"MS UI Gothic"_s}) {
        if (QFontDatabase::hasFamily(family)) {
            QApplication::setFont(QFont(family, 9));
            return;
        }
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef Q_OS_WIN
    takeQtSettings();
#endif
    std::setlocale(LC_ALL, "");
    QApplication app(argc, argv);
#ifdef Q_OS_WIN
    useJapaneseDesktopFont();
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
