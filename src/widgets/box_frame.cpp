#include "widgets/box_frame.h"

#include "theme/theme_controller.h"

#include <QPainter>
#include <QPainterPath>

namespace ovrel {

BoxFrame::BoxFrame(Look look, QWidget *parent) : QFrame(parent), m_look(look) {}

void BoxFrame::paintEvent(QPaintEvent *)
{
    const OvrelColorScheme &colors = currentTheme().colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    switch (m_look) {
    case Look::outlined:
        painter.fillPath(path, colors.surface);
        painter.strokePath(path, QPen(colors.outlineVariant, 1));
        break;
    case Look::primaryTint:
        painter.fillPath(path, withOpacity(colors.primary, 0.10));
        painter.strokePath(path, QPen(withOpacity(colors.primary, 0.28), 1));
        break;
    case Look::errorTint:
        painter.fillPath(path, withOpacity(colors.error, 0.10));
        painter.strokePath(path, QPen(withOpacity(colors.error, 0.40), 1));
        break;
    }
}

} // namespace ovrel

#include "moc_box_frame.cpp"
