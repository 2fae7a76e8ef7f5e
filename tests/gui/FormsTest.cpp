// The registry of loaded windows and the yield.
#include "gui/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace gui {

namespace {

// Counts its close events, then either refuses the close or accepts it and reports itself through
// markUnloaded, as a window with its own handler does.
class ClosingForm : public QWidget {
public:
    explicit ClosingForm(const QString& name, bool refuse = false) : refuse_(refuse) {
        setObjectName(name);
    }
    int closes = 0;

protected:
    void closeEvent(QCloseEvent* event) override {
        ++closes;
        if (refuse_) {
            event->ignore();
            return;
        }
        event->accept();
        markUnloaded(this);
    }

private:
    bool refuse_;
};

// An ordinary processEvents call does not carry out deleteLater here, so the DeferredDelete events
// are sent by type; nullptr means for every receiver.
void runDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(FormsTest, LoadedMeansExactNameShownOrHidden) {
    auto* info = new ClosingForm(u"frmInfo"_s);
    EXPECT_TRUE(IsFormLoaded(u"frmInfo"_s));  // hidden still counts
    info->show();
    EXPECT_TRUE(IsFormLoaded(u"frmInfo"_s));
    EXPECT_FALSE(IsFormLoaded(u"frminfo"_s));
    EXPECT_FALSE(IsFormLoaded(u"frmInf"_s));
    EXPECT_FALSE(IsFormLoaded(u"frmLogo"_s));
    delete info;
    EXPECT_FALSE(IsFormLoaded(u"frmInfo"_s));
}

TEST(FormsTest, UnloadRunsTheClosingHandlerAndTheWindowIsGone) {
    // QPointer turns null when the window is destroyed, which lets the test tell a closed window
    // from a deleted one.
    QPointer<ClosingForm> logo = new ClosingForm(u"frmLogo"_s);
    logo->show();
    UnloadForm(u"frmLogo"_s);
    ASSERT_TRUE(logo);  // deleted only once control is back in the event loop
    EXPECT_EQ(logo->closes, 1);
    EXPECT_FALSE(logo->isVisible());
    EXPECT_FALSE(IsFormLoaded(u"frmLogo"_s));
    UnloadForm(u"frmLogo"_s);  // nothing left to close
    EXPECT_EQ(logo->closes, 1);
    runDeferredDeletes();
    EXPECT_FALSE(logo);
}

TEST(FormsTest, AWindowThatRefusesToCloseStaysLoaded) {
    auto* stubborn = new ClosingForm(u"frmInfo"_s, true);
    stubborn->show();
    UnloadForm(u"frmInfo"_s);
    EXPECT_EQ(stubborn->closes, 1);
    EXPECT_TRUE(IsFormLoaded(u"frmInfo"_s));
    // The refused close deletes nothing, so the test does it; otherwise a loaded frmInfo would be
    // left for later tests.
    delete stubborn;
}

TEST(FormsTest, AWindowWithoutItsOwnHandlerIsMarkedWhenItsCloseGoesAhead) {
    // A plain QWidget never calls markUnloaded, so here UnloadForm itself has to take the name off
    // the registry.
    QPointer<QWidget> plain = new QWidget;
    plain->setObjectName(u"frmLogo"_s);
    plain->show();
    UnloadForm(u"frmLogo"_s);
    EXPECT_FALSE(IsFormLoaded(u"frmLogo"_s));
    runDeferredDeletes();
    EXPECT_FALSE(plain);
}

TEST(FormsTest, AYieldDeliversAQueuedClick) {
    QPushButton button;
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    // The clicks wait on two different routes, a zero timer and a posted call. One yield must
    // deliver both, hence the count of 2.
    QTimer::singleShot(0, &button, &QPushButton::click);
    QMetaObject::invokeMethod(&button, &QPushButton::click, Qt::QueuedConnection);
    yieldToEvents();
    EXPECT_EQ(clicks, 2);
}

}  // namespace
}  // namespace gui
