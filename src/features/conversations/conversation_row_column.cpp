/*
 * Shows a long list with few widgets: the column is as tall as all its rows together, and
 * relayout() makes, rebinds or drops row widgets so that only those near the viewport exist.
 * Scrolling, a resized viewport, a move, resize or show of the column and a new list all end in
 * relayout(), which works from the list, busy ids and date last set. A row stands for an index,
 * not for a conversation, so its widget may show another one after any relayout(). focusedRow()
 * and restoreFocus() therefore carry the focus by conversation id, with the index as fallback.
 */
#include "features/conversations/conversation_row_column.h"

#include "widgets/buttons.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

namespace ovrel {

ConversationRowColumn::ConversationRowColumn(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ConversationRowColumn::setScrollArea(QScrollArea *area)
{
    // The old view is let go first, or its scrolling would go on laying out these rows. An area
    // destroyed meanwhile reads as null here and took its connections along.
    if (m_area) {
        m_area->viewport()->removeEventFilter(this);
        disconnect(m_area->verticalScrollBar(), nullptr, this, nullptr);
    }
    m_area = area;
    if (area) {
        area->viewport()->installEventFilter(this);
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { relayout(); });
    }
    relayout();
}

void ConversationRowColumn::setConversations(QList<Conversation> conversations, QSet<QString> busy,
                                             QDateTime now)
{
    // Compared with the count the height was set for, not with the list held:
    // releaseConversations() may have emptied that one while the height still stands.
    const bool heightChanged = conversations.size() != m_heightFor;
    m_conversations = std::move(conversations);
    m_busy = std::move(busy);
    m_today = now.toLocalTime().date();
    if (heightChanged) {
        m_heightFor = m_conversations.size();
        setFixedHeight(heightFor(m_conversations.size()));
        updateGeometry();
    }
    relayout();
}

int ConversationRowColumn::heightFor(qsizetype count)
{
    // The last row has no gap below it: three rows take 3 * 80 - 8 = 232.
    return count <= 0 ? 0 : int(count) * rowPitch - rowGap;
}

std::vector<std::pair<qsizetype, ConversationRow *>> ConversationRowColumn::realisedRows() const
{
    std::vector<std::pair<qsizetype, ConversationRow *>> rows;
    for (const Realised &realised : m_rows)
        rows.emplace_back(realised.index, realised.row);
    return rows;
}

QSize ConversationRowColumn::sizeHint() const
{
    return QSize(320, heightFor(m_conversations.size()));
}

QSize ConversationRowColumn::minimumSizeHint() const
{
    return QSize(0, heightFor(m_conversations.size()));
}

QRect ConversationRowColumn::visibleArea() const
{
    if (!m_area)
        return rect();
    QWidget *viewport = m_area->viewport();
    if (!viewport->isAncestorOf(this))
        return {};
    // Scrolled down by 200 with the column at the top of the content, the viewport's corner maps
    // to y = 200 here.
    return QRect(mapFrom(viewport, QPoint(0, 0)), viewport->size()).intersected(rect());
}

int ConversationRowColumn::visibleRowCount() const
{
    const QRect area = visibleArea();
    if (area.isEmpty() || m_conversations.isEmpty())
        return 0;
    int count = 0;
    const qsizetype first = area.top() / rowPitch;
    // The division can land on a row that ends above the area. With the area starting at 76, row 0
    // covers 0 to 71 and only its gap is in view, so it is not counted.
    for (qsizetype i = first; i < m_conversations.size() && i * rowPitch <= area.bottom(); ++i)
        if (i * rowPitch + ConversationRow::rowHeight > area.top())
            ++count;
    return count;
}

bool ConversationRowColumn::eventFilter(QObject *watched, QEvent *event)
{
    // A taller viewport uncovers rows without resizing the column, whose height is fixed, so no
    // resizeEvent() would tell.
    if (m_area && watched == m_area->viewport() && event->type() == QEvent::Resize)
        relayout();
    return QWidget::eventFilter(watched, event);
}

void ConversationRowColumn::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void ConversationRowColumn::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    relayout();
}

void ConversationRowColumn::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    relayout();
}

ConversationRow *ConversationRowColumn::makeRow()
{
    auto *row = new ConversationRow(this);
    // The conversation is read at the click, since the row may have been rebound many times since
    // it was made.
    connect(row, &QAbstractButton::clicked, this, [this, row] { Q_EMIT openRequested(row->conversation()); });
    connect(row, &ConversationRow::actionChosen, this, &ConversationRowColumn::actionRequested);
    return row;
}

void ConversationRowColumn::relayout()
{
    // Hidden inside a scroll view, the column keeps no rows: the range stays empty, all of them
    // are freed, and showEvent() brings them back.
    const QRect area = isVisible() || !m_area ? visibleArea() : QRect();
    qsizetype first = 0;
    qsizetype last = -1;
    if (!area.isEmpty() && !m_conversations.isEmpty()) {
        // For an area from 400 to 999 this gives 400 / 80 - 2 = 3 to 999 / 80 + 2 = 14, cut to the
        // ends of the list.
        first = std::max<qsizetype>(0, area.top() / rowPitch - overscan);
        last = std::min<qsizetype>(m_conversations.size() - 1, area.bottom() / rowPitch + overscan);
    }

    // Rows that left the range are rebound first, the rest go.
    std::vector<ConversationRow *> free;
    std::vector<Realised> kept;
    for (const Realised &realised : m_rows) {
        // A row still in range keeps its index, so focus and hover stay on the same widget while
        // the view scrolls.
        if (realised.index >= first && realised.index <= last)
            kept.push_back(realised);
        else
            free.push_back(realised.row);
    }
    std::vector<Realised> rows;
    for (qsizetype index = first; index <= last; ++index) {
        const auto found = std::find_if(
            kept.begin(), kept.end(), [index](const Realised &realised) { return realised.index == index; });
        ConversationRow *row = nullptr;
        if (found != kept.end()) {
            row = found->row;
        } else if (!free.empty()) {
            row = free.back();
            free.pop_back();
        } else {
            row = makeRow();
        }
        rows.push_back({index, row});
    }
    for (ConversationRow *row : free) {
        // Deleted later, because a signal of this very row can lead here. Until then it is still a
        // child, so it gives up its name to the row that may take it next.
        row->hide();
        row->setObjectName(QString());
        row->deleteLater();
    }
    m_rows = std::move(rows);

    // Tab goes row, its menu button, the next row: a row's children would otherwise come after every
    // row, as setTabOrder leaves them.
    QWidget *previous = nullptr;
    for (const Realised &realised : m_rows) {
        // Read-only: a non-const index would copy the whole shared list.
        const Conversation &conversation = std::as_const(m_conversations)[realised.index];
        realised.row->bind(conversation, m_busy.contains(conversation.id), m_today);
        realised.row->setGeometry(0, int(realised.index) * rowPitch, width(), ConversationRow::rowHeight);
        realised.row->show();
        if (previous)
            setTabOrder(previous, realised.row);
        setTabOrder(realised.row, realised.row->menuButton());
        previous = realised.row->menuButton();
    }
}

std::optional<ConversationRowColumn::RowFocus> ConversationRowColumn::focusedRow() const
{
    // The window's own focus widget, which stays known while the window is inactive.
    QWidget *focused = window()->focusWidget();
    if (!focused || !isAncestorOf(focused))
        return std::nullopt;
    for (const Realised &realised : m_rows) {
        if (focused == realised.row || realised.row->isAncestorOf(focused))
            return RowFocus{realised.row->conversation().id, realised.index,
                            focused == realised.row->menuButton()};
    }
    return std::nullopt;
}

bool ConversationRowColumn::restoreFocus(const RowFocus &focus)
{
    if (m_conversations.isEmpty())
        return false;
    qsizetype index = -1;
    for (qsizetype i = 0; i < m_conversations.size() && index < 0; ++i)
        if (std::as_const(m_conversations)[i].id == focus.id)
            index = i;
    // The conversation left the list: its old place is used, or the last row. Index 5 with five
    // rows left becomes 4.
    if (index < 0)
        index = std::clamp<qsizetype>(focus.index, 0, m_conversations.size() - 1);
    const auto realisedAt = [this](qsizetype wanted) -> ConversationRow * {
        for (const Realised &realised : m_rows)
            if (realised.index == wanted)
                return realised.row;
        return nullptr;
    };
    if (m_area && m_area->widget() && m_area->widget()->isAncestorOf(this)) {
        // Aims at the middle of the row with a margin of 36 + 8, so the whole row and its gap come
        // into view. The scroll bar's change realises the row on the way.
        const QPoint top = mapTo(m_area->widget(), QPoint(0, int(index) * rowPitch));
        m_area->ensureVisible(top.x(), top.y() + ConversationRow::rowHeight / 2, 0,
                              ConversationRow::rowHeight / 2 + rowGap);
    }
    ConversationRow *row = realisedAt(index);
    if (!row) {
        relayout();
        row = realisedAt(index);
    }
    if (!row)
        return false;
    // The menu button takes the focus only for the same conversation and while it is not hidden,
    // as it is on a busy row.
    QWidget *target = focus.onMenu && row->conversation().id == focus.id && !row->menuButton()->isHidden()
                          ? static_cast<QWidget *>(row->menuButton())
                          : row;
    target->setFocus(Qt::OtherFocusReason);
    return true;
}

} // namespace ovrel

#include "moc_conversation_row_column.cpp"
