#include "run/AppFolder.h"

#include "run/Services.h"

#include <QCoreApplication>
#include <QDir>

namespace run {

const QString& AppFolder() {
    return services().appFolder;
}

QString withFinalSeparator(const QString& folder) {
    if (folder.endsWith(u'/') || folder.endsWith(QDir::separator())) return folder;
    // The separator the folder is written with: Qt's '/', or a native Windows name's '\\'.
    return folder + (folder.contains(u'/') ? QChar(u'/') : QDir::separator());
}

void ComputeAppFolder() {
    // On Windows with backslashes, as "C:\\Tools\\" (Qt reports forward slashes).
    services().appFolder =
        withFinalSeparator(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));
}

}  // namespace run
