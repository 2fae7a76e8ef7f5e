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

// True when a font family of that name (or of that alias: under a Japanese locale the database
// lists some families by their Japanese names) is installed.
bool fontInstalled(const QString& family);

// On Linux, when the desktop's default user-interface font has no Japanese or is monospaced (as
// the default under a Japanese locale is), makes the first installed proportional Japanese gothic
// of `families` the application's default at the design's 9 points: a monospaced or a Latin
// font's fallback makes every caption wider. A proportional Japanese font that the desktop sets
// is kept, and on Windows the system's font always is. Returns the family now in use.
QString preferJapaneseUiFont(const QStringList& families = {u"IPAPGothic"_s, u"IPAexGothic"_s,
                                                            u"Noto Sans CJK JP"_s});

}  // namespace gui
