#pragma once

#include <cstdint>

namespace run {

// The process-wide run flags, one byte each, 0 = clear, 1 = set, all clear at start.
struct RunFlags {
    std::uint8_t Busy = 0;            // a run step or a guarded click is in progress
    std::uint8_t AbortRequested = 0;  // stop the running step; also set when a start-up step failed
    std::uint8_t Quitting = 0;        // closing is decided: no more message boxes, loops stop
    std::uint8_t SkipExitConfirm = 0;  // the program unloads the main window itself: no question
    std::uint8_t MainReady = 0;        // start-up has finished: the main window may be shown
};

inline RunFlags& runFlags() {
    static RunFlags flags;
    return flags;
}

}  // namespace run
