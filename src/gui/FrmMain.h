#pragma once

#include "dedup/ResultText.h"
#include "run/CloseReason.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>

class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QShowEvent;

namespace gui {

// The main window: the three buttons that drive a run (open, abort, reset), the line-break
// option, the progress bar and the status label, and the run controller behind them. The
// window's objectName is "frmMain"; every control carries its design name as objectName.
class FrmMain : public QWidget {
    Q_OBJECT

public:
    static constexpr int ClientWidth = 480;
    static constexpr int ClientHeight = 119;

    static inline const QColor BackgroundColour{0x40, 0x40, 0x40};
    static inline const QColor CaptionColour{0xFF, 0xFF, 0x80};  // the frame and check box text
    static inline const QColor LabelBackgroundColour{0x00, 0x00, 0x00};
    static inline const QColor LabelTextColour{0x80, 0xFF, 0x80};
    static inline const QColor EnabledFaceColour{0xC0, 0xFF, 0xC0};
    static inline const QColor DisabledFaceColour{0xE0, 0xE0, 0xE0};

    explicit FrmMain(QWidget* parent = nullptr);
    ~FrmMain() override;

    // The controls, created and owned by the window.
    QGroupBox* Frame1;
    QProgressBar* P1;
    QCheckBox* Check1;
    QPushButton* Command1;
    QPushButton* Command3;
    QPushButton* Command4;
    QLabel* L1;

    // The result of the last run: the kept lines as the bytes of the result file.
    dedup::ResultText ResultText;
    std::uint8_t ResultReady = 0;  // a result waits to be saved
    std::uint8_t ResultSaved = 0;  // the result file has been written

    // Button handlers; the buttons' clicked signals call them.
    void Command1_Click();  // open: filter a file, then save and report
    void Command3_Click();  // abort: only raises AbortRequested
    void Command4_Click();  // reset: asks, then back to idle

    // One whole filter run: the dialog, the read loop, the stop path and the failure handler.
    void FileOpen();
    // Saves the result and reports the outcome.
    void SaveSequence();
    // Writes the result as the next free DataFile<N>.txt in AppFolder().
    void SaveResultFile();

    // Discards the result and returns every control and flag to the idle state.
    void ResetRun();
    void ShowBusyButtons();
    void ShowDoneButtons();
    // Gives each of the three buttons the face colour of its enabled state.
    void PaintButtons();

    // Exit confirmation.
    void Form_QueryUnload(bool& cancel, run::CloseReason reason);
    // Ends the process (through app::endProcess).
    void Form_Unload();
    // The program unloads the main window itself: the exit confirmation with `reason`, and unless
    // it cancels, Form_Unload.
    void Unload(run::CloseReason reason = run::CloseReason::Program);

    static void setFaceColour(QPushButton* button, QColor colour);
    static QColor faceColour(const QPushButton* button);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    enum class FilterOutcome { Completed, Stopped, Failed };
    FilterOutcome filterFile(const QString& path, bool& tooLong);
    bool unifyHook(QString& path);
    void stopPath(bool tooLong);
    void failureHandler();

    bool centred_ = false;
};

}  // namespace gui
