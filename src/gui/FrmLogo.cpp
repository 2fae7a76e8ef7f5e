#include "gui/FrmLogo.h"

#include "gui/AppResources.h"
#include "gui/DesignLayout.h"
#include "gui/Forms.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPalette>
#include <QResizeEvent>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace gui {

namespace {

struct StripePlace {
    int index;
    int offset;  // of its top from the window's top edge, or for the lower band from the bottom
    bool fromBottom;
    const QColor& colour;
};

// In the order they are laid on top of each other: where two stripes overlap by a pixel row,
// the later one covers it.
const StripePlace kStripes[] = {
    {0, 0, false, FrmLogo::DarkStripeColour},
    {2, 8, false, FrmLogo::LightStripeColour},
    {3, FrmLogo::ClientHeight - 128, true, FrmLogo::LightStripeColour},
    {1, FrmLogo::ClientHeight - 136, true, FrmLogo::DarkStripeColour},
};

// The designed places of the title and the status line.
constexpr QRect kLabel1{8, 40, 473, 41};
constexpr QRect kLabel2{0, 88, 489, 25};

QFont fontOf(const QStringList& families, qreal pointSize, bool bold) {
    QFont font;
    const QString family = FrmLogo::firstInstalledFamily(families);
    if (!family.isEmpty()) font.setFamilies({family});
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QPalette labelPalette(QPalette palette, const QColor& text) {
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::WindowText, text);
    return palette;
}

}  // namespace

FrmLogo::FrmLogo(QWidget* parent)
    // A splash window is what the window managers keep out of the task bar and leave without
    // decoration; frameless makes sure of the latter, the stays-on-top hint keeps it in front.
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(u"frmLogo"_s);
    // Its unloading never ends the program, even while no other window is on the screen.
    setAttribute(Qt::WA_QuitOnClose, false);

    QPalette windowPalette = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        windowPalette.setColor(group, QPalette::Window, BackgroundColour);
    setPalette(windowPalette);
    setAutoFillBackground(true);

    for (const StripePlace& place : kStripes) {
        auto* stripe = new QWidget(this);
        stripe->setObjectName(u"Shape1"_s);
        stripe->setProperty("index", place.index);
        QPalette fill = stripe->palette();
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            fill.setColor(group, QPalette::Window, place.colour);
        stripe->setPalette(fill);
        stripe->setAutoFillBackground(true);
        Shape1[place.index] = stripe;
    }

    Label1 = new QLabel(TitleText, this);
    Label1->setObjectName(u"Label1"_s);
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label1->setTextFormat(Qt::PlainText);
    Label1->setFont(titleFont());
    Label1->setPalette(labelPalette(windowPalette, TitleColour));

    Label2 = new QLabel(this);
    Label2->setObjectName(u"Label2"_s);
    Label2->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label2->setTextFormat(Qt::PlainText);
    Label2->setFont(statusFont());
    Label2->setPalette(labelPalette(windowPalette, StatusColour));

    // The design's places, grown where the title or the status needs more room; fixed from now
    // on.
    new DesignLayout(this, [this] { return arrange(); });
    layout()->activate();
}

Placement FrmLogo::arrange() const {
    const QSize title = kLabel1.size().expandedTo(captionNeeds(*Label1));
    const QSize status = kLabel2.size().expandedTo(captionNeeds(*Label2));
    // The title centred with the design's margins, the status line across the window below it,
    // the lower band along the bottom edge.
    const int width = std::max({ClientWidth, title.width() + 2 * kLabel1.x(), status.width()});
    const int below = title.height() - kLabel1.height();
    const int height = ClientHeight + below + status.height() - kLabel2.height();
    Placement placement{
        {width, height},
        {{Label1, {kLabel1.topLeft(), QSize(width - 2 * kLabel1.x(), title.height())}},
         {Label2, {QPoint(0, kLabel2.y() + below), QSize(width, status.height())}}}};
    for (const StripePlace& place : kStripes) {
        const int top = place.fromBottom ? height - place.offset : place.offset;
        placement.places.push_back(
            {Shape1[place.index], {0, top, width + StripeWidth - ClientWidth, StripeHeight}});
    }
    return placement;
}

void FrmLogo::setStatusText(const QString& text) {
    Label2->setText(text);
}

QString FrmLogo::statusText() const {
    return Label2->text();
}

QStringList FrmLogo::titleFamilies() {
    return {u"AR丸ゴシック体E"_s, u"MotoyaLMaru"_s, u"Noto Sans CJK JP"_s, u"IPAGothic"_s};
}

QStringList FrmLogo::statusFamilies() {
    return {u"ＭＳ Ｐゴシック"_s, u"IPAPGothic"_s, u"Noto Sans CJK JP"_s, u"IPAGothic"_s};
}

QFont FrmLogo::titleFont() {
    return fontOf(titleFamilies(), 26.25, true);
}

QFont FrmLogo::statusFont() {
    return fontOf(statusFamilies(), 11.25, false);
}

QString FrmLogo::firstInstalledFamily(const QStringList& preferred) {
    // Asked one by one: a face that is missing would otherwise be replaced by whatever the font
    // configuration offers, often one without Japanese.
    for (const QString& family : preferred) {
        if (fontInstalled(family)) return family;
    }
    for (const QString& family : QFontDatabase::families(QFontDatabase::Japanese)) {
        if (!QFontDatabase::isPrivateFamily(family)) return family;
    }
    return {};
}

void FrmLogo::showEvent(QShowEvent* event) {
    centreOnScreen(*this);
    QWidget::showEvent(event);
}

void FrmLogo::resizeEvent(QResizeEvent* event) {
    // A longer status line may widen the splash while it is up: it stays centred.
    if (isVisible()) centreOnScreen(*this);
    QWidget::resizeEvent(event);
}

}  // namespace gui
