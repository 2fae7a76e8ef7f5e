#include "run/AppFolder.h"

#include "platform/FileNames.h"
#include "platform/FileTests.h"
#include "run/Services.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace run {

const QString& AppFolder() {
    return services().appFolder;
}

QString withFinalSeparator(const QString& folder) {
    if (folder.endsWith(u'/') || folder.endsWith(QDir::separator())) return folder;
    // The separator the folder is written with: Qt's '/', or a native Windows name's '\\'.
    return folder + (folder.contains(u'/') ? QChar(u'/') : QDir::separator());
}

bool isSystemInstall(const QString& programFolder, const FolderWritable& userMayWrite) {
    const QString folder = withFinalSeparator(QDir::cleanPath(programFolder));
    return folder.startsWith(u"/usr/"_s) || !userMayWrite(programFolder);
}

QString chooseAppFolder(const QString& programFolder, const QString& documentsFolder,
                        const FolderWritable& userMayWrite) {
    // Without a documents folder there is no folder of the user's own to fall back on.
    if (!isSystemInstall(programFolder, userMayWrite) || documentsFolder.isEmpty())
        return withFinalSeparator(programFolder);
    const QString folder = withFinalSeparator(documentsFolder) + UserFolderName;
    QDir().mkpath(folder);
    return withFinalSeparator(folder);
}

void ComputeAppFolder() {
    // On Windows with backslashes, as "C:\\Tools\\" (Qt reports forward slashes).
    services().appFolder = chooseAppFolder(
        QDir::toNativeSeparators(QCoreApplication::applicationDirPath()),
        QDir::toNativeSeparators(
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)),
        [](const QString& folder) { return platform::userMayWrite(platform::fileName(folder)); });
}

}  // namespace run
