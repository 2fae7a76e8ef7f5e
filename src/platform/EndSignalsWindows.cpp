/*
 * Turns console control events into a call of the stored callback with Interrupt, and ends the
 * process with an exit code made from the signal's number.
 */
#include "platform/EndSignals.h"

#include <windows.h>

#include <utility>

namespace platform {
namespace {

std::function<void(EndSignal)>* handler = nullptr;

// The system calls it on a thread of its own.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            (*handler)(EndSignal::Interrupt);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void installEndSignals(std::function<void(EndSignal)> onEnd) {
    // Set before the handler is registered, since an event may come right after that. Never
    // deleted: an event can come until the process ends.
    handler = new std::function<void(EndSignal)>(std::move(onEnd));
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void endBy(EndSignal signal) {
    ExitProcess(128 + static_cast<UINT>(signal));
}

}  // namespace platform
