#include "features/chat/chat_scroll_controller.h"

#include "widgets/markdown/selectable_list_view.h"

#include <QEvent>
#include <QScrollBar>

namespace ovrel {

ChatScrollController::ChatScrollController(QObject *parent) : QObject(parent) {}

ChatScrollController::~ChatScrollController()
{
    detach();
}

void ChatScrollController::attach(QAbstractScrollArea *area)
{
    detach();
    m_area = area;
    if (!area)
        return;
    QScrollBar *bar = area->verticalScrollBar();
    m_connections = {
        connect(bar, &QScrollBar::rangeChanged, this, &ChatScrollController::rangeChanged),
        connect(bar, &QScrollBar::valueChanged, this, &ChatScrollController::valueChanged),
        // Keys, the wheel and the bar itself: the user takes over.
        connect(bar, &QScrollBar::actionTriggered, this, &ChatScrollController::stopFollowing),
        connect(bar, &QScrollBar::sliderPressed, this, &ChatScrollController::stopFollowing),
    };
    area->viewport()->installEventFilter(this);
}

void ChatScrollController::detach()
{
    stopFollowing();
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    if (m_area)
        m_area->viewport()->removeEventFilter(this);
    m_area = nullptr;
}

void ChatScrollController::animateToEnd(std::chrono::milliseconds duration, QEasingCurve curve)
{
    if (!m_area)
        return;
    setFollowing(true);
    const int end = m_area->verticalScrollBar()->maximum();
    if (duration.count() <= 0) {
        if (m_animation)
            m_animation->stop();
        setPosition(end);
        return;
    }
    if (!m_animation) {
        m_animation = new QPropertyAnimation(this, "position", this);
        connect(m_animation, &QAbstractAnimation::stateChanged, this, &ChatScrollController::updateKeepsEnd);
    }
    m_animation->stop();
    // A long way (a conversation just opened at its top) is jumped, not scrolled through: every row
    // passed on the way would be built and measured. The last stretch is still animated.
    const int stretch = 2 * m_area->viewport()->height();
    if (end - position() > stretch)
        setPosition(end - stretch);
    m_animation->setDuration(static_cast<int>(duration.count()));
    m_animation->setEasingCurve(curve);
    m_animation->setStartValue(position());
    m_animation->setEndValue(end);
    m_animation->start();
}

int ChatScrollController::position() const
{
    return m_area ? m_area->verticalScrollBar()->value() : 0;
}

void ChatScrollController::setPosition(int value)
{
    if (!m_area)
        return;
    m_moving = true;
    m_area->verticalScrollBar()->setValue(value);
    m_moving = false;
}

bool ChatScrollController::eventFilter(QObject *watched, QEvent *event)
{
    if (m_area && watched == m_area->viewport() &&
        (event->type() == QEvent::Wheel || event->type() == QEvent::MouseButtonPress))
        stopFollowing();
    return QObject::eventFilter(watched, event);
}

void ChatScrollController::setFollowing(bool following)
{
    m_following = following;
    updateKeepsEnd();
}

void ChatScrollController::updateKeepsEnd()
{
    // Between moves, a transcript that keeps its end itself moves its rows up before a grown row is
    // painted, not after it was painted where it stood. A running move goes its own way.
    if (auto *list = qobject_cast<SelectableListView *>(m_area.data()))
        list->setKeepsEnd(m_following &&
                          !(m_animation && m_animation->state() == QAbstractAnimation::Running));
}

void ChatScrollController::stopFollowing()
{
    setFollowing(false);
    if (m_animation)
        m_animation->stop();
}

void ChatScrollController::rangeChanged()
{
    if (!m_following || !m_area)
        return;
    // Rows measured on the way move the end: the running move goes to where the end is now.
    if (m_animation && m_animation->state() == QAbstractAnimation::Running)
        m_animation->setEndValue(m_area->verticalScrollBar()->maximum());
    else
        schedulePin();
}

void ChatScrollController::valueChanged(int value)
{
    if (m_moving || !m_following || !m_area)
        return;
    if (m_animation && m_animation->state() == QAbstractAnimation::Running)
        return;
    // The list keeping its top row in place while a row grew, or a shorter list clamping it.
    if (value != m_area->verticalScrollBar()->maximum())
        schedulePin();
}

void ChatScrollController::schedulePin()
{
    if (m_pinScheduled)
        return;
    m_pinScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_pinScheduled = false;
            if (!m_following || !m_area ||
                (m_animation && m_animation->state() == QAbstractAnimation::Running))
                return;
            setPosition(m_area->verticalScrollBar()->maximum());
        },
        Qt::QueuedConnection);
}

} // namespace ovrel

#include "moc_chat_scroll_controller.cpp"
