#pragma once

namespace run {

// Why the main window is about to close.
enum class CloseReason {
    User,         // the close box, the system menu, Alt+F4
    Program,      // the program unloads the window itself
    SessionEnd,   // the desktop session ends, or the process was asked to terminate
    TaskManager,  // a task manager ends the program
};

}  // namespace run
