#include "widgets/switch_button.h"

#include "theme/theme_controller.h"

#include <QPainter>
#include <QPainterPath>

namespace ovrel {

Switch::Switch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void Switch::paintEvent(QPaintEvent *)
{
    const OvrelColorScheme &c = currentTheme().colors();
    const bool on = isChecked();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.38);

    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(track, track.height() / 2, track.height() / 2);
    painter.fillPath(path, on ? c.primary : c.surfaceContainer);
    if (!on)
        painter.strokePath(path, QPen(c.outline, 2));
    if (hasFocus()) {
        QPainterPath halo;
        halo.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.strokePath(halo, QPen(currentTheme().focusColor(), 2));
    }

    const qreal diameter = on ? 24 : 16;
    const qreal centreX = on ? track.right() - 4 - 12 : track.left() + 4 + 12;
    const QPointF centre(centreX, track.center().y());
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? c.onPrimary : c.mutedText);
    painter.drawEllipse(centre, diameter / 2, diameter / 2);
}

} // namespace ovrel

#include "moc_switch_button.cpp"
