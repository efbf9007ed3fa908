#pragma once

#include "features/chat/emoji_views.h"
#include "features/chat/turn_offers.h"
#include "features/chat_client/emoji_models.h"
#include "model/chat_models.h"
#include "network/limit_timer.h"
#include "widgets/markdown/selectable_list_view.h"

#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
class QVBoxLayout;

namespace ovrel {

class AttachmentRepository;
class ChatContentLane;
class EmojiRepository;
class MessageBubble;
class ProgressRing;
class StreamingTurn;

// The callbacks of a turn's actions; an empty one means the action is not offered.
struct TurnActionCallbacks
{
    std::array<std::function<void()>, turnActionCount> handlers;

    const std::function<void()> &of(TurnMenuAction action) const
    {
        return handlers[static_cast<std::size_t>(action)];
    }
    std::function<void()> &of(TurnMenuAction action) { return handlers[static_cast<std::size_t>(action)]; }
    bool offers(TurnMenuAction action) const { return bool(of(action)); }
};

// One action button: 36 × 36, a 17 px glyph in the muted colour (the disabled colour when off).
class TurnActionButton : public QToolButton
{
    Q_OBJECT

public:
    TurnActionButton(TurnMenuAction action, const QString &turnId, QWidget *parent = nullptr);
    TurnMenuAction action() const { return m_action; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void updateIcon();
    TurnMenuAction m_action;
};

// The action row of a turn: a 36 × 36 ring while busy, otherwise the buttons of its side in a
// wrapping row 2 apart.
class TurnActions : public QWidget
{
    Q_OBJECT

public:
    TurnActions(const ChatTurn &turn, bool isUser, bool busy, TurnActionCallbacks callbacks,
                QWidget *parent = nullptr);

    // Follows new offers without building the row again (same turn, same side).
    void update(bool busy, TurnActionCallbacks callbacks);
    bool isBusy() const { return m_busy; }
    TurnActionButton *button(TurnMenuAction action) const;
    QList<TurnActionButton *> buttons() const { return m_buttons; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void apply();

    QString m_turnId;
    // Which turn its buttons belong to, for screen readers.
    QString m_context;
    bool m_isUser;
    bool m_busy;
    TurnActionCallbacks m_callbacks;
    QWidget *m_row;
    ProgressRing *m_ring;
    QList<TurnActionButton *> m_buttons;
};

// What a turn view shows.
struct TurnViewData
{
    ChatTurn turn;
    QList<EmojiSend> emojiSends;
    bool hasEmojiGeneration = false;
    bool busy = false;
    TurnActionCallbacks callbacks;
    // The clients the attachment parts and the sticker views read through.
    AttachmentRepository *attachmentClient = nullptr;
    EmojiRepository *emojiClient = nullptr;
    // The turn's sticker job, the screen's emoji action in flight, and the handlers of the sticker
    // views (the screen's snack bar, review and cancellation).
    std::optional<EmojiGenerationState> emojiGeneration = std::nullopt;
    std::optional<QString> emojiBusyId = std::nullopt;
    EmojiMessageSink onEmojiMessage = {};
    EmojiReviewHandler onEmojiReview = {};
    EmojiCancelHandler onEmojiCancel = {};
};

// One turn of the transcript, a view of the selectable list. Nothing for a system event or a failed
// turn without bubbles; otherwise the bubbles, "回复已停止" under a partial reply, and the action
// row, on the turn's side, 14 below. A secondary click or a still press of `longPressDelay` opens
// the turn's menu at the press point, unless the turn is busy.
class TurnView : public SelectableListItem
{
    Q_OBJECT

public:
    explicit TurnView(QWidget *parent = nullptr);

    // Keeps the rendered bubbles while the turn and its stickers are the same.
    void bind(const TurnViewData &data);
    // Whether what bind() shows for `data` needs the bubbles rendered again.
    bool needsRebuild(const TurnViewData &data) const;
    const ChatTurn &turn() const { return m_data.turn; }
    bool showsNothing() const;

    QList<SelectableText *> selectableTexts() const override { return m_texts; }
    void release() override;

    TurnActions *actions() const { return m_actions; }
    QList<MessageBubble *> bubbles() const { return m_bubbles; }
    // The sticker views under the bubbles, in the order of the turn's sends.
    QList<EmojiSendView *> emojiSendViews() const;
    EmojiGenerationView *emojiGenerationView() const { return m_generationView; }
    // The menu now open, if any.
    QMenu *openMenu() const { return m_menu; }
    // Opens the menu at a global position (nothing while busy or when the turn shows nothing).
    void showActionMenu(const QPoint &globalPosition);
    // The menu's entries for the offered actions, not yet shown; none while it would open none.
    QMenu *buildActionMenu(QWidget *parent);

    void setLongPressDelay(int milliseconds) { m_longPress.setInterval(milliseconds); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void itemContextMenu(const QPoint &globalPosition) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void updateEmoji();
    void clearEmoji();
    void stopLongPress();

    TurnViewData m_data;
    bool m_bound = false;
    QVBoxLayout *m_column;
    QList<SelectableText *> m_texts;
    QList<MessageBubble *> m_bubbles;
    TurnActions *m_actions = nullptr;
    // Kept across rebuilds of the bubbles, so sticker views whose send is unchanged keep their state.
    QWidget *m_emojiLane = nullptr;
    QWidget *m_emojiArea = nullptr;
    std::map<QString, EmojiSendView *> m_sendViews;
    EmojiGenerationView *m_generationView = nullptr;
    QPointer<QMenu> m_menu;
    QTimer m_longPress;
    QPoint m_pressGlobal;
    bool m_filtering = false;
};

// The live reply as a list item.
class StreamingTurnItem : public SelectableListItem
{
    Q_OBJECT

public:
    // `frames` paces its renders (StreamingTurn).
    explicit StreamingTurnItem(LimitTimerFactory frames = {}, QWidget *parent = nullptr);
    StreamingTurn *turn() const { return m_turn; }
    QList<SelectableText *> selectableTexts() const override;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    StreamingTurn *m_turn;
};

} // namespace ovrel
