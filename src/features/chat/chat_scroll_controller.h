#pragma once

#include <QAbstractScrollArea>
#include <QEasingCurve>
#include <QObject>
#include <QPointer>
#include <QPropertyAnimation>
#include <chrono>

namespace ovrel {

// The position of the chat transcript: a scroll area once the transcript attaches one, nothing
// before that.
class ChatScrollController : public QObject
{
    Q_OBJECT

public:
    explicit ChatScrollController(QObject *parent = nullptr);
    ~ChatScrollController() override;

    void attach(QAbstractScrollArea *area);
    void detach();
    bool isAttached() const { return m_area != nullptr; }

    // Animates the vertical position to its maximum, replacing a running animation.
    void animateToEnd(std::chrono::milliseconds duration, QEasingCurve curve = QEasingCurve::OutCubic);
    // The animation running now, if any.
    QPropertyAnimation *animation() const { return m_animation; }

private:
    QPointer<QAbstractScrollArea> m_area;
    QPointer<QPropertyAnimation> m_animation;
};

} // namespace ovrel
