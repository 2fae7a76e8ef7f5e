#pragma once

#include "run/ButtonSet.h"

#include <QString>

namespace run {

// The four options below the main window's designed controls, as a run reads them when it
// starts.
struct RunOptions {
    bool ignoreCase = false;
    bool ignoreWidth = false;
    bool trim = false;
    bool saveRemoved = false;
    friend constexpr bool operator==(const RunOptions&, const RunOptions&) = default;
};

// What the run controller asks of the main window: its controls as the run sees them.
class RunView {
public:
    virtual ~RunView() = default;

    // The status label L1.
    virtual void setStatusText(const QString& text) = 0;
    // The progress bar P1; its range starts at 0.
    virtual void setProgressMaximum(int maximum) = 0;
    virtual void setProgressValue(int value) = 0;
    // The enabled state of the open, abort and reset buttons and the option boxes, set in this
    // order, and read back.
    virtual void setButtons(const ButtonSet& set) = 0;
    virtual ButtonSet buttons() const = 0;
    // Paints the face of one push button.
    virtual void paintFace(Button button, FaceColour colour) = 0;
    // Whether the line-break option Check1 is ticked.
    virtual bool optionTicked() const = 0;
    // Whether each of the four options Check2 to Check5 is ticked.
    virtual RunOptions runOptions() const = 0;
    // Unloads the window of that design name ("frmLogo", "frmInfo") if it is loaded; its own
    // closing handler runs.
    virtual void unloadWindow(const QString& designName) = 0;
};

}  // namespace run
