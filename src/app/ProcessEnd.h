#pragma once

#include <functional>

namespace app {

// Ends the process at once: no handler of any window runs afterwards and an interrupted loop
// never resumes. A test can put its own handler in place to observe the end; the call then
// returns.
void endProcess(int code = 0);
void setProcessEndHandler(std::function<void(int)> handler);  // empty restores the real end

}  // namespace app
