#include "platform/EndSignals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>
#include <utility>

namespace platform {
namespace {

int systemSignal(EndSignal signal) {
    switch (signal) {
        case EndSignal::HangUp:
            return SIGHUP;
        case EndSignal::Interrupt:
            return SIGINT;
        case EndSignal::BrokenPipe:
            return SIGPIPE;
        case EndSignal::Terminate:
            break;
    }
    return SIGTERM;
}

}  // namespace

void installEndSignals(std::function<void(EndSignal)> onEnd) {
    constexpr EndSignal kSignals[] = {EndSignal::HangUp, EndSignal::Interrupt,
                                      EndSignal::BrokenPipe, EndSignal::Terminate};
    sigset_t set;
    sigemptyset(&set);
    for (EndSignal s : kSignals) {
        // One ignored from the start stays ignored: SIGHUP under nohup, SIGINT in the background
        // of a shell. (A blocked signal is never discarded, so sigwait would take it.)
        struct sigaction was {};
        if (::sigaction(systemSignal(s), nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
        sigaddset(&set, systemSignal(s));
    }
    // Every thread started later inherits the mask: only the thread below takes them. A SIGPIPE
    // that a write raises stays with the writing thread, whose write fails with EPIPE.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, kSignals, onEnd = std::move(onEnd)] {
        for (;;) {
            int taken = 0;
            if (sigwait(&set, &taken) != 0) continue;
            for (EndSignal s : kSignals)
                if (systemSignal(s) == taken) onEnd(s);
        }
    }).detach();
}

void endBy(EndSignal signal) {
    const int s = systemSignal(signal);
    ::signal(s, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, s);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(s);
    _exit(128 + s);
}

}  // namespace platform
