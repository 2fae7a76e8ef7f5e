#pragma once

#include <QString>

#include <string>

namespace platform {

// The name by which the line engine and this layer take a file: on POSIX the file system's own
// bytes (QFile::encodeName), on Windows UTF-8, which this layer turns into a wide name, so that
// any name works under any code page.
std::string fileName(const QString& path);
QString fromFileName(const std::string& name);

}  // namespace platform
