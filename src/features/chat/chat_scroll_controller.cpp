#include "features/chat/chat_scroll_controller.h"

#include <QPropertyAnimation>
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
}

void ChatScrollController::detach()
{
    if (m_animation) {
        m_animation->stop();
        delete m_animation;
    }
    m_area = nullptr;
}

void ChatScrollController::animateToEnd(std::chrono::milliseconds duration, QEasingCurve curve)
{
    if (!m_area)
        return;
    if (m_animation) {
        m_animation->stop();
        delete m_animation;
    }
    QScrollBar *bar = m_area->verticalScrollBar();
    // Owned by the scroll bar, so it cannot outlive what it moves.
    auto *animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(static_cast<int>(duration.count()));
    animation->setEasingCurve(curve);
    animation->setStartValue(bar->value());
    animation->setEndValue(bar->maximum());
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace ovrel
