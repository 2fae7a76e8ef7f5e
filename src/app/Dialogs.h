#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QFileDialog;
class QMessageBox;
class QWidget;

namespace app {

enum class Answer { Yes, No, Cancel };

// The title of every message box.
inline constexpr char16_t kProgramTitle[] = u"ラピコットメルヴァーン";

enum class MessageKind { Information, Warning, Question };

// A filter in the "description|pattern|description|pattern" form (patterns separated by ';')
// turned into Qt's form: "description (pattern pattern)" entries joined by ";;".
QString qtFileFilter(const QString& filter);

// The real message box of that kind, set up but not shown: the program's title, the kind's icon,
// OK, or Yes/No/Cancel with Yes the default and Cancel for Escape.
std::unique_ptr<QMessageBox> makeMessageBox(MessageKind kind, const QString& text,
                                            QWidget* parent = nullptr);
// The real file-open dialog for one existing file, set up but not shown; `filter` in Qt's form.
std::unique_ptr<QFileDialog> makeOpenFileDialog(const QString& filter, QWidget* parent = nullptr);
// The answer that a question box's clicked button stands for (only Yes consents).
Answer answerFor(int standardButton);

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

// The dialogs in use: the real ones unless a test has put its own in place.
Dialogs& dialogs();
// Puts `replacement` in place (not owned); nullptr restores the real dialogs.
void setDialogs(Dialogs* replacement);

// Dialogs for tests: answers come from queues the test fills; everything shown is recorded.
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

}  // namespace app
