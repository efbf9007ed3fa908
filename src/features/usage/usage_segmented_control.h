#pragma once

#include <QList>
#include <QScrollArea>
#include <QString>
#include <optional>

class QButtonGroup;
class QPushButton;

namespace ovrel {

// A single-choice row of segments that scrolls sideways when it is wider than its space.
class UsageSegmentedControl : public QScrollArea
{
    Q_OBJECT

public:
    struct Segment
    {
        QString label;
        std::optional<char32_t> glyph;
    };

    UsageSegmentedControl(const QList<Segment> &segments, int selected, QWidget *parent = nullptr);

    int selected() const { return m_selected; }
    void setSelected(int index);
    QPushButton *segment(int index) const { return m_buttons.value(index); }
    int count() const { return static_cast<int>(m_buttons.size()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

Q_SIGNALS:
    // A click on a segment, also on the selected one.
    void segmentClicked(int index);

private:
    QList<QPushButton *> m_buttons;
    QButtonGroup *m_group;
    int m_selected;
    bool m_scrolls = false;
};

} // namespace ovrel
