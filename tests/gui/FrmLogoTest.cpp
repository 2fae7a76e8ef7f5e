/*
 * Checks the splash window by its properties and by the pixels it really paints. Each test builds
 * its own window; the pixel tests render it into an image without showing it and compare colours
 * at fixed points or count them within a label's area. The geometry tests give the places from
 * which the sample points follow, and the font tests make sure that the chosen faces can draw the
 * Japanese texts.
 */
#include "gui/FrmLogo.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QRawFont>
#include <QScreen>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

using namespace Qt::StringLiterals;

using gui::FrmLogo;

namespace {

// Each channel may differ by the tolerance on its own, and alpha is ignored. With 8, a red of 100
// matches 92 to 108.
bool near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// QRect's bottom and right are the last pixels inside it, hence the <= in both loops: a label at y
// 88 with height 25 covers rows 88 to 112. The area must lie within the image.
int pixelsNear(const QImage& image, const QRect& area, QColor colour, int tolerance) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (near(image.pixelColor(x, y), colour, tolerance)) ++count;
    return count;
}

// grab() paints the widget even when it is hidden. The fixed RGB32 format makes every pixel
// opaque, so colours can be compared exactly.
QImage grabbed(FrmLogo& logo) {
    return logo.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(FrmLogo, IsAFramelessTopmostSplashOfTheDesignedSize) {
    FrmLogo logo;
    EXPECT_EQ(logo.objectName(), u"frmLogo"_s);
    EXPECT_EQ(logo.size(), QSize(489, 144));
    EXPECT_EQ(logo.minimumSize(), logo.maximumSize());
    const Qt::WindowFlags flags = logo.windowFlags();
    // The type fills several bits that other window types share, so it is compared under the mask
    // and not tested as a flag.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::SplashScreen);
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinMaxButtonsHint));
    // Without this, closing the splash while no other window is open could end the application.
    EXPECT_FALSE(logo.testAttribute(Qt::WA_QuitOnClose));
}

TEST(FrmLogo, ShowsCentredOnTheScreen) {
    FrmLogo logo;
    logo.show();
    const QRect screen = logo.screen()->availableGeometry();
    // The integer centres are rounded, so a difference of one pixel is allowed.
    EXPECT_LE(std::abs(logo.frameGeometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(logo.frameGeometry().center().y() - screen.center().y()), 1);
}

TEST(FrmLogo, LabelsCarryTheirNamesPlacesAndText) {
    FrmLogo logo;
    // The public pointers and the lookup by object name must lead to the same labels.
    ASSERT_EQ(logo.findChild<QLabel*>(u"Label1"_s), logo.Label1);
    ASSERT_EQ(logo.findChild<QLabel*>(u"Label2"_s), logo.Label2);
    EXPECT_EQ(logo.Label1->text(), u"ラピコットメルヴァーン"_s);
    EXPECT_EQ(logo.Label1->geometry(), QRect(8, 40, 473, 41));
    EXPECT_TRUE(logo.Label1->alignment().testFlag(Qt::AlignHCenter));
    EXPECT_TRUE(logo.Label2->text().isEmpty());
    EXPECT_EQ(logo.Label2->geometry(), QRect(0, 88, 489, 25));
    EXPECT_TRUE(logo.Label2->alignment().testFlag(Qt::AlignHCenter));

    logo.setStatusText(u"起動しています…"_s);
    EXPECT_EQ(logo.Label2->text(), u"起動しています…"_s);
    EXPECT_EQ(logo.statusText(), u"起動しています…"_s);
}

TEST(FrmLogo, StripesLieInTwoDoubleBandsCutOffByTheWindow) {
    FrmLogo logo;
    // Indexes 0 and 1 are the outer stripes, 2 and 3 the inner ones. Each is 9 high but the next
    // starts 8 further on, so neighbours share a row: 0 to 8 and 8 to 16. The lowest covers rows
    // 136 to 144, one past the window's last row 143, and the width of 497 goes 8 beyond 489.
    const int tops[4] = {0, 136, 8, 128};
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        ASSERT_NE(logo.Shape1[index], nullptr);
        EXPECT_EQ(logo.Shape1[index]->objectName(), u"Shape1"_s);
        // All four stripes have the same object name, so only the index property tells them apart.
        EXPECT_EQ(logo.Shape1[index]->property("index").toInt(), index);
        EXPECT_EQ(logo.Shape1[index]->geometry(), QRect(0, tops[index], 497, 9));
    }
}

struct PixelCase {
    const char* where;
    QPoint point;
    QColor colour;
};

// GoogleTest finds this by the argument's type and prints the place's name instead of the raw
// bytes of the case.
void PrintTo(const PixelCase& c, std::ostream* os) {
    *os << c.where;
}

class FrmLogoPixels : public testing::TestWithParam<PixelCase> {};

TEST_P(FrmLogoPixels, HasTheDesignedColour) {
    FrmLogo logo;
    const QImage image = grabbed(logo);
    ASSERT_EQ(image.size(), QSize(489, 144));
    // No tolerance is needed, because the sample points lie in flat areas where no glyph edge
    // blends two colours.
    EXPECT_EQ(image.pixelColor(GetParam().point), GetParam().colour)
        << GetParam().where << " " << image.pixelColor(GetParam().point).name().toStdString();
}

// The points avoid rows 8 and 136, where two stripes overlap, and lie outside both labels: x 3 is
// left of the title's start at 8, and y 120 is between the status line's last row 112 and the
// stripe at 128.
INSTANTIATE_TEST_SUITE_P(
    Places, FrmLogoPixels,
    testing::Values(
        PixelCase{"top dark stripe", {20, 3}, FrmLogo::DarkStripeColour},
        PixelCase{"top dark stripe at the right edge", {488, 0}, FrmLogo::DarkStripeColour},
        PixelCase{"top light stripe", {20, 12}, FrmLogo::LightStripeColour},
        PixelCase{"background above the title", {20, 30}, FrmLogo::BackgroundColour},
        PixelCase{"background beside the title", {3, 60}, FrmLogo::BackgroundColour},
        PixelCase{"background below the status", {20, 120}, FrmLogo::BackgroundColour},
        PixelCase{"bottom light stripe", {20, 132}, FrmLogo::LightStripeColour},
        PixelCase{"bottom dark stripe at the lower edge", {20, 143}, FrmLogo::DarkStripeColour},
        PixelCase{"bottom dark stripe at the corner", {488, 143}, FrmLogo::DarkStripeColour}));

TEST(FrmLogo, TitleIsDrawnInLightGreenOnDarkBlue) {
    FrmLogo logo;
    const QImage image = grabbed(logo);
    const QRect title = logo.Label1->geometry();
    // The eleven characters cover a good part of the label: far more than a few stray pixels.
    EXPECT_GT(pixelsNear(image, title, FrmLogo::TitleColour, 8), 600);
    // Exact background pixels between the strokes show that the label does not paint a ground of
    // another colour.
    EXPECT_GT(pixelsNear(image, title, FrmLogo::BackgroundColour, 0), 0);
    EXPECT_EQ(pixelsNear(image, title.adjusted(0, 0, 0, 0), FrmLogo::StatusColour, 8), 0);
}

TEST(FrmLogo, StatusLineIsDrawnInPaleYellowOnlyOnceItHasText) {
    FrmLogo logo;
    const QRect status = logo.Label2->geometry();
    // The count of zero before the text is set proves that the pixels found afterwards come from
    // the text.
    EXPECT_EQ(pixelsNear(grabbed(logo), status, FrmLogo::StatusColour, 8), 0);
    logo.setStatusText(u"サーバーに接続しています"_s);
    EXPECT_GT(pixelsNear(grabbed(logo), status, FrmLogo::StatusColour, 8), 60);
}

TEST(FrmLogo, FontsHaveTheDesignedSizesAndDrawEveryJapaneseCharacter) {
    FrmLogo logo;
    const QFont title = logo.Label1->font();
    // At 96 dots per inch 26.25 points are 26.25 * 96 / 72 = 35 pixels, and the status line's
    // 11.25 points are 15.
    EXPECT_DOUBLE_EQ(title.pointSizeF(), 26.25);
    EXPECT_TRUE(title.bold());
    const QFont status = logo.Label2->font();
    EXPECT_DOUBLE_EQ(status.pointSizeF(), 11.25);
    EXPECT_FALSE(status.bold());

    // The font that is really used, not one that is merely asked for, must hold each glyph.
    const QRawFont titleFace = QRawFont::fromFont(title, QFontDatabase::Japanese);
    // Going by QChar is enough, since each of these characters is a single UTF-16 unit.
    for (QChar c : logo.Label1->text())
        EXPECT_TRUE(titleFace.supportsCharacter(c)) << int(c.unicode());
    const QRawFont statusFace = QRawFont::fromFont(status, QFontDatabase::Japanese);
    // The status line changes at run time, so a sample of characters stands for its texts.
    for (QChar c : u"ページを読んでいます…お知らせ確認"_s)
        EXPECT_TRUE(statusFace.supportsCharacter(c)) << int(c.unicode());
}

TEST(FrmLogo, MissingDesignedFaceFallsBackToTheFirstInstalledOne) {
    // The real list must yield an installed face on the test machine; that name then serves as the
    // known good second entry below.
    const QString installed = FrmLogo::firstInstalledFamily(FrmLogo::titleFamilies());
    ASSERT_FALSE(installed.isEmpty());
    EXPECT_EQ(FrmLogo::firstInstalledFamily({u"No Such Face 丸"_s, installed}), installed);
    // Nothing of the list is installed: a face that has Japanese all the same.
    const QString any = FrmLogo::firstInstalledFamily({u"No Such Face 丸"_s});
    ASSERT_FALSE(any.isEmpty());
    // The fallback must be able to write Japanese, so a non-empty name alone is not enough.
    EXPECT_TRUE(QFontDatabase::writingSystems(any).contains(QFontDatabase::Japanese));
}

}  // namespace
