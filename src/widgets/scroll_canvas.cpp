/*
 * Drops the height from the minimum size hint when height follows width.
 */
#include "widgets/scroll_canvas.h"

namespace ovrel {

QSize ScrollCanvas::minimumSizeHint() const
{
    const QSize hint = QWidget::minimumSizeHint();
    return hasHeightForWidth() ? QSize(hint.width(), 0) : hint;
}

} // namespace ovrel
