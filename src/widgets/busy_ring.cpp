#include "widgets/busy_ring.h"

#include "widgets/progress_ring.h"

#include <QAbstractButton>
#include <QEvent>

namespace ovrel {

BusyRing::BusyRing(QAbstractButton *button, int diameter, QPalette::ColorRole role)
    : QObject(button), m_button(button)
{
    m_ring = new ProgressRing(diameter, 2, button);
    m_ring->setColorRole(role);
    m_ring->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_ring->hide();
    button->installEventFilter(this);
}

QPoint BusyRing::position(QSize button, QSize ring, int glyphWidth, int labelWidth)
{
    const int y = (button.height() - ring.height()) / 2;
    if (labelWidth <= 0)
        return QPoint((button.width() - ring.width()) / 2, y);
    const int group = glyphWidth + glyphGap + labelWidth;
    return QPoint(qMax(0, (button.width() - group) / 2 + (glyphWidth - ring.width()) / 2), y);
}

void BusyRing::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    m_ring->setVisible(busy);
    m_button->setEnabled(!busy);
    place();
}

void BusyRing::place()
{
    const QString label = m_button->text();
    const int labelWidth = label.isEmpty() ? 0 : m_button->fontMetrics().horizontalAdvance(label);
    m_ring->move(position(m_button->size(), m_ring->size(), m_button->iconSize().width(), labelWidth));
}

bool BusyRing::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_button && m_busy &&
        (event->type() == QEvent::Resize || event->type() == QEvent::FontChange))
        place();
    return QObject::eventFilter(watched, event);
}

} // namespace ovrel

#include "moc_busy_ring.cpp"
