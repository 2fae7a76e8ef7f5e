#pragma once

namespace run {

// Ends the process at once: no handler of any window runs afterwards and an interrupted loop
// never resumes. With services().endProcess set (a test observing the end), that is called
// instead and the call returns.
void endProcess(int code = 0);

}  // namespace run
