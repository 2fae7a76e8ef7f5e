#include "run/Services.h"

namespace run {

namespace {

// Stands in while no dialogs are installed: shows nothing and never consents.
class SilentDialogs : public Dialogs {
public:
    void information(const QString&) override {}
    void warning(const QString&) override {}
    Answer question(const QString&) override { return Answer::Cancel; }
    QString openFileName(const QString&) override { return {}; }
    void beep() override {}
};

}  // namespace

Services& services() {
    static Services set;
    return set;
}

Dialogs& dialogs() {
    static SilentDialogs silent;
    Dialogs* installed = services().dialogs;
    return installed ? *installed : silent;
}

}  // namespace run
