#pragma once

#include <QProxyStyle>

namespace gui {

// The main window's push buttons: a flat face in exactly the palette's Button colour (which
// PaintButtons sets), a raised edge that turns into a pressed one while the button is down, with
// the caption shifted by one pixel, and a dotted focus frame inside the edge whenever the button
// has the focus. Everything else is the application's style; on Windows that includes when the
// caption's mnemonic is underlined, which follows the system's setting and the Alt key there.
class FlatButtonStyle : public QProxyStyle {
    Q_OBJECT

public:
    // How far the focus frame stands inside the button's outline.
    static constexpr int FocusInset = 4;
    // How far the caption moves down and right while the button is pressed.
    static constexpr int PressedShift = 1;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

}  // namespace gui
