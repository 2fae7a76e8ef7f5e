#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace run {

enum class Answer { Yes, No, Cancel };

// A filter in the "description|pattern|description|pattern" form (patterns separated by ';')
// turned into Qt's form: "description (pattern pattern)" entries joined by ";;".
QString qtFileFilter(const QString& filter);

// Message boxes and the file-open dialog. Every message box carries the program's title; whether
// one may be shown at all (never while quitting) is the caller's test.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void information(const QString& text) = 0;  // information icon, OK
    virtual void warning(const QString& text) = 0;      // warning icon, OK
    virtual Answer question(const QString& text) = 0;   // question icon, Yes/No/Cancel, Yes default
    // The file-open dialog for an existing file; empty when cancelled. `filter` is in Qt's form,
    // e.g. "テキストファイル(*.txt) (*.txt)".
    virtual QString openFileName(const QString& filter) = 0;
    virtual void beep() = 0;
};

// Dialogs whose answers come from queues filled beforehand; everything shown is recorded.
class ScriptedDialogs : public Dialogs {
public:
    void setNextAnswer(Answer a) { answers_.append(a); }
    void setNextFileName(const QString& name) { fileNames_.append(name); }
    // Everything shown so far, in order, as "information: <text>", "warning: <text>",
    // "question: <text>", "open: <filter>" and "beep".
    const QStringList& shown() const { return shown_; }
    void clearShown() { shown_.clear(); }

    void information(const QString& text) override;
    void warning(const QString& text) override;
    Answer question(const QString& text) override;         // No when no answer is queued
    QString openFileName(const QString& filter) override;  // empty when none is queued
    void beep() override;

private:
    QList<Answer> answers_;
    QStringList fileNames_;
    QStringList shown_;
};

}  // namespace run
