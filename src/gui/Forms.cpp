#include "gui/Forms.h"

#include <QApplication>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QVariant>
#include <QWidget>

namespace gui {

namespace {

// Set on a window whose close went ahead; it stays in the list of top-level widgets until its
// deferred deletion runs, but no longer counts as loaded.
constexpr char kUnloadedProperty[] = "lapimervanUnloaded";

bool isUnloaded(const QWidget* window) {
    return window->property(kUnloadedProperty).toBool();
}

QList<QPointer<QWidget>> loadedForms(const QString& name) {
    QList<QPointer<QWidget>> found;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == name && !isUnloaded(window)) found.append(window);
    }
    return found;
}

}  // namespace

void yieldToEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool IsFormLoaded(const QString& name) {
    return !loadedForms(name).isEmpty();
}

void UnloadForm(const QString& name) {
    for (const QPointer<QWidget>& window : loadedForms(name)) {
        // A closing handler may already have taken another window of the list with it.
        if (window && !isUnloaded(window) && window->close() && window) markUnloaded(window);
    }
}

void markUnloaded(QWidget* window) {
    if (!window || isUnloaded(window)) return;
    window->setProperty(kUnloadedProperty, true);
    window->hide();
    window->deleteLater();
}

void centreOnScreen(QWidget& window) {
    const QScreen* s = window.screen();
    if (!s) return;
    QRect frame = window.frameGeometry();
    frame.moveCenter(s->availableGeometry().center());
    window.move(frame.topLeft());
}

}  // namespace gui
