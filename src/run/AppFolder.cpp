#include "run/AppFolder.h"

#include "platform/FileTests.h"
#include "run/Services.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace run {

const QString& AppFolder() {
    return services().appFolder;
}

QString withFinalSeparator(const QString& folder) {
    return folder.endsWith(u'/') ? folder : folder + u'/';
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
    services().appFolder =
        chooseAppFolder(QCoreApplication::applicationDirPath(),
                        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                        [](const QString& folder) {
                            return platform::userMayWrite(QFile::encodeName(folder).toStdString());
                        });
}

}  // namespace run
