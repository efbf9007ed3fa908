#include "widgets/wheel_guard.h"

#include <QEvent>

namespace ovrel {
namespace {

class WheelGuard final : public QObject
{
public:
    explicit WheelGuard(QWidget *control) : QObject(control), m_control(control) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_control || event->type() != QEvent::Wheel || m_control->hasFocus())
            return false;
        // Ignored and not delivered: the application hands it on to the parents, up to the scroll area.
        event->ignore();
        return true;
    }

private:
    QWidget *m_control;
};

} // namespace

void takeWheelOnlyWhenFocused(QWidget *control)
{
    // Qt's own policy for these controls also takes the focus on a wheel turn over them.
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new WheelGuard(control));
}

} // namespace ovrel
