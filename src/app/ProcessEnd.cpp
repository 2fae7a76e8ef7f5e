#include "app/ProcessEnd.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

namespace app {

namespace {

std::function<void(int)>& replacementHandler() {
    static std::function<void(int)> handler;
    return handler;
}

}  // namespace

void endProcess(int code) {
    if (const auto& handler = replacementHandler()) {
        handler(code);
        return;
    }
    // No destructor, no event handler and no interrupted loop runs after this point; only what
    // is still buffered for the standard streams is written out first.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

void setProcessEndHandler(std::function<void(int)> handler) {
    replacementHandler() = std::move(handler);
}

}  // namespace app
