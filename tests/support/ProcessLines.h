#pragma once

// The lines a started test program prints, read while it runs or once it has ended.
#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace support {

// One printed line without its end: "\n", or "\r\n" where the C runtime writes stdout in text
// mode (Windows).
inline QString withoutLineEnd(const QByteArray& line) {
    QByteArrayView text(line);
    if (text.endsWith('\n')) text.chop(1);
    if (text.endsWith('\r')) text.chop(1);
    return QString::fromUtf8(text);
}

// Reads `process`'s output line by line until a line starts with `prefix` (true), the process
// ends or a watchdog of a minute, only against a hang, runs out; every line read is added to
// `lines`.
inline bool waitForLine(QProcess& process, const QString& prefix, QStringList& lines) {
    const QDeadlineTimer watchdog(60000);
    while (!watchdog.hasExpired()) {
        while (process.canReadLine()) {
            lines.append(withoutLineEnd(process.readLine()));
            if (lines.last().startsWith(prefix)) return true;
        }
        if (process.state() == QProcess::NotRunning) return false;
        process.waitForReadyRead(100);
    }
    return false;
}

// The output of `process` not read yet, a line each without its end; empty lines are left out.
inline QStringList outputLines(QProcess& process) {
    QStringList lines;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n'))
        if (QString text = withoutLineEnd(line); !text.isEmpty()) lines.append(text);
    return lines;
}

}  // namespace support
