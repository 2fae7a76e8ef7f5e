#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

class QCoreApplication;

namespace gui {

using namespace Qt::StringLiterals;

// The program's icon: one 32 x 32 and one 16 x 16 image of 16 colours.
QIcon programIcon();

// Installs Qt's own Japanese translations (the file dialog, the message box buttons), whatever
// the locale. False when they could not be loaded.
bool installJapaneseQtTranslations(QCoreApplication& app);

// When the desktop's default user-interface font has no Japanese, makes the first installed
// Japanese gothic of `families` the application's default, at the same size: the windows' fixed
// layout fits the narrow Japanese UI fonts, not a Latin font's wide fallback. Returns the family
// now in use.
QString preferJapaneseUiFont(const QStringList& families = {u"IPAPGothic"_s, u"IPAexGothic"_s,
                                                            u"Noto Sans CJK JP"_s});

}  // namespace gui
