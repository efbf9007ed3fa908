#include "widgets/box_frame.h"

#include "theme/theme_controller.h"

#include <QPainter>
#include <QPainterPath>

namespace ovrel {

void paintBox(QPainter &painter, const QRectF &rect, const BoxStyle &style)
{
    const OvrelColorScheme &colors = currentTheme().colors();
    paintBox(painter, rect, style.fill ? withOpacity(colors.*style.fill, style.fillOpacity) : QColor(),
             style.border ? withOpacity(colors.*style.border, style.borderOpacity) : QColor(), style);
}

void paintBox(QPainter &painter, const QRectF &rect, const QColor &fill, const QColor &border,
              const BoxStyle &shape)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const qreal inset = border.isValid() ? shape.borderInset : 0;
    path.addRoundedRect(rect.adjusted(inset, inset, -inset, -inset), shape.radius, shape.radius);
    if (fill.isValid())
        painter.fillPath(path, fill);
    if (border.isValid())
        painter.strokePath(path, QPen(border, shape.borderWidth));
    painter.restore();
}

BoxStyle BoxFrame::styleOf(Look look)
{
    switch (look) {
    case Look::primaryTint:
        return {&OvrelColorScheme::primary, 0.10, &OvrelColorScheme::primary, 0.28};
    case Look::errorTint:
        return {&OvrelColorScheme::error, 0.10, &OvrelColorScheme::error, 0.40};
    case Look::outlined:
        break;
    }
    return {&OvrelColorScheme::surface, 1.0, &OvrelColorScheme::outlineVariant, 1.0};
}

BoxFrame::BoxFrame(Look look, QWidget *parent) : BoxFrame(styleOf(look), parent) {}

BoxFrame::BoxFrame(const BoxStyle &style, QWidget *parent) : QFrame(parent), m_style(style) {}

void BoxFrame::setBoxStyle(const BoxStyle &style)
{
    m_style = style;
    update();
}

void BoxFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintBox(painter, rect(), m_style);
}

} // namespace ovrel

#include "moc_box_frame.cpp"
