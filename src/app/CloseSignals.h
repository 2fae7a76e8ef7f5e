#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace app {

// Brings the requests to end the program from outside into the window thread: SIGTERM, SIGHUP
// and SIGINT (the handler only writes one byte to a socket pair, which a notifier reads in the event
// loop) and the end of the desktop session; on Windows, the end of the session alone. Each request
// calls `onRequest` there. One instance at a time; the previous signal handling comes back when it
// is destroyed.
class CloseSignals : public QObject {
    Q_OBJECT

public:
    explicit CloseSignals(std::function<void()> onRequest, QObject* parent = nullptr);
    ~CloseSignals() override;

    // False when the socket pair or the handlers could not be set up (session end still works),
    // and always on Windows.
    bool signalsInstalled() const { return installed_; }

private:
    void readSignal();

    std::function<void()> onRequest_;
    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
};

}  // namespace app
