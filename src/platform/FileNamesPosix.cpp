/*
 * Converts between QString paths and file system bytes with QFile's own pair of functions.
 */
#include "platform/FileNames.h"

#include <QFile>

namespace platform {

std::string fileName(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString fromFileName(const std::string& name) {
    return QFile::decodeName(QByteArray::fromStdString(name));
}

}  // namespace platform
