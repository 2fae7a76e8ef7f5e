#pragma once

#include "run/AppFolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

namespace support {

using namespace Qt::StringLiterals;

// The bytes of DataFile<n>.txt in the program folder, or "<missing>".
inline QByteArray resultFile(int n) {
    QFile file(run::AppFolder() + u"DataFile%1.txt"_s.arg(n));
    if (!file.open(QIODevice::ReadOnly)) return "<missing>";
    return file.readAll();
}

// The result files in the program folder, by name.
inline QStringList resultFiles() {
    return QDir(run::AppFolder()).entryList({u"DataFile*"_s}, QDir::Files, QDir::Name);
}

}  // namespace support
