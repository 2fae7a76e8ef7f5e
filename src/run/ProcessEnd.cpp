#include "run/ProcessEnd.h"

#include "platform/HiddenNames.h"
#include "run/Services.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace run {

void endProcess(int code) {
    if (const auto& handler = services().endProcess) {
        handler(code);
        return;
    }
    // A run that is still going, or a result that waits, leaves nothing behind: their hidden
    // names go first. No destructor, no event handler and no interrupted loop runs after this
    // point; only what is still buffered for the standard streams is written out first.
    platform::removeEveryHiddenName();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace run
