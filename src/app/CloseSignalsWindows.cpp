#include "app/CloseSignals.h"

#include <QGuiApplication>
#include <QSessionManager>

#include <utility>

namespace app {

// Windows has no signals to end a program: the end of the session (which Qt hears as
// WM_QUERYENDSESSION) is the one request from outside.
CloseSignals::CloseSignals(std::function<void()> onRequest, QObject* parent)
    : QObject(parent), onRequest_(std::move(onRequest)) {
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager&) { onRequest_(); });
    }
}

CloseSignals::~CloseSignals() = default;

}  // namespace app
