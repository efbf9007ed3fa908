#pragma once

#include <QColor>
#include <QWidget>

class QPainter;

namespace ovrel {

// The decoration behind the moments placeholder: a vertical line through the middle and four dots
// at fixed heights.
class TimelinePainter
{
public:
    TimelinePainter(QColor lineColor, QColor dotColor) : m_line(lineColor), m_dot(dotColor) {}

    static constexpr int dotHeights[] = {20, 72, 330, 390};
    static constexpr double dotRadius = 4;

    void paint(QPainter &painter, const QSizeF &size) const;
    bool shouldRepaint(const TimelinePainter &previous) const
    {
        return previous.m_line != m_line || previous.m_dot != m_dot;
    }
    QColor lineColor() const { return m_line; }
    QColor dotColor() const { return m_dot; }

private:
    QColor m_line;
    QColor m_dot;
};

// The "/moments" tab: the feature is not offered yet, and the page says so over an empty timeline.
// No arguments, nothing loaded, no controls.
class MomentsPage : public QWidget
{
    Q_OBJECT

public:
    explicit MomentsPage(QWidget *parent = nullptr);
};

} // namespace ovrel
