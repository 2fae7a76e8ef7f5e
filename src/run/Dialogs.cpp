/*
 * Rewrites a pipe-separated file filter into Qt's form, and answers dialog calls from queues: each
 * call logs its text first, then a question or file request takes the oldest queued entry.
 */
#include "run/Dialogs.h"

using namespace Qt::StringLiterals;

namespace run {

QString qtFileFilter(const QString& filter) {
    const QStringList parts = filter.split(u'|');
    QStringList entries;
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        const QString& description = parts[i];
        // A last description without a pattern stays bare: "a|*.x;*.y|b" gives "a (*.x *.y);;b".
        // An empty one, as after a trailing '|', is dropped.
        if (i + 1 >= parts.size()) {
            if (!description.isEmpty()) entries.append(description);
            break;
        }
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        for (QString& p : patterns) p = p.trimmed();
        // A piece of blanks alone passes SkipEmptyParts and becomes empty only through the
        // trimming.
        patterns.removeAll(QString());
        entries.append(description + u" ("_s + patterns.join(u' ') + u')');
    }
    return entries.join(u";;");
}

void ScriptedDialogs::information(const QString& text) {
    shown_.append(u"information: "_s + text);
}

void ScriptedDialogs::warning(const QString& text) {
    shown_.append(u"warning: "_s + text);
}

Answer ScriptedDialogs::question(const QString& text) {
    shown_.append(u"question: "_s + text);
    return answers_.isEmpty() ? Answer::No : answers_.takeFirst();
}

QString ScriptedDialogs::openFileName(const QString& filter) {
    shown_.append(u"open: "_s + filter);
    return fileNames_.isEmpty() ? QString() : fileNames_.takeFirst();
}

void ScriptedDialogs::beep() {
    shown_.append(u"beep"_s);
}

}  // namespace run
