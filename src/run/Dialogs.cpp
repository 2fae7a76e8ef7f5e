#include "run/Dialogs.h"

using namespace Qt::StringLiterals;

namespace run {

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
