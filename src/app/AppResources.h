#pragma once

#include <QIcon>
#include <QStringList>

class QCoreApplication;

namespace app {

// The program's icon: one 32 x 32 and one 16 x 16 image of 16 colours.
QIcon programIcon();

// Installs Qt's own Japanese translations (the file dialog, the message box buttons), whatever
// the locale. False when they could not be loaded.
bool installJapaneseQtTranslations(QCoreApplication& app);

// The objectNames of the visible top-level windows, sorted.
QStringList visibleWindowNames();

}  // namespace app
