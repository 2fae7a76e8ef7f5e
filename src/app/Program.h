#pragma once

#include <functional>

namespace app {

// The whole program: the application object, the Japanese resources, the real dialogs, the main
// window, the close signals and the start-up, and a run on the file named by the first argument
// once the window is up. `beforeStartUp` runs just before the start-up, once everything else is
// in place (the test program installs its own services there).
int runProgram(int argc, char** argv, const std::function<void()>& beforeStartUp = {});

}  // namespace app
