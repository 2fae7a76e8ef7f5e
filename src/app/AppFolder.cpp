/*
 * Keeps the program's folder in one shared string, empty until set; ComputeAppFolder needs the
 * QCoreApplication to exist first.
 */
#include "app/AppFolder.h"

#include <QCoreApplication>

namespace app {

QString& AppFolder() {
    static QString folder;
    return folder;
}

QString withFinalSeparator(const QString& folder) {
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

void ComputeAppFolder() {
    AppFolder() = withFinalSeparator(QCoreApplication::applicationDirPath());
}

}  // namespace app
