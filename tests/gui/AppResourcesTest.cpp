/*
 * Checks when preferJapaneseUiFont() replaces the application's font and when it leaves it alone.
 * Each test sets an application font as the desktop would, calls the function with candidate
 * families and reads the font back. On Windows the desktop's font must stay; elsewhere a Latin or
 * a monospaced Japanese default gives way to an installed candidate at 9 points. A proportional
 * Japanese default stays, as does any default without an installed candidate. Checks that need
 * particular fonts are left out where these are missing.
 */
#include "gui/AppResources.h"
#include "gui/FrmMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPushButton>
#include <QStyle>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The application font is shared by the whole process, so it is saved before each test and put
// back afterwards, or one test's font would leak into the next.
class UiFont : public ::testing::Test {
protected:
    void SetUp() override { saved_ = QApplication::font(); }
    void TearDown() override { QApplication::setFont(saved_); }
    static void useLatinFont() {
        QFont latin(u"DejaVu Sans"_s, 9);
        QApplication::setFont(latin);
    }

private:
    QFont saved_;
};

#ifdef Q_OS_WIN
// Windows' own user-interface font is the one the windows were designed with.
TEST_F(UiFont, TheDesktopsFontIsKeptWhateverItIs) {
    for (const QFont& desktop : {QFont(u"DejaVu Sans"_s, 9), QFont(u"IPAGothic"_s, 11)}) {
        QApplication::setFont(desktop);
        // The family is compared through QFontInfo, which names the font really used, as the one
        // asked for may not be installed.
        EXPECT_EQ(gui::preferJapaneseUiFont({u"IPAPGothic"_s}), QFontInfo(desktop).family());
        EXPECT_EQ(QApplication::font(), desktop);
    }
}
#else
TEST_F(UiFont, LatinDefaultGivesWayToAJapaneseGothicSoCaptionsFit) {
    if (!gui::fontInstalled(u"IPAPGothic"_s))
        GTEST_SKIP() << "IPAPGothic (fonts-ipafont-gothic) is not installed";
    useLatinFont();
    // Makes sure the starting point is right: had the system put a Japanese font in place of the
    // Latin one, the change below would prove nothing.
    ASSERT_FALSE(QFontDatabase::writingSystems(QFontInfo(QApplication::font()).family())
                     .contains(QFontDatabase::Japanese));

    // The first candidate does not exist, so it has to be passed over for the second.
    EXPECT_EQ(gui::preferJapaneseUiFont({u"No Such Family"_s, u"IPAPGothic"_s}), u"IPAPGothic"_s);
    EXPECT_EQ(QApplication::font().pointSizeF(), 9.0);

    // The option's caption and the open button's fit the fixed layout.
    gui::FrmMain main;
    const QStyle* style = main.Check1->style();
    // Indicator, gap and caption side by side are what the check box needs; the ampersand only
    // marks the shortcut key and is not drawn.
    const int checkBoxNeeds =
        style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, main.Check1) +
        style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, main.Check1) +
        main.Check1->fontMetrics().horizontalAdvance(main.Check1->text().remove(u'&'));
    EXPECT_LE(checkBoxNeeds, main.Check1->width());
    EXPECT_LE(main.Command1->fontMetrics().horizontalAdvance(main.Command1->text().remove(u'&')),
              main.Command1->width());
}

// What the desktop gives under a Japanese locale: a monospaced Japanese gothic, whatever its size.
TEST_F(UiFont, MonospacedJapaneseDefaultGivesWayToAProportionalOneAtNinePoints) {
    if (!gui::fontInstalled(u"IPAGothic"_s) || !gui::fontInstalled(u"IPAPGothic"_s))
        GTEST_SKIP() << "IPAGothic and IPAPGothic (fonts-ipafont-gothic) are not installed";
    // Starts at 11 points so that the size check below sees the change to 9.
    QApplication::setFont(QFont(u"IPAGothic"_s, 11));
    EXPECT_EQ(gui::preferJapaneseUiFont({u"IPAPGothic"_s}), u"IPAPGothic"_s);
    EXPECT_EQ(QApplication::font().families().value(0), u"IPAPGothic"_s);
    EXPECT_EQ(QApplication::font().pointSizeF(), 9.0);
}
#endif

TEST_F(UiFont, AProportionalJapaneseDefaultOrNoCandidateLeavesTheFontAlone) {
    useLatinFont();
    const QFont before = QApplication::font();
    gui::preferJapaneseUiFont({u"No Such Family"_s});
    EXPECT_EQ(QApplication::font(), before);

    // Returns instead of skipping, so the half already checked still counts as a pass.
    if (!gui::fontInstalled(u"IPAPGothic"_s)) return;
    QApplication::setFont(QFont(u"IPAPGothic"_s, 11));
    const QFont proportional = QApplication::font();
    gui::preferJapaneseUiFont({u"Noto Sans CJK JP"_s});
    EXPECT_EQ(QApplication::font(), proportional);
    // The size stays at 11 too: the 9 points belong only to a replaced font.
    EXPECT_EQ(QApplication::font().pointSizeF(), 11.0);
}

}  // namespace
