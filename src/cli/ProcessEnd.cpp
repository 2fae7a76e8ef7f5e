#include "cli/ProcessEnd.h"

#include "platform/HiddenNames.h"

#include <cstdlib>

namespace cli {
namespace {

std::mutex& namingMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

[[noreturn]] void endBySignal(platform::EndSignal signal) {
    platform::removeEveryHiddenName();
    platform::endBy(signal);
}

}  // namespace

void endCommand(int code) {
    if (code == kClosedPipe) endBySignal(platform::EndSignal::BrokenPipe);
    platform::removeEveryHiddenName();
    // Messages and data are written straight to the streams; nothing waits in a buffer.
    std::_Exit(code);
}

void installCommandEndSignals() {
    platform::installEndSignals([](platform::EndSignal signal) {
        // Never released: the process ends under it.
        namingMutex().lock();
        endBySignal(signal);
    });
}

NamingSection::NamingSection() : lock_(namingMutex()) {}
NamingSection::~NamingSection() = default;

}  // namespace cli
