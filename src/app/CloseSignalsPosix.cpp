/*
 * Turns termination signals and the end of the desktop session into calls of one callback from the
 * event loop. A signal handler may not call Qt, so it only writes a byte, and the notifier on the
 * other end of the pair runs readSignal. The sockets and saved handlers are file-wide because a
 * handler receives no object.
 */
#include "app/CloseSignals.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <iterator>
#include <utility>

namespace app {

namespace {

int signalSockets[2] = {-1, -1};  // [0] written by the handler, [1] read by the notifier
// The signals that ask the program to end: kill's default, the terminal's hang-up and its Ctrl+C.
constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
struct sigaction previous[std::size(kSignals)];
bool installed[std::size(kSignals)] = {};

void onSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here; a full socket just drops the extra request.
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(signalSockets[0], &byte, 1);
    // The interrupted code may be about to test errno, so the write must not change it.
    errno = saved;
}

}  // namespace

CloseSignals::CloseSignals(std::function<void()> onRequest, QObject* parent)
    : QObject(parent), onRequest_(std::move(onRequest)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalSockets) == 0) {
        notifier_ = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &CloseSignals::readSignal);

        // The handlers go in last, once the sockets they write to exist.
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        installed_ = true;
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            // Recorded per signal, so that the destructor restores only the handlers that were
            // replaced.
            installed[i] = ::sigaction(kSignals[i], &action, &previous[i]) == 0;
            installed_ = installed_ && installed[i];
        }
    }
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager&) { onRequest_(); });
    }
}

// Handlers are restored before the sockets close; otherwise a late signal could write to a closed
// or reused descriptor.
CloseSignals::~CloseSignals() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        if (installed[i]) ::sigaction(kSignals[i], &previous[i], nullptr);
        installed[i] = false;
    }
    delete notifier_;
    for (int& fd : signalSockets) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void CloseSignals::readSignal() {
    char buffer[64];
    // Emptying the socket merges waiting signals into one request; being non-blocking, it ends the
    // loop when nothing is left.
    while (::read(signalSockets[1], buffer, sizeof buffer) > 0) {
    }
    onRequest_();
}

}  // namespace app
