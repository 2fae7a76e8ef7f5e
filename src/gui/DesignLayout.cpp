#include "gui/DesignLayout.h"

#include "gui/FlatButtonStyle.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionGroupBox>

#include <algorithm>
#include <cmath>

namespace gui {

namespace {

// A push button's caption keeps clear of the focus frame drawn inside its edge.
constexpr int kButtonCaptionMargin = FlatButtonStyle::FocusInset + 2;

// The text as the control draws it, rounded up to whole pixels: a fractional advance still takes
// the pixel it reaches into, at any scale factor.
QSize textSize(const QWidget& control, const QString& text) {
    const QSizeF size = QFontMetricsF(control.font()).size(Qt::TextShowMnemonic, text);
    return {int(std::ceil(size.width())), control.fontMetrics().height()};
}

}  // namespace

DesignLayout::DesignLayout(QWidget* window, Arrange arrange)
    : QLayout(window), arrange_(std::move(arrange)) {
    setContentsMargins(0, 0, 0, 0);
    setSizeConstraint(QLayout::SetFixedSize);
    // A control's font or text may have changed while the window was hidden, when no change
    // reaches the layout.
    window->installEventFilter(this);
}

const Placement& DesignLayout::placement() const {
    if (!placement_) placement_ = arrange_();
    return *placement_;
}

QSize DesignLayout::sizeHint() const {
    return placement().window;
}

QSize DesignLayout::minimumSize() const {
    return sizeHint();
}

QSize DesignLayout::maximumSize() const {
    return sizeHint();
}

void DesignLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    for (const auto& [control, place] : placement().places) control->setGeometry(place);
}

void DesignLayout::invalidate() {
    placement_.reset();
    QLayout::invalidate();
}

void DesignLayout::addItem(QLayoutItem* item) {
    delete item;
}

bool DesignLayout::eventFilter(QObject* watched, QEvent* event) {
    // Sent before the window reaches the screen, so it is shown at its new size at once.
    if (watched == parent() && event->type() == QEvent::Show) {
        invalidate();
        activate();
    }
    return QLayout::eventFilter(watched, event);
}

QSize captionNeeds(const QCheckBox& box) {
    const QStyle* style = box.style();
    const QSize text = textSize(box, box.text());
    const int indicatorWidth = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &box);
    const int indicatorHeight = style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, &box);
    const int spacing = style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, &box);
    return {indicatorWidth + spacing + text.width(), std::max(indicatorHeight, text.height())};
}

QSize captionNeeds(const QPushButton& button) {
    return textSize(button, button.text()) +
           QSize(2 * kButtonCaptionMargin, 2 * kButtonCaptionMargin);
}

QSize captionNeeds(const QLabel& label) {
    const int margins = 2 * (label.margin() + label.frameWidth());
    return textSize(label, label.text()) + QSize(margins, margins);
}

QSize captionNeeds(const QGroupBox& frame) {
    QStyleOptionGroupBox option;
    option.initFrom(&frame);
    option.text = frame.title();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    const QRect label = frame.style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                      QStyle::SC_GroupBoxLabel, &frame);
    // As far again to the right of the title as the title stands from the left edge.
    const QSize text = textSize(frame, frame.title());
    return {2 * label.x() + text.width(), text.height()};
}

}  // namespace gui
