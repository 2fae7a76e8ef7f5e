#pragma once

#include <QString>

class QWidget;

namespace gui {

// What the notice window needs from the program around it: the run flags it reads and writes,
// the main window, the notice log file and the registry of loaded windows. The window itself
// knows none of these.
class NoticeWindowHost {
public:
    virtual ~NoticeWindowHost() = default;

    virtual bool busy() const = 0;
    virtual void setBusy(bool busy) = 0;
    // Start-up has finished: the main window may be shown.
    virtual bool mainReady() const = 0;
    virtual void showMainWindow() = 0;
    // Called only for an acknowledged notice; `log` is the whole log as it is to stand in the
    // file. The host decides whether the file may be rewritten at all.
    virtual void writeNoticeLog(const QString& log) = 0;
    // The window's close went ahead: from now on it no longer counts as loaded.
    virtual void windowUnloaded(QWidget* window) = 0;
};

}  // namespace gui
