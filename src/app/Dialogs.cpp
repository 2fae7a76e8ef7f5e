/*
 * Routes message boxes, the file-open dialog and the beep through one replaceable object. Callers
 * ask dialogs(), which gives the object set by setDialogs or else one of the two built here: modal
 * Qt dialogs, or a printing version chosen by an environment variable. The modal version builds
 * each box with the make functions, runs it and translates the clicked button with answerFor.
 * ScriptedDialogs takes its answers from queues and records each call.
 */
#include "app/Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include <cstdio>

namespace app {

namespace {

QString programTitle() {
    return QStringView(kProgramTitle).toString();
}

class RealDialogs : public Dialogs {
public:
    void information(const QString& text) override { show(MessageKind::Information, text); }
    void warning(const QString& text) override { show(MessageKind::Warning, text); }
    Answer question(const QString& text) override {
        return answerFor(show(MessageKind::Question, text));
    }

    QString openFileName(const QString& filter) override {
        auto dialog = makeOpenFileDialog(filter, QApplication::activeWindow());
        if (dialog->exec() != QDialog::Accepted) return {};
        // value(0) gives an empty string for an empty list, the same result as a cancelled dialog.
        return dialog->selectedFiles().value(0);
    }

    void beep() override { QApplication::beep(); }

private:
    static int show(MessageKind kind, const QString& text) {
        auto box = makeMessageBox(kind, text, QApplication::activeWindow());
        box->exec();
        // If no button was clicked, clickedButton() is null and this gives NoButton, which
        // answerFor turns into Cancel.
        return box->standardButton(box->clickedButton());
    }
};

// For tests that start the real program: every message goes to stdout as one line, questions
// are answered Yes and the file dialog is cancelled, so nothing ever waits for a person.
class PrintingDialogs : public Dialogs {
public:
    void information(const QString& text) override { print(u"information: "_qs + text); }
    void warning(const QString& text) override { print(u"warning: "_qs + text); }
    Answer question(const QString& text) override {
        print(u"question: "_qs + text);
        return Answer::Yes;
    }
    QString openFileName(const QString& filter) override {
        print(u"open: "_qs + filter);
        return {};
    }
    void beep() override { print(u"beep"_qs); }

private:
    static void print(const QString& line) {
        std::fputs(line.toUtf8().append('\n').constData(), stdout);
        // Output to a pipe is buffered in blocks, so without the flush a waiting test would not
        // see the line until later.
        std::fflush(stdout);
    }
};

Dialogs& realDialogs() {
    // Read once, at the first call; changing the variable afterwards has no effect. Only the exact
    // value 1 selects printing.
    static const bool printing = qEnvironmentVariable("LAPIMERVAN_SCRIPTED_DIALOGS") == u"1"_qs;
    static RealDialogs real;
    static PrintingDialogs printed;
    if (printing) return printed;
    return real;
}

Dialogs* replacementDialogs = nullptr;

}  // namespace

// Walks the parts in pairs. "Text|*.txt; *.log|All|*" splits into four parts and becomes "Text
// (*.txt *.log);;All (*)". A last description without a pattern is kept as it stands, while an
// empty one, as a trailing '|' leaves, is dropped.
QString qtFileFilter(const QString& filter) {
    const QStringList parts = filter.split(u'|');
    QStringList entries;
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        const QString& description = parts[i];
        if (i + 1 >= parts.size()) {
            if (!description.isEmpty()) entries.append(description);
            break;
        }
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        for (QString& p : patterns) p = p.trimmed();
        // A pattern of spaces alone passes SkipEmptyParts and becomes empty only by trimming, so
        // it is removed here.
        patterns.removeAll(QString());
        entries.append(description + u" ("_qs + patterns.join(u' ') + u')');
    }
    return entries.join(u";;");
}

std::unique_ptr<QMessageBox> makeMessageBox(MessageKind kind, const QString& text,
                                            QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(programTitle());
    // By default Qt guesses the format, and text that looks like HTML, such as a file name with
    // tags in it, would be rendered instead of shown literally.
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    switch (kind) {
        case MessageKind::Information:
            box->setIcon(QMessageBox::Information);
            box->setStandardButtons(QMessageBox::Ok);
            box->setDefaultButton(QMessageBox::Ok);
            break;
        case MessageKind::Warning:
            box->setIcon(QMessageBox::Warning);
            box->setStandardButtons(QMessageBox::Ok);
            box->setDefaultButton(QMessageBox::Ok);
            break;
        case MessageKind::Question:
            box->setIcon(QMessageBox::Question);
            box->setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            box->setDefaultButton(QMessageBox::Yes);
            // Closing the box by its title bar also counts as this button, so dismissing a
            // question never consents.
            box->setEscapeButton(QMessageBox::Cancel);
            break;
    }
    return box;
}

std::unique_ptr<QFileDialog> makeOpenFileDialog(const QString& filter, QWidget* parent) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    // Qt's own dialog carries Qt's translations; a desktop's native one follows its own language.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // The description already names its pattern; show it as written.
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(filter);
    return dialog;
}

// Anything but Yes and No, NoButton included, falls to Cancel, so an unexpected value cannot be
// taken as consent.
Answer answerFor(int standardButton) {
    switch (standardButton) {
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        default:
            return Answer::Cancel;
    }
}

// The pointer is tested at each call, so a replacement takes effect at once, but a reference
// obtained earlier still leads to the previous object.
Dialogs& dialogs() {
    return replacementDialogs ? *replacementDialogs : realDialogs();
}

// The caller keeps ownership, so the replacement must outlive its use here; pass nullptr before
// destroying it.
void setDialogs(Dialogs* replacement) {
    replacementDialogs = replacement;
}

void ScriptedDialogs::information(const QString& text) {
    shown_.append(u"information: "_qs + text);
}

void ScriptedDialogs::warning(const QString& text) {
    shown_.append(u"warning: "_qs + text);
}

Answer ScriptedDialogs::question(const QString& text) {
    shown_.append(u"question: "_qs + text);
    // Answers are used up in the order they were queued, one per question.
    return answers_.isEmpty() ? Answer::No : answers_.takeFirst();
}

QString ScriptedDialogs::openFileName(const QString& filter) {
    shown_.append(u"open: "_qs + filter);
    // An empty name reads as a cancelled dialog, so a run with nothing queued opens no file.
    return fileNames_.isEmpty() ? QString() : fileNames_.takeFirst();
}

void ScriptedDialogs::beep() {
    shown_.append(u"beep"_qs);
}

}  // namespace app
