#pragma once

#include "run/Dialogs.h"

#include <QString>

#include <memory>

class QFileDialog;
class QMessageBox;
class QWidget;

namespace gui {

enum class MessageKind { Information, Warning, Question };

// The real message box of that kind, set up but not shown: the program's title, the kind's icon,
// OK, or Yes/No/Cancel with Yes the default and Cancel for Escape.
std::unique_ptr<QMessageBox> makeMessageBox(MessageKind kind, const QString& text,
                                            QWidget* parent = nullptr);
// The real file-open dialog for one existing file, set up but not shown; `filter` in Qt's form.
std::unique_ptr<QFileDialog> makeOpenFileDialog(const QString& filter, QWidget* parent = nullptr);
// The answer that a question box's clicked button stands for (only Yes consents).
run::Answer answerFor(int standardButton);

// The modal message boxes and file dialog a person answers; the program's main installs them.
class RealDialogs : public run::Dialogs {
public:
    void information(const QString& text) override;
    void warning(const QString& text) override;
    run::Answer question(const QString& text) override;
    QString openFileName(const QString& filter) override;
    void beep() override;
};

}  // namespace gui
