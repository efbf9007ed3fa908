#pragma once

#include "theme/ovrel_theme.h"

#include <QFrame>
#include <QRectF>

class QPainter;

namespace ovrel {

// How a rounded box is painted, in the colours of the theme in force when it is painted: a fill and a
// border, each a role of the colour scheme at an opacity (no role: none), and the corner radius.
// A box with a border is drawn `borderInset` in (half a pixel: a 1-px line falls on whole pixels).
struct BoxStyle
{
    QColor OvrelColorScheme::*fill = nullptr;
    double fillOpacity = 1.0;
    QColor OvrelColorScheme::*border = nullptr;
    double borderOpacity = 1.0;
    qreal radius = 8;
    qreal borderWidth = 1;
    qreal borderInset = 0.5;
};

// Paints `style` into `rect` (antialiased); for a widget that is a box and something more.
void paintBox(QPainter &painter, const QRectF &rect, const BoxStyle &style);
// The same in colours already worked out (an invalid colour: none), for a box whose colours are not
// a role at an opacity; `shape` gives the radius and the border's width and inset, not the colours.
void paintBox(QPainter &painter, const QRectF &rect, const QColor &fill, const QColor &border,
              const BoxStyle &shape);

// A rounded box drawn from the current theme: an outlined section, a block tinted in the primary
// or the error colour, or any other `BoxStyle`.
class BoxFrame : public QFrame
{
    Q_OBJECT

public:
    enum class Look
    {
        outlined,
        primaryTint,
        errorTint
    };
    static BoxStyle styleOf(Look look);

    explicit BoxFrame(Look look, QWidget *parent = nullptr);
    explicit BoxFrame(const BoxStyle &style, QWidget *parent = nullptr);
    const BoxStyle &boxStyle() const { return m_style; }
    void setBoxStyle(const BoxStyle &style);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    BoxStyle m_style;
};

} // namespace ovrel
