#include "widgets/box_frame.h"

#include "theme/theme_controller.h"

#include <QPainter>
#include <QPainterPath>

namespace ovrel {

void paintBox(QPainter &painter, const QRectF &rect, const BoxStyle &style)
{
    const OvrelColorScheme &colors = currentTheme().colors();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(style.border ? rect.adjusted(0.5, 0.5, -0.5, -0.5) : rect, style.radius,
                        style.radius);
    if (style.fill)
        painter.fillPath(path, withOpacity(colors.*style.fill, style.fillOpacity));
    if (style.border)
        painter.strokePath(path, QPen(withOpacity(colors.*style.border, style.borderOpacity), 1));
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
