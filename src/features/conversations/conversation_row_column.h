#pragma once

#include "features/conversations/conversation_row.h"
#include "model/chat_models.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

class QScrollArea;

namespace ovrel {

// The rows of the conversation list as one column inside a page's scroll view: its height is that
// of every row, but row widgets exist only for the rows that meet the viewport and a few around
// them, and are bound to other conversations as the view scrolls.
class ConversationRowColumn : public QWidget
{
    Q_OBJECT

public:
    static constexpr int rowGap = 8;
    static constexpr int rowPitch = ConversationRow::rowHeight + rowGap;
    // Rows realised beyond each edge of the viewport.
    static constexpr int overscan = 2;

    explicit ConversationRowColumn(QWidget *parent = nullptr);

    // The view whose viewport decides which rows are realised; without one every row is.
    void setScrollArea(QScrollArea *area);
    void setConversations(QList<Conversation> conversations, QSet<QString> busy, QDateTime now);
    // Lets go of the list, rows untouched, so that its owner can change its own copy in place
    // rather than copy every conversation; setConversations() follows before anything is shown.
    void releaseConversations() { m_conversations = {}; }

    static int heightFor(qsizetype count);
    qsizetype count() const { return m_conversations.size(); }
    // The realised rows in list order, with the index each shows.
    std::vector<std::pair<qsizetype, ConversationRow *>> realisedRows() const;
    int realisedCount() const { return static_cast<int>(m_rows.size()); }
    // How many rows meet the viewport now.
    int visibleRowCount() const;

    // Where the keyboard focus is among the rows: on which conversation, at which place in the list,
    // and whether on its menu button.
    struct RowFocus
    {
        QString id;
        qsizetype index = -1;
        bool onMenu = false;
    };
    std::optional<RowFocus> focusedRow() const;
    // Gives the focus back to the row of `focus.id` wherever the list moved it, or to the row that
    // took its place when it left the list, scrolled into view; false when there are no rows.
    bool restoreFocus(const RowFocus &focus);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void openRequested(const Conversation &conversation);
    void actionRequested(const Conversation &conversation, ConversationAction action);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The part of the column inside the viewport, in the column's coordinates.
    QRect visibleArea() const;
    void relayout();
    ConversationRow *makeRow();

    QPointer<QScrollArea> m_area;
    QList<Conversation> m_conversations;
    qsizetype m_heightFor = 0; // the number of rows the fixed height is for
    QSet<QString> m_busy;
    QDate m_today; // the local date when the list was last set
    struct Realised
    {
        qsizetype index;
        ConversationRow *row;
    };
    std::vector<Realised> m_rows;
};

} // namespace ovrel
