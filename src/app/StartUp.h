#pragma once

#include "app/VendorStep.h"

#include <QString>

#include <functional>

namespace app {

class FrmLogo;
class FrmMain;

// A program folder may be at most this many UTF-16 code units long, the final '/' included.
inline constexpr qsizetype kMaxAppFolderLength = 228;

inline const QString kAlreadyRunningMessage =
    QStringLiteral("ラピコットメルヴァーンはすでに起動しています。");
inline const QString kFolderTooLongMessage =
    QStringLiteral("ラピコットメルヴァーン.exeのパスが長すぎます。");

// The main window's load: the whole start-up sequence, ending in the reveal of `main` or in the
// exit path.
void RunStartUp(FrmMain& main);

// The one way out of the start-up other than the reveal: no exit question.
void TakeExitPath(FrmMain& main);

// What the start-up asks of the world around it. Tests put their own in place; an empty member
// keeps the program's own (the per-user single-copy lock, ComputeAppFolder, RunVendorStep).
struct StartUpSteps {
    std::function<bool()> anotherCopyIsRunning;
    std::function<void()> computeAppFolder;
    std::function<VendorStepOutcome(FrmLogo&, FrmMain&)> vendorStep;
};
void setStartUpSteps(StartUpSteps steps);  // a default-constructed one restores the program's

}  // namespace app
