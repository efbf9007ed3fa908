#pragma once

#include "model/chat_models.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QFont>
#include <QStaticText>
#include <QString>

class QMenu;

namespace ovrel {

class IconButton;
class ProgressRing;

// The four changes of a row's menu.
enum class ConversationAction
{
    pin,
    unpin,
    archive,
    restore
};

// The time under a row's title: the last message time, or the update time when there is none, in
// local time: "HH:mm" on today's date, else "M月D日".
QString conversationRelativeLabel(const Conversation &conversation, const QDateTime &now);
// The same against today's local date.
QString conversationRelativeLabel(const Conversation &conversation, QDate today);

// One conversation as a card: avatar, pin mark, the title on one line, the time label, and at the
// end a busy ring or the menu button. Rows are reused: bind() shows another conversation, keys
// included. Clicking the card emits clicked(); the row itself refuses nothing.
class ConversationRow : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int rowHeight = 72;

    explicit ConversationRow(QWidget *parent = nullptr);

    // `today`: the local date now.
    void bind(const Conversation &conversation, bool busy, QDate today);

    const Conversation &conversation() const { return m_conversation; }
    bool isBusy() const { return m_busy; }
    const QString &timeLabel() const { return m_time; }
    IconButton *menuButton() const { return m_menuButton; }
    ProgressRing *busyRing() const { return m_ring; }
    QMenu *menu() const { return m_menu; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void actionChosen(const Conversation &conversation, ConversationAction action);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void openMenu();
    void rebuildMenu();
    void placeChildren();

    Conversation m_conversation;
    bool m_busy = false;
    QString m_time;
    QDateTime m_timeAt; // what the label was made from
    QDate m_timeToday;
    IconButton *m_menuButton;
    ProgressRing *m_ring;
    QMenu *m_menu;
    // What the menu's items were built for.
    QString m_menuId;
    bool m_menuPinned = false;
    bool m_menuArchived = false;
    bool m_menuBuilt = false;
    // The theme's text styles, which stay as they are while the program runs.
    QFont m_titleFont;
    QFont m_timeFont;
    int m_titleHeight = 0;
    int m_timeHeight = 0;
    // The title as last elided, and for what, and the time, laid out for painting.
    QStaticText m_titleText;
    QStaticText m_timeText;
    QString m_elidedFrom;
    int m_elidedWidth = -1;
};

} // namespace ovrel
