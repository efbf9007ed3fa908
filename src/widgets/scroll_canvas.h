#pragma once

#include <QSize>
#include <QWidget>

namespace ovrel {

// The widget of a resizable scroll area whose height follows its width. The area makes its widget at
// least as tall as its minimum size hint, and a box layout sums that hint from each child's hint at a
// guessed width (a wrapped label's two or ten lines, a fixed-height field's size hint), far above the
// height the content takes at the real width: the area then scrolls through empty room. So the hint
// leaves the height to the area, which asks heightForWidth at the viewport's width.
class ScrollCanvas : public QWidget
{
public:
    using QWidget::QWidget;

    QSize minimumSizeHint() const override;
};

} // namespace ovrel
