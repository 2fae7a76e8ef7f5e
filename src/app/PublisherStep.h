#pragma once

namespace gui {
class FrmLogo;
class FrmMain;
}  // namespace gui

namespace app {

enum class PublisherStepOutcome {
    Continue,       // the reveal follows at once
    ExitPathTaken,  // the exit path was taken; nothing of the start-up runs after this
};

// The start-up step that runs right after the program folder passed its length test: the splash
// is showing with an empty status line, the main window is loaded but hidden. The page address
// and time-outs are startUpServices().pageUrl and .fetchTimeouts.
PublisherStepOutcome RunPublisherStep(gui::FrmLogo& splash, gui::FrmMain& main);

}  // namespace app
