// Every caption of the three windows whole, in every Japanese font the program's packages
// install (proportional and monospaced), at the design's 9 points and at a large size, and at
// the scale factor this run was started with (ctest runs it at QT_SCALE_FACTOR 1, 1.5 and 2): each
// control is at least as large as its text in its own font plus its indicator and margins, and
// the windows keep the design's order and alignment.
#include "gui/AppResources.h"
#include "gui/FlatButtonStyle.h"
#include "gui/FrmInfo.h"
#include "gui/FrmLogo.h"
#include "gui/FrmMain.h"
#include "gui/NoticeWindowHost.h"
#include "run/Messages.h"
#include "support/QtPrinters.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionGroupBox>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <tuple>

using namespace Qt::StringLiterals;

namespace gui {
namespace {

// What fonts-ipafont-gothic, fonts-motoya-l-maruberi and fonts-noto-cjk install for Japanese.
const char* const kFamilies[] = {
    "IPAPGothic",        "IPAGothic", "MotoyaLMaru", "Noto Sans CJK JP", "Noto Sans Mono CJK JP",
    "Noto Serif CJK JP",
};
constexpr qreal kDesignPointSize = 9;
constexpr qreal kLargePointSize = 15;

using FontCase = std::tuple<const char*, qreal>;

std::string caseName(const testing::TestParamInfo<FontCase>& info) {
    std::string name = std::get<0>(info.param);
    std::erase(name, ' ');
    return name + "_" + std::to_string(int(std::get<1>(info.param))) + "pt";
}

// The text's width as the control draws it: the mnemonic's ampersand is not shown.
int textWidth(const QWidget& control, const QString& text) {
    return int(std::ceil(QFontMetricsF(control.font()).size(Qt::TextShowMnemonic, text).width()));
}

int lineHeight(const QWidget& control) {
    return QFontMetrics(control.font()).height();
}

void expectInsideParent(const QWidget& control) {
    EXPECT_TRUE(QRect(QPoint(), control.parentWidget()->size()).contains(control.geometry()))
        << control.objectName().toStdString() << " " << testing::PrintToString(control.geometry())
        << " in " << testing::PrintToString(control.parentWidget()->size());
}

void expectWhole(const QCheckBox& box) {
    SCOPED_TRACE(box.objectName().toStdString());
    const QStyle* style = box.style();
    const int indicator = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &box) +
                          style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, &box);
    EXPECT_LE(indicator + textWidth(box, box.text()), box.width());
    EXPECT_LE(
        std::max(style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, &box), lineHeight(box)),
        box.height());
    expectInsideParent(box);
}

void expectWhole(const QPushButton& button) {
    SCOPED_TRACE(button.objectName().toStdString());
    // The caption stays clear of the focus frame drawn inside the button's edge.
    const int margins = 2 * (FlatButtonStyle::FocusInset + 1);
    EXPECT_LE(textWidth(button, button.text()) + margins, button.width());
    EXPECT_LE(lineHeight(button) + margins, button.height());
    expectInsideParent(button);
}

void expectWhole(const QLabel& label) {
    SCOPED_TRACE(label.objectName().toStdString() + " " + label.text().toStdString());
    EXPECT_LE(textWidth(label, label.text()), label.width());
    EXPECT_LE(lineHeight(label), label.height());
}

// The window's client area is fixed, never smaller than the design.
void expectFixedAndAtLeast(const QWidget& window, QSize design) {
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(window.size(), window.minimumSize());
    EXPECT_GE(window.width(), design.width());
    EXPECT_GE(window.height(), design.height());
}

// The scale factor this run was started with is the one the windows are drawn at.
void expectScaleFactorApplied(const QWidget& window) {
    EXPECT_DOUBLE_EQ(window.devicePixelRatioF(),
                     qEnvironmentVariable("QT_SCALE_FACTOR", u"1"_s).toDouble());
}

class NoHost : public NoticeWindowHost {
public:
    bool busy() const override { return false; }
    void setBusy(bool) override {}
    bool mainReady() const override { return false; }
    void showMainWindow() override {}
    void writeNoticeLog(const QString&) override {}
    void windowUnloaded(QWidget*) override {}
};

class Captions : public testing::TestWithParam<FontCase> {
protected:
    void SetUp() override {
        saved_ = QApplication::font();
        ASSERT_TRUE(fontInstalled(family())) << family().toStdString();
    }
    void TearDown() override { QApplication::setFont(saved_); }

    QString family() const { return QString::fromLatin1(std::get<0>(GetParam())); }
    qreal pointSize() const { return std::get<1>(GetParam()); }
    // The main window and the notice window follow the desktop's font: it is this case's font.
    void useAsDesktopFont() const {
        QFont font(family());
        font.setPointSizeF(pointSize());
        QApplication::setFont(font);
    }

private:
    QFont saved_;
};

TEST_P(Captions, MainWindowShowsEveryCaptionWholeInTheDesignsOrder) {
    useAsDesktopFont();
    FrmMain w;
    w.show();
    expectScaleFactorApplied(w);
    expectFixedAndAtLeast(w, {FrmMain::ClientWidth, FrmMain::ClientHeight});

    for (const QCheckBox* box : {w.Check1, w.Check2, w.Check3, w.Check4, w.Check5})
        expectWhole(*box);
    for (const QPushButton* button : {w.Command1, w.Command3, w.Command4}) expectWhole(*button);
    for (const QString& text : {u""_s, u"1234567890"_s, u"18446744073709551615行"_s}) {
        w.L1->setText(text);
        QCoreApplication::sendPostedEvents();
        expectWhole(*w.L1);
        EXPECT_LT(w.L1->geometry().right(), w.Command1->x());
    }
    expectInsideParent(*w.L1);

    // The frame's title, above the progress bar; the bar inside the frame.
    QStyleOptionGroupBox option;
    option.initFrom(w.Frame1);
    option.text = w.Frame1->title();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    const QRect title = w.Frame1->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                          QStyle::SC_GroupBoxLabel, w.Frame1);
    EXPECT_LE(title.x() + textWidth(*w.Frame1, w.Frame1->title()), w.Frame1->width());
    EXPECT_LE(lineHeight(*w.Frame1), w.P1->y());
    EXPECT_LT(title.bottom(), w.P1->y());
    expectInsideParent(*w.Frame1);
    expectInsideParent(*w.P1);

    // The design's order: the frame across the top, the option above the status label on the
    // left, the three buttons in one row on the right, each overlapping the next by a pixel.
    EXPECT_EQ(w.Check1->x(), w.Frame1->x());
    EXPECT_EQ(w.L1->x(), w.Frame1->x());
    EXPECT_LT(w.Frame1->geometry().bottom(), w.Check1->y());
    EXPECT_LT(w.Check1->geometry().bottom(), w.L1->y());
    EXPECT_LT(w.Check1->geometry().right(), w.Command1->x());
    EXPECT_EQ(w.Command1->y(), w.Check1->y());
    for (const QPushButton* next : {w.Command3, w.Command4}) {
        EXPECT_EQ(next->y(), w.Command1->y());
        EXPECT_EQ(next->height(), w.Command1->height());
    }
    EXPECT_EQ(w.Command3->x(), w.Command1->geometry().right());
    EXPECT_EQ(w.Command4->x(), w.Command3->geometry().right());
    // The frame spans the window with the design's margins, the buttons end near its edge.
    EXPECT_EQ(w.width() - (w.Frame1->x() + w.Frame1->width()), 15);
    EXPECT_EQ(w.P1->width(), w.Frame1->width() - 16);

    // The four options in two rows of two below the buttons and the status label: the left
    // column at the frame's left, the right one at the window's middle and within the frame's
    // right edge; the window ends the design's margin below them.
    const int designedEnd = std::max(w.Command1->geometry().bottom(), w.L1->geometry().bottom());
    EXPECT_EQ(w.Check2->y(), designedEnd + 8);
    EXPECT_EQ(w.Check3->y(), w.Check2->y());
    EXPECT_EQ(w.Check4->y(),
              std::max(w.Check2->geometry().bottom(), w.Check3->geometry().bottom()) + 8);
    EXPECT_EQ(w.Check5->y(), w.Check4->y());
    for (const QCheckBox* left : {w.Check2, w.Check4}) EXPECT_EQ(left->x(), w.Frame1->x());
    for (const QCheckBox* right : {w.Check3, w.Check5}) {
        EXPECT_EQ(right->x(), w.width() / 2);
        EXPECT_LE(right->geometry().right(), w.Frame1->geometry().right());
    }
    // The left column ends at least as far before the middle as the design has it.
    for (const QCheckBox* left : {w.Check2, w.Check4})
        EXPECT_GE(w.width() / 2 - (left->x() + left->width()), 8);
    EXPECT_EQ(
        w.height() - 1 - std::max(w.Check4->geometry().bottom(), w.Check5->geometry().bottom()),
        14);
}

TEST_P(Captions, NoticeWindowShowsEveryCaptionWholeInTheDesignsOrder) {
    useAsDesktopFont();
    NoHost host;
    publisher::NoticeState state;
    FrmInfo w(host, state);
    w.show();
    expectScaleFactorApplied(w);
    expectFixedAndAtLeast(w, {FrmInfo::ClientWidth, FrmInfo::ClientHeight});

    expectWhole(*w.check1());
    expectWhole(*w.command1());
    expectInsideParent(*w.text1());

    // The text box above, the check box below it on the left, the close button on the right
    // under the text box's right edge, both on one line.
    EXPECT_EQ(w.check1()->x(), w.text1()->x());
    EXPECT_EQ(w.command1()->geometry().right(), w.text1()->geometry().right());
    EXPECT_LT(w.text1()->geometry().bottom(), w.command1()->y());
    EXPECT_LT(w.text1()->geometry().bottom(), w.check1()->y());
    EXPECT_LT(w.check1()->geometry().right(), w.command1()->x());
    EXPECT_LE(std::abs(w.check1()->geometry().center().y() - w.command1()->geometry().center().y()),
              1);
}

TEST_P(Captions, SplashShowsTheTitleAndEveryStatusWhole) {
    // The splash sets its own fonts: this case's face, at the design's sizes scaled as the case's
    // point size is to the design's 9 points.
    FrmLogo w;
    const qreal scale = pointSize() / kDesignPointSize;
    QFont title(family());
    title.setPointSizeF(26.25 * scale);
    title.setBold(true);
    w.Label1->setFont(title);
    QFont status(family());
    status.setPointSizeF(11.25 * scale);
    w.Label2->setFont(status);
    w.show();
    expectScaleFactorApplied(w);
    expectFixedAndAtLeast(w, {FrmLogo::ClientWidth, FrmLogo::ClientHeight});

    expectWhole(*w.Label1);
    expectInsideParent(*w.Label1);
    for (const QString& text : {run::messages::StatusConnecting, run::messages::StatusFetching,
                                run::messages::StatusCheckingNotice}) {
        w.setStatusText(text);
        QCoreApplication::sendPostedEvents();
        expectWhole(*w.Label2);
        expectInsideParent(*w.Label2);
    }

    // The title centred above the status line, the stripes along both edges and past the right.
    EXPECT_EQ(w.Label1->x(), w.width() - 1 - w.Label1->geometry().right());
    EXPECT_LT(w.Label1->geometry().bottom(), w.Label2->y());
    EXPECT_EQ(w.Label2->width(), w.width());
    const int tops[4] = {0, w.height() - 8, 8, w.height() - 16};
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(w.Shape1[index]->y(), tops[index]);
        EXPECT_GT(w.Shape1[index]->width(), w.width());
    }
    EXPECT_LT(w.Shape1[2]->geometry().bottom(), w.Label1->y());
    EXPECT_GT(w.Shape1[3]->y(), w.Label2->geometry().bottom());
}

INSTANTIATE_TEST_SUITE_P(JapaneseFonts, Captions,
                         testing::Combine(testing::ValuesIn(kFamilies),
                                          testing::Values(kDesignPointSize, kLargePointSize)),
                         caseName);

}  // namespace
}  // namespace gui
