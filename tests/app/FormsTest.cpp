// The registry of loaded windows and the yield.
#include "app/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace app {
namespace {

// A named window that counts its close events and, with `refuse` set, turns each one down.
class ClosingForm : public QWidget {
public:
    explicit ClosingForm(const QString& name, bool refuse = false) : refuse_(refuse) {
        setObjectName(name);
    }
    int closes = 0;

protected:
    void closeEvent(QCloseEvent* event) override {
        // Counted before the refusal, so a refused attempt shows up in `closes` too.
        ++closes;
        if (refuse_) {
            event->ignore();
            return;
        }
        event->accept();
        // Reached only when the close goes ahead; a refusing window returns earlier and so stays
        // loaded.
        markUnloaded(this);
    }

private:
    bool refuse_;
};

// Delivers pending deleteLater() calls by hand, since these tests run no event loop that would do
// it.
void runDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(FormsTest, LoadedMeansExactNameShownOrHidden) {
    auto* info = new ClosingForm(u"frmInfo"_qs);
    EXPECT_TRUE(IsFormLoaded(u"frmInfo"_qs));  // hidden still counts
    info->show();
    EXPECT_TRUE(IsFormLoaded(u"frmInfo"_qs));
    EXPECT_FALSE(IsFormLoaded(u"frminfo"_qs));
    EXPECT_FALSE(IsFormLoaded(u"frmInf"_qs));
    EXPECT_FALSE(IsFormLoaded(u"frmLogo"_qs));
    // Deleting the window without closing it must also end its loaded state.
    delete info;
    EXPECT_FALSE(IsFormLoaded(u"frmInfo"_qs));
}

TEST(FormsTest, UnloadRunsTheClosingHandlerAndTheWindowIsGone) {
    // QPointer turns null when the window is destroyed, which lets the test tell closed from
    // deleted.
    QPointer<ClosingForm> logo = new ClosingForm(u"frmLogo"_qs);
    logo->show();
    UnloadForm(u"frmLogo"_qs);
    ASSERT_TRUE(logo);  // deleted only once control is back in the event loop
    EXPECT_EQ(logo->closes, 1);
    EXPECT_FALSE(logo->isVisible());
    EXPECT_FALSE(IsFormLoaded(u"frmLogo"_qs));
    UnloadForm(u"frmLogo"_qs);  // nothing left to close
    EXPECT_EQ(logo->closes, 1);
    runDeferredDeletes();
    EXPECT_FALSE(logo);
}

TEST(FormsTest, AWindowThatRefusesToCloseStaysLoaded) {
    auto* stubborn = new ClosingForm(u"frmInfo"_qs, true);
    stubborn->show();
    UnloadForm(u"frmInfo"_qs);
    EXPECT_EQ(stubborn->closes, 1);
    EXPECT_TRUE(IsFormLoaded(u"frmInfo"_qs));
    // The refused close leaves the window alive, so the test frees it itself.
    delete stubborn;
}

// A plain QWidget never calls markUnloaded itself, so UnloadForm has to bring about the same
// state.
TEST(FormsTest, AWindowWithoutItsOwnHandlerIsMarkedWhenItsCloseGoesAhead) {
    QPointer<QWidget> plain = new QWidget;
    plain->setObjectName(u"frmLogo"_qs);
    plain->show();
    UnloadForm(u"frmLogo"_qs);
    EXPECT_FALSE(IsFormLoaded(u"frmLogo"_qs));
    runDeferredDeletes();
    EXPECT_FALSE(plain);
}

TEST(FormsTest, AYieldDeliversAQueuedClick) {
    QPushButton button;
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    // The two clicks wait in different ways, one on a zero timer and one as a posted call; a
    // single yield must deliver both.
    QTimer::singleShot(0, &button, &QPushButton::click);
    QMetaObject::invokeMethod(&button, &QPushButton::click, Qt::QueuedConnection);
    yieldToEvents();
    EXPECT_EQ(clicks, 2);
}

}  // namespace
}  // namespace app
