#pragma once

#include <QAbstractScrollArea>
#include <QEasingCurve>
#include <QObject>
#include <QPointer>
#include <QPropertyAnimation>
#include <chrono>

namespace ovrel {

// The position of the chat transcript: a scroll area once the transcript attaches one, nothing
// before that. Once asked to go to the end it follows the end, wherever content measured later
// moves it, until the user scrolls, drags or clicks in the transcript.
class ChatScrollController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int position READ position WRITE setPosition)

public:
    explicit ChatScrollController(QObject *parent = nullptr);
    ~ChatScrollController() override;

    void attach(QAbstractScrollArea *area);
    void detach();
    bool isAttached() const { return m_area != nullptr; }

    // Moves to the end over `duration` (at once when it is zero), replacing a running move, and
    // follows the end from then on.
    void animateToEnd(std::chrono::milliseconds duration, QEasingCurve curve = QEasingCurve::OutCubic);
    bool isFollowingEnd() const { return m_following; }
    // The one animation every move reuses; none before the first animated move.
    QPropertyAnimation *animation() const { return m_animation; }

    int position() const;
    void setPosition(int value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setFollowing(bool following);
    void updateKeepsEnd();
    void stopFollowing();
    void rangeChanged();
    void valueChanged(int value);
    // Moves to the end once the change under way is over (the list keeps the rows it shows in place
    // first); before the next paint, which Qt posts at a lower priority.
    void schedulePin();

    QPointer<QAbstractScrollArea> m_area;
    QPropertyAnimation *m_animation = nullptr;
    QList<QMetaObject::Connection> m_connections;
    bool m_following = false;
    bool m_moving = false;
    bool m_pinScheduled = false;
};

} // namespace ovrel
