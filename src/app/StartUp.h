#pragma once

#include "app/PublisherStep.h"
#include "platform/SingleCopy.h"
#include "publisher/PageFetch.h"

#include <QString>

#include <functional>

namespace gui {
class FrmLogo;
class FrmMain;
}  // namespace gui

namespace app {

// A program folder may be at most this many UTF-16 code units long, the final '/' included.
inline constexpr qsizetype kMaxAppFolderLength = 228;

// The main window's load: the whole start-up sequence, ending in the reveal of `main` or in the
// exit path.
void RunStartUp(gui::FrmMain& main);

// The one way out of the start-up other than the reveal: no exit question.
void TakeExitPath(gui::FrmMain& main);

// What the start-up asks of the world around it; the seam pattern of run/Services.h. An empty
// member keeps the program's own.
struct StartUpServices {
    // The single-copy lock of the program folder, held for the rest of the process.
    std::function<platform::SingleCopy::State(const QString& folder)> takeSingleCopyLock;
    std::function<void()> computeAppFolder;  // run::ComputeAppFolder
    std::function<PublisherStepOutcome(gui::FrmLogo&, gui::FrmMain&)> publisherStep;
    QString pageUrl;                         // the configured publisher's page
    publisher::FetchTimeouts fetchTimeouts;  // 20000 ms for each phase
    // Runs once the main window has been revealed; nothing by default.
    std::function<void(gui::FrmMain&)> afterReveal;
};
StartUpServices& startUpServices();

}  // namespace app
