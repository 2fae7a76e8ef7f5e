#pragma once

#include "publisher/NoticeState.h"

#include <QWidget>

class QCheckBox;
class QCloseEvent;
class QPlainTextEdit;
class QPushButton;

namespace gui {

class NoticeWindowHost;
struct Placement;

// The notice window: shows the publisher's notice as plain text that cannot be changed, lets the
// user tick that it has been read, and on closing appends the notice to the notice log, has the log
// written when ticked and shows the main window once start-up has finished.
class FrmInfo : public QWidget {
    Q_OBJECT

public:
    // The designed client area; the window grows past it only where a caption needs more room.
    static constexpr int ClientWidth = 706;
    static constexpr int ClientHeight = 403;

    explicit FrmInfo(NoticeWindowHost& host,
                     publisher::NoticeState& state = publisher::noticeState(),
                     QWidget* parent = nullptr);

    QPlainTextEdit* text1() const { return text1_; }
    QCheckBox* check1() const { return check1_; }
    QPushButton* command1() const { return command1_; }

    // 0 from the load until the unloading begins, 1 from then on.
    bool closing() const { return closing_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    Placement arrange() const;
    void Form_Load();
    void Check1_Click(bool checked);
    void Command1_Click();
    void Text1_Change();
    void Form_QueryUnload();

    NoticeWindowHost& host_;
    publisher::NoticeState& state_;
    QPlainTextEdit* text1_;
    QCheckBox* check1_;
    QPushButton* command1_;
    bool closing_ = false;
    bool reverting_ = false;
    bool unloaded_ = false;
    bool centred_ = false;
};

}  // namespace gui
