#pragma once

#include <QObject>
#include <QPoint>
#include <functional>

class QScrollArea;
class QShortcut;

namespace ovrel {

// Pull-to-refresh for a scroll area: pulling past its top, with the wheel, a touch pad or a
// mouse drag, or pressing F5 while it has focus, runs `refresh`. The page shows its own progress.
class PullToRefresh : public QObject
{
    Q_OBJECT

public:
    // Wheel units (a notch is 120) or pixels pulled past the top before a refresh runs.
    static constexpr int wheelThreshold = 240;
    static constexpr int dragThreshold = 80;

    PullToRefresh(QScrollArea *area, std::function<void()> refresh);

    // While off, pulls and F5 do nothing.
    void setEnabled(bool enabled) { m_enabled = enabled; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool atTop() const;
    void trigger();

    QScrollArea *m_area;
    QObject *m_viewport;
    std::function<void()> m_refresh;
    QShortcut *m_shortcut;
    bool m_enabled = true;
    int m_pulled = 0;
    bool m_dragging = false;
    bool m_dragTriggered = false;
    QPoint m_dragStart;
};

} // namespace ovrel
