/*
 * Arranges items in wrapping rows. doLayout() does the row breaking both for measuring, as
 * heightForWidth() uses it, and for placing, as setGeometry() does, so the height promised and the
 * rows made agree for a given width. Empty items, such as hidden widgets, take neither room nor
 * spacing.
 */
#include "widgets/flow_layout.h"

#include <QWidget>

namespace ovrel {

FlowLayout::FlowLayout(QWidget *parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), m_horizontalSpacing(horizontalSpacing), m_verticalSpacing(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items; takeAt() returns null once the list is empty, which ends the
    // loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

int FlowLayout::heightForWidth(int width) const
{
    return doLayout(QRect(0, 0, width, 0), false);
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, true);
}

QSize FlowLayout::sizeHint() const
{
    const QMargins margins = contentsMargins();
    const int width = singleLineWidth() + margins.left() + margins.right();
    return QSize(width, heightForWidth(width));
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    // The widest and the tallest minimum are enough, since each item can stand in a row of its
    // own.
    for (QLayoutItem *item : m_items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

int FlowLayout::singleLineWidth() const
{
    int width = 0;
    bool first = true;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        width += item->sizeHint().width() + (first ? 0 : m_horizontalSpacing);
        first = false;
    }
    return width;
}

int FlowLayout::doLayout(const QRect &rect, bool apply) const
{
    const QMargins margins = contentsMargins();
    const QRect area = rect.marginsRemoved(margins);
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        const int width = qMin(hint.width(), area.width());
        // With a width of 100 and spacing 8, items 40 and 50 wide end at 98; a third of 30 would
        // start at 106 and wraps. The first test keeps an item at the row's start from wrapping
        // again.
        if (x > area.x() && x + width > area.x() + area.width()) {
            x = area.x();
            y += lineHeight + m_verticalSpacing;
            lineHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), QSize(width, hint.height())));
        x += width + m_horizontalSpacing;
        lineHeight = qMax(lineHeight, hint.height());
    }
    // Without items this leaves just the top and bottom margins.
    return y + lineHeight - rect.y() + margins.bottom();
}

} // namespace ovrel
