#pragma once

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

}  // namespace app
