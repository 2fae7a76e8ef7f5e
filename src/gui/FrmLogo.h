#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>

class QLabel;
class QResizeEvent;
class QShowEvent;

namespace gui {

struct Placement;

using namespace Qt::StringLiterals;

// The splash window shown while the program starts: the program's name between two double
// bands of stripes, and a status line that the start-up fills in. Frameless, kept out of the
// task bar, centred and always on top. Its objectName is "frmLogo"; the controls carry their
// design names.
class FrmLogo : public QWidget {
    Q_OBJECT

public:
    // The designed client area; the splash grows past it only where its text needs more room.
    static constexpr int ClientWidth = 489;
    static constexpr int ClientHeight = 144;
    // Every stripe is wider than the window and the lowest reaches below it: both are cut off.
    static constexpr int StripeWidth = 497;
    static constexpr int StripeHeight = 9;

    static inline const QColor BackgroundColour{0x00, 0x00, 0x40};
    static inline const QColor DarkStripeColour{0x80, 0x80, 0xFF};
    static inline const QColor LightStripeColour{0xC0, 0xC0, 0xFF};
    static inline const QColor TitleColour{0x80, 0xFF, 0x80};
    static inline const QColor StatusColour{0xFF, 0xFF, 0xC0};

    static inline const QString TitleText = u"ラピコットメルヴァーン"_s;

    explicit FrmLogo(QWidget* parent = nullptr);

    // The stripes by their index: 0 and 1 the darker outer ones, 2 and 3 the lighter inner ones.
    std::array<QWidget*, 4> Shape1{};
    QLabel* Label1;  // the program's name
    QLabel* Label2;  // the status line, empty at first

    void setStatusText(const QString& text);
    QString statusText() const;

    // The fonts of the two labels: the designed face when it is installed, else the nearest
    // installed one (a rounded gothic for the title, a proportional gothic for the status line),
    // else any font that has Japanese.
    static QFont titleFont();
    static QFont statusFont();
    static QStringList titleFamilies();
    static QStringList statusFamilies();
    // The first of `preferred` that is installed, else the first installed family that has
    // Japanese, else an empty string.
    static QString firstInstalledFamily(const QStringList& preferred);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Placement arrange() const;
};

}  // namespace gui
