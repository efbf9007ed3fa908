#include "widgets/divider.h"

#include "theme/theme_controller.h"

#include <QEvent>
#include <QPainter>

namespace ovrel {

Divider::Divider(Qt::Orientation orientation, Tone tone, QWidget *parent) : QWidget(parent), m_tone(tone)
{
    if (orientation == Qt::Vertical)
        setFixedWidth(1);
    else
        setFixedHeight(1);
}

void Divider::setIndent(int indent)
{
    m_indent = indent;
    update();
}

void Divider::paintEvent(QPaintEvent *)
{
    const OvrelColorScheme &c = currentTheme().colors();
    QPainter painter(this);
    painter.fillRect(rect().adjusted(m_indent, 0, 0, 0),
                     m_tone == Tone::outline ? c.outline : c.outlineVariant);
}

void Divider::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}

} // namespace ovrel
