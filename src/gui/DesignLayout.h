#pragma once

#include <QLayout>
#include <QRect>
#include <QSize>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace gui {

// Where a window puts its controls (each relative to its parent) and how large its client area is.
struct Placement {
    QSize window;
    std::vector<std::pair<QWidget*, QRect>> places;
};

// Lays a window out at its designed places and sizes (pixels at 96 dpi), each control grown to
// what its caption needs in the control's own font and the window grown with them, so that no
// caption is ever cut, whatever the font, its size or the scaling. The window's `arrange` says
// how one control's growth moves the others; it is asked again whenever a control's font, text
// or style changes and before every showing. The window keeps a fixed size.
class DesignLayout final : public QLayout {
public:
    using Arrange = std::function<Placement()>;

    DesignLayout(QWidget* window, Arrange arrange);

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    QSize maximumSize() const override;
    void setGeometry(const QRect& rect) override;
    void invalidate() override;

    // The controls are placed by `arrange`, not held as items.
    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int) const override { return nullptr; }
    QLayoutItem* takeAt(int) override { return nullptr; }
    int count() const override { return 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const Placement& placement() const;

    Arrange arrange_;
    mutable std::optional<Placement> placement_;
};

// What a control needs to show its whole caption in its own font: the text as drawn (the
// mnemonic's ampersand hidden) with the indicator, spacing and margins the control draws around
// it. A label needs the height of one line even while it is empty.
QSize captionNeeds(const QCheckBox& box);
QSize captionNeeds(const QPushButton& button);
QSize captionNeeds(const QLabel& label);
// The group box's title: the frame's width with the title's margin on both sides, and the
// height of its line.
QSize captionNeeds(const QGroupBox& frame);

}  // namespace gui
