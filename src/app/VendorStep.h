#pragma once

#include "vendor/PageFetch.h"

#include <QString>

namespace app {

class FrmLogo;
class FrmMain;

enum class VendorStepOutcome {
    Continue,       // the reveal follows at once
    ExitPathTaken,  // the exit path was taken; nothing of the start-up runs after this
};

// The start-up step that runs right after the program folder passed its length test: the splash
// is showing with an empty status line, the main window is loaded but hidden.
VendorStepOutcome RunVendorStep(FrmLogo& splash, FrmMain& main);

// Tests point the step at their own server and shorten its time-outs. An empty address restores
// the configured vendor page, default time-outs the 20000 ms of each phase.
void setVendorPageUrlForTests(const QString& url);
void setFetchTimeoutsForTests(const vendor::FetchTimeouts& timeouts);

}  // namespace app
