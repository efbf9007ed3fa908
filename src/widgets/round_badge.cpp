/*
 * Paints a glyph centred in a circle of fixed size, with an optional fill, as the Look given at
 * construction says. The theme is read at each paint, so a palette change needs no more than a
 * repaint.
 */
#include "widgets/round_badge.h"

#include "theme/theme_controller.h"
#include "widgets/glyph_icon.h"

#include <QEvent>
#include <QPainter>

namespace ovrel {

RoundBadge::RoundBadge(char32_t glyph, Look look, QWidget *parent)
    : QWidget(parent), m_glyph(glyph), m_look(look)
{
    setFixedSize(look.diameter, look.diameter);
}

void RoundBadge::paintEvent(QPaintEvent *)
{
    const OvrelColorScheme &colors = currentTheme().colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colors.outline, 1));
    if (m_look.fill && m_look.fillOpacity < 1.0)
        painter.setBrush(withOpacity(colors.*m_look.fill, m_look.fillOpacity));
    else if (m_look.fill)
        painter.setBrush(colors.*m_look.fill);
    else
        painter.setBrush(Qt::NoBrush);
    // Half a pixel in on each side keeps the one-pixel outline whole: at diameter 64 its centre
    // runs from 0.5 to 63.5.
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    painter.setPen(colors.*m_look.glyphColor);
    painter.setFont(iconFont(m_look.glyphSize));
    painter.drawText(rect(), Qt::AlignCenter, glyphText(m_glyph));
}

void RoundBadge::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}

} // namespace ovrel
