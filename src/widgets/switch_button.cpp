/*
 * Draws an on/off switch: a rounded track with a large knob at its right when checked, a smaller
 * one at its left when not. QAbstractButton keeps the state and handles clicks and keys; painting
 * reads the state, the focus and the theme.
 */
#include "widgets/switch_button.h"

#include "theme/theme_controller.h"
#include "widgets/box_frame.h"

#include <QPainter>

namespace ovrel {

Switch::Switch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab but not focused by a click, so clicking does not bring up the halo.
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

    // The pixel left on each side holds the outer half of the two-pixel outline.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    // The outline is centred on the track's edge, and the focus halo on the widget's.
    paintBox(painter, track,
             {on ? &OvrelColorScheme::primary : &OvrelColorScheme::surfaceContainer, 1.0,
              on ? nullptr : &OvrelColorScheme::outline, 1.0, track.height() / 2, 2, 0});
    if (hasFocus())
        paintBox(painter, rect(),
                 {.border = &OvrelColorScheme::primary,
                  .borderOpacity = currentTheme().shapes().focusOpacity,
                  .radius = height() / 2.0,
                  .borderWidth = 2,
                  .borderInset = 0});

    const qreal diameter = on ? 24 : 16;
    // The centre lies 16 from the track's end in both states, so the gap is 4 beside the 24 knob
    // and 8 beside the 16 one.
    const qreal centreX = on ? track.right() - 4 - 12 : track.left() + 4 + 12;
    const QPointF centre(centreX, track.center().y());
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? c.onPrimary : c.mutedText);
    painter.drawEllipse(centre, diameter / 2, diameter / 2);
}

} // namespace ovrel

#include "moc_switch_button.cpp"
