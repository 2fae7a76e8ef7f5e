// When the main window's buttons and its options underline the letter after "&": on Windows as
// the application's style says, which there follows the system's setting (hidden until Alt is
// pressed in the window, unless the user asked to see them always); elsewhere always, as today.
#include "gui/FrmMain.h"
#include "run/Services.h"

#include <QApplication>
#include <QCheckBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>

#include <gtest/gtest.h>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace gui {
namespace {

bool underlines(const QWidget& control) {
    return control.style()->styleHint(QStyle::SH_UnderlineShortcut, nullptr, &control) != 0;
}

// An application style whose answer on underlines the test sets, as the system's setting would.
class UnderlineStyle : public QProxyStyle {
public:
    explicit UnderlineStyle(bool underline)
        : QProxyStyle(QStyleFactory::create(u"Fusion"_s)), underline_(underline) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_UnderlineShortcut) return underline_;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    bool underline_;
};

class MnemonicTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { run::services().dialogs = &dialogs_; }
    void TearDown() override {
        window_.reset();
        run::services().dialogs = nullptr;
    }

    run::ScriptedDialogs dialogs_;
    std::unique_ptr<FrmMain> window_;
};

TEST_P(MnemonicTest, ButtonsAndTheOptionsFollowTheApplicationsStyleOnWindowsOnly) {
    const bool underline = GetParam();
    // The application's style before the window is made, as a desktop sets it.
    QApplication::setStyle(new UnderlineStyle(underline));
    window_ = std::make_unique<FrmMain>();
    window_->show();
    for (const QCheckBox* box :
         {window_->Check1, window_->Check2, window_->Check3, window_->Check4, window_->Check5})
        EXPECT_EQ(underlines(*box), underline) << box->objectName().toStdString();
    for (const QPushButton* button : {window_->Command1, window_->Command3, window_->Command4}) {
        SCOPED_TRACE(button->objectName().toStdString());
#ifdef Q_OS_WIN
        EXPECT_EQ(underlines(*button), underline);
#else
        EXPECT_TRUE(underlines(*button));
#endif
    }
    window_.reset();
    QApplication::setStyle(QStyleFactory::create(u"Fusion"_s));
}

INSTANTIATE_TEST_SUITE_P(SystemSettings, MnemonicTest, ::testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Always" : "UntilAlt";
                         });

#ifdef Q_OS_WIN
// With the system's style and the system's own setting, read and left as it is: the buttons and
// the options underline as the setting says until Alt is pressed in the window, and all of them
// from then on.
TEST(SystemMnemonicTest, ButtonsAndTheOptionsUnderlineAsTheSystemSaysAndAfterAlt) {
    run::ScriptedDialogs dialogs;
    run::services().dialogs = &dialogs;
    QApplication::setStyle(QStyleFactory::create(u"Windows"_s));
    BOOL always = FALSE;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETKEYBOARDCUES, 0, &always, 0));
    {
        FrmMain window;
        window.show();
        const std::vector<const QWidget*> controls = {
            window.Check1, window.Command1, window.Command3, window.Command4,
            window.Check2, window.Check3,   window.Check4,   window.Check5};
        for (const QWidget* control : controls)
            EXPECT_EQ(underlines(*control), bool(always)) << control->objectName().toStdString();
        QTest::keyPress(&window, Qt::Key_Alt);
        QTest::keyRelease(&window, Qt::Key_Alt);
        for (const QWidget* control : controls)
            EXPECT_TRUE(underlines(*control)) << control->objectName().toStdString();
    }
    run::services().dialogs = nullptr;
}
#endif

}  // namespace
}  // namespace gui
