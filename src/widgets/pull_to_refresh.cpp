/*
 * Turns wheel, drag and F5 input on a scroll area into calls of one callback. The event filter
 * adds up upward wheel travel in m_pulled, or measures a drag from its press point, and calls
 * trigger() once a threshold is met. Wheel and mouse events are passed on afterwards, so the area
 * still scrolls; an F5 press that refreshes is consumed.
 */
#include "widgets/pull_to_refresh.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QWheelEvent>

namespace ovrel {

PullToRefresh::PullToRefresh(QScrollArea *area, std::function<void()> refresh)
    : QObject(area), m_area(area), m_refresh(std::move(refresh))
{
    m_viewport = area->viewport();
    // Wheel and mouse events arrive at the viewport, key presses at the area itself, so both are
    // watched.
    m_viewport->installEventFilter(this);
    area->installEventFilter(this);
    m_shortcut = new QShortcut(QKeySequence(Qt::Key_F5), area);
    m_shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(m_shortcut, &QShortcut::activated, this, [this] {
        if (m_enabled)
            trigger();
    });
}

bool PullToRefresh::atTop() const
{
    const QScrollBar *bar = m_area->verticalScrollBar();
    return bar->value() <= bar->minimum();
}

void PullToRefresh::trigger()
{
    // Cleared first, so the next refresh needs the full distance again: after two notches (240) a
    // third starts from 0.
    m_pulled = 0;
    if (m_refresh)
        m_refresh();
}

bool PullToRefresh::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_enabled)
        return QObject::eventFilter(watched, event);
    // F5 that no shortcut took (one arrives as a key press when the window is not active).
    if (watched == m_area && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_F5 &&
        static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier) {
        trigger();
        return true;
    }
    // Compared by pointer: the area may be part-way through its destruction here.
    if (watched != m_viewport)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Wheel: {
        auto *wheel = static_cast<QWheelEvent *>(event);
        if (wheel->phase() == Qt::ScrollBegin || wheel->phase() == Qt::ScrollEnd)
            m_pulled = 0;
        // A touch pad gives pixels, a wheel gives angles; either counts while the area is at its top.
        const int up = !wheel->pixelDelta().isNull() ? wheel->pixelDelta().y() : wheel->angleDelta().y();
        // A downward, sideways or below-the-top scroll drops the sum, so notches of +120, -120,
        // +120 leave 120 and no refresh.
        if (up <= 0 || !atTop()) {
            m_pulled = 0;
            break;
        }
        m_pulled += up;
        const int threshold = wheel->pixelDelta().isNull() ? wheelThreshold : dragThreshold;
        if (m_pulled >= threshold)
            trigger();
        break;
    }
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Judged at the press alone: a drag that starts lower down and reaches the top later does
        // not count.
        m_dragging = mouse->button() == Qt::LeftButton && atTop();
        m_dragTriggered = false;
        m_dragStart = mouse->position().toPoint();
        break;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // One refresh per press, however far the drag goes on: pressed at y 10, it runs at y 90.
        if (m_dragging && !m_dragTriggered && (mouse->buttons() & Qt::LeftButton) &&
            mouse->position().toPoint().y() - m_dragStart.y() >= dragThreshold) {
            m_dragTriggered = true;
            trigger();
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        m_dragging = false;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ovrel

#include "moc_pull_to_refresh.cpp"
