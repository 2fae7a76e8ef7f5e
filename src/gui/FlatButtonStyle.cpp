#include "gui/FlatButtonStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPen>
#include <QStyleOptionButton>

namespace gui {

namespace {

// The two edge colours, taken from the face itself so that the edge shows on any face and in
// any desktop theme.
QColor shadowOf(const QColor& face) {
    return face.darker(300);
}
QColor darkOf(const QColor& face) {
    return face.darker(150);
}

// A one-pixel line from `from` to `to`, both included.
void line(QPainter& p, const QColor& colour, QPoint from, QPoint to) {
    p.setPen(QPen(colour, 0));
    p.drawLine(from, to);
}

void drawEdge(QPainter& p, const QRect& r, const QColor& face, bool pressed) {
    const QColor shadow = shadowOf(face);
    const QColor dark = darkOf(face);
    if (pressed) {
        // A pressed button: a dark outline all round, the face sunk behind it.
        p.setPen(QPen(shadow, 0));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.setPen(QPen(dark, 0));
        p.drawRect(r.adjusted(1, 1, -2, -2));
        return;
    }
    // A raised button: lit from the top left.
    const QColor light = face.lighter(120);
    line(p, Qt::white, r.topLeft(), r.topRight() - QPoint(1, 0));
    line(p, Qt::white, r.topLeft(), r.bottomLeft() - QPoint(0, 1));
    line(p, shadow, r.bottomLeft(), r.bottomRight());
    line(p, shadow, r.topRight(), r.bottomRight());
    line(p, light, r.topLeft() + QPoint(1, 1), r.topRight() + QPoint(-2, 1));
    line(p, light, r.topLeft() + QPoint(1, 1), r.bottomLeft() + QPoint(1, -2));
    line(p, dark, r.bottomLeft() + QPoint(1, -1), r.bottomRight() + QPoint(-1, -1));
    line(p, dark, r.topRight() + QPoint(-1, 1), r.bottomRight() + QPoint(-1, -1));
}

void drawFocusFrame(QPainter& p, const QRect& r, const QColor& colour) {
    QPen pen(colour, 0);
    pen.setDashPattern({1.0, 1.0});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(FlatButtonStyle::FocusInset, FlatButtonStyle::FocusInset,
                          -FlatButtonStyle::FocusInset - 1, -FlatButtonStyle::FocusInset - 1));
}

}  // namespace

void FlatButtonStyle::drawControl(ControlElement element, const QStyleOption* option,
                                  QPainter* painter, const QWidget* widget) const {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_PushButton || !button) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const bool pressed = button->state & (State_Sunken | State_On);
    // The option's palette is already in the button's colour group (enabled or disabled).
    const QColor face = button->palette.color(QPalette::Button);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->fillRect(button->rect, face);
    drawEdge(*painter, button->rect, face, pressed);
    painter->restore();

    // The caption as the application's style draws it, centred on the whole button (a long
    // caption may use every pixel of the width), moved one pixel down and right while pressed.
    // Styles differ in whether they shift a pressed caption themselves, so the label is always
    // drawn as unpressed and shifted here.
    QStyleOptionButton label = *button;
    label.state &= ~(State_Sunken | State_On);
    label.rect = button->rect;
    if (pressed) label.rect.translate(PressedShift, PressedShift);
    proxy()->drawControl(CE_PushButtonLabel, &label, painter, widget);

    if (button->state & State_HasFocus) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        drawFocusFrame(*painter, button->rect, button->palette.color(QPalette::ButtonText));
        painter->restore();
    }
}

int FlatButtonStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                               QStyleHintReturn* returnData) const {
#ifdef Q_OS_WIN
    // Windows hides the underline until Alt is pressed, unless the user asked to see it always.
    // The application's style asks the system and watches the Alt key for every window; the copy
    // of it that this proxy draws with does not watch, and would never underline after Alt.
    if (hint == SH_UnderlineShortcut && QApplication::style() != this)
        return QApplication::style()->styleHint(hint, option, widget, returnData);
#endif
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

}  // namespace gui
