#include "run/AppFolder.h"

#include "run/Services.h"

#include <QCoreApplication>

namespace run {

const QString& AppFolder() {
    return services().appFolder;
}

QString withFinalSeparator(const QString& folder) {
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

void ComputeAppFolder() {
    services().appFolder = withFinalSeparator(QCoreApplication::applicationDirPath());
}

}  // namespace run
