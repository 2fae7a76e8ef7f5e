#pragma once

#include <functional>

namespace platform {

// The requests from outside to end a program without a window, by the numbers of their POSIX
// signals: SIGHUP, SIGINT, SIGPIPE and SIGTERM; on Windows Ctrl+C, Ctrl+Break and the closing
// of the console, each an Interrupt.
enum class EndSignal { HangUp = 1, Interrupt = 2, BrokenPipe = 13, Terminate = 15 };

// Once this is installed, `onEnd` runs on a thread of its own at the first request and must end
// the process; no request ends it otherwise. A signal that was ignored when the program started
// (SIGHUP under nohup) stays ignored. Install it first thing, before any other thread
// starts: the signals are then taken by that thread alone, so one that comes while another
// thread waits in an open, a read or a write is never held up, and a write into a pipe whose
// reader has gone fails with ClosedPipe instead of ending the process.
void installEndSignals(std::function<void(EndSignal)> onEnd);

// Ends the process at once as `signal` would have: on POSIX by the signal itself, so that a
// shell sees 128 + its number and a script's loop stops at Ctrl+C as it does for any program;
// on Windows with the exit code 128 + its number. Nothing of the process runs afterwards.
[[noreturn]] void endBy(EndSignal signal);

}  // namespace platform
