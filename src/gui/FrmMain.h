#pragma once

#include "run/CloseReason.h"
#include "run/RunController.h"
#include "run/RunView.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

class QCheckBox;
class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QGroupBox;
class QLabel;
class QMimeData;
class QProgressBar;
class QPushButton;
class QShowEvent;

namespace gui {

class FlatButtonStyle;
struct Placement;

// The main window: the three buttons that drive a run (open, abort, reset), the line-break
// option, the progress bar and the status label, and below them the four options of which lines
// count as repeats and whether the removed lines are saved. The run itself is its run
// controller's; the window forwards clicks, close requests and dropped files to it and shows what
// it reports. The window's objectName is "frmMain"; every control carries its design name as
// objectName.
class FrmMain : public QWidget, public run::RunView {
    Q_OBJECT

public:
    // The designed client area with the two rows of options below the designed controls; the
    // window grows past it only where a caption needs more room.
    static constexpr int ClientWidth = 480;
    static constexpr int ClientHeight = 167;

    static inline const QColor BackgroundColour{0x40, 0x40, 0x40};
    static inline const QColor CaptionColour{0xFF, 0xFF, 0x80};  // the frame and check box text
    static inline const QColor LabelBackgroundColour{0x00, 0x00, 0x00};
    static inline const QColor LabelTextColour{0x80, 0xFF, 0x80};
    static inline const QColor EnabledFaceColour{run::kEnabledFace.red, run::kEnabledFace.green,
                                                 run::kEnabledFace.blue};
    static inline const QColor DisabledFaceColour{run::kDisabledFace.red, run::kDisabledFace.green,
                                                  run::kDisabledFace.blue};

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
    QCheckBox* Check2;
    QCheckBox* Check3;
    QCheckBox* Check4;
    QCheckBox* Check5;

    run::RunController& controller() { return controller_; }

    // The program unloads the main window itself (see RunController::Unload).
    void Unload(run::CloseReason reason = run::CloseReason::Program);

    // The file the program was started on: its run starts, as if it had been chosen in the
    // dialog, once the start-up has revealed the window and the window is shown and idle. The
    // run is posted to the event loop from the window's showing, never run inside it.
    void openWhenShown(const QString& path);

    // The one local file that `mime` carries, when the window takes it as a drop now: the
    // window is idle, and the drop is exactly one local URL naming an existing regular file.
    std::optional<QString> droppableFile(const QMimeData* mime) const;

    static void setFaceColour(QPushButton* button, QColor colour);
    static QColor faceColour(const QPushButton* button);

    // run::RunView
    void setStatusText(const QString& text) override;
    void setProgressMaximum(int maximum) override;
    void setProgressValue(int value) override;
    void setButtons(const run::ButtonSet& set) override;
    run::ButtonSet buttons() const override;
    void paintFace(run::Button button, run::FaceColour colour) override;
    bool optionTicked() const override;
    run::RunOptions runOptions() const override;
    void unloadWindow(const QString& designName) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    Placement arrange() const;
    QPushButton* pushButton(run::Button button) const;
    std::optional<QString> droppedFile(const QDropEvent* event) const;
    void openFileWhenIdle(const QString& path);
    void openStartFile();

    run::RunController controller_;
    FlatButtonStyle* buttonStyle_ = nullptr;
    std::optional<QString> startFile_;
    bool centred_ = false;
};

}  // namespace gui
