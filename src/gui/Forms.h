#pragma once

#include <QString>

class QWidget;

namespace gui {

// Lets pending window events run (clicks, close requests) from inside a long step.
void yieldToEvents();

// True when a window of exactly that design name (its objectName) is loaded, shown or hidden.
bool IsFormLoaded(const QString& name);

// Unloads every loaded window of that design name: its closing handler runs and it is gone.
void UnloadForm(const QString& name);

// Moves a top-level window so that its frame stands in the middle of its screen.
void centreOnScreen(QWidget& window);

// Called by a window whose close went ahead: from now on it no longer counts as loaded, and it
// is deleted once control is back in the event loop.
void markUnloaded(QWidget* window);

}  // namespace gui
