#pragma once

// The lines a started test program prints, read while it runs.
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace support {

// Reads `process`'s output line by line until a line starts with `prefix` (true), the process
// ends or a watchdog of a minute, only against a hang, runs out; every line read is added to
// `lines`.
inline bool waitForLine(QProcess& process, const QString& prefix, QStringList& lines) {
    const QDeadlineTimer watchdog(60000);
    while (!watchdog.hasExpired()) {
        while (process.canReadLine()) {
            lines.append(QString::fromUtf8(process.readLine()).chopped(1));
            if (lines.last().startsWith(prefix)) return true;
        }
        if (process.state() == QProcess::NotRunning) return false;
        process.waitForReadyRead(100);
    }
    return false;
}

}  // namespace support
