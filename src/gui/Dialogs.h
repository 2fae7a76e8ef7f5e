#pragma once

#include "run/Dialogs.h"

#include <QString>

#include <memory>

class QFileDialog;
class QMessageBox;
class QWidget;

namespace gui {

enum class MessageKind { Information, Warning, Question };

// Which file-open dialog is shown.
enum class FileDialogKind {
    System,  // the system's own, with its places, its columns and its shell's language
    Qt,      // Qt's widget dialog, which speaks Qt's Japanese whatever the desktop
};
// The kind this platform gets: the system's on Windows, Qt's elsewhere (a Linux desktop's own
// dialog follows the desktop's language, not the program's).
FileDialogKind platformFileDialogKind();

// The real message box of that kind, set up but not shown: the program's title, the kind's icon,
// OK, or Yes/No/Cancel with Yes the default and Cancel for Escape.
std::unique_ptr<QMessageBox> makeMessageBox(MessageKind kind, const QString& text,
                                            QWidget* parent = nullptr);
// The real file-open dialog of that kind for one existing file, set up but not shown; `filter` in
// Qt's form.
std::unique_ptr<QFileDialog> makeOpenFileDialog(const QString& filter, FileDialogKind kind,
                                                QWidget* parent = nullptr);
// The answer that a question box's clicked button stands for (only Yes consents).
run::Answer answerFor(int standardButton);

// The modal message boxes and file dialog a person answers; the program's main installs them.
class RealDialogs : public run::Dialogs {
public:
    explicit RealDialogs(FileDialogKind fileDialog = platformFileDialogKind())
        : fileDialog_(fileDialog) {}

    void information(const QString& text) override;
    void warning(const QString& text) override;
    run::Answer question(const QString& text) override;
    QString openFileName(const QString& filter) override;
    void beep() override;

private:
    FileDialogKind fileDialog_;
};

}  // namespace gui
