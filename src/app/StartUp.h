#pragma once

namespace app {

class FrmMain;

// The main window's load: the whole start-up sequence, ending in the reveal of `main` or in the
// exit path.
void RunStartUp(FrmMain& main);

// The one way out of the start-up other than the reveal: no exit question.
void TakeExitPath(FrmMain& main);

}  // namespace app
