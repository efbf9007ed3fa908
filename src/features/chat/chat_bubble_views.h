#pragma once

#include "model/chat_models.h"
#include "network/limit_timer.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace ovrel {

class AttachmentRepository;
class SelectableText;

// Holds one piece of a turn (a bubble, the action row) on its side of the transcript: at most
// chatLaneMaxWidth of the lane's width, against the right edge for the user, the left otherwise.
class ChatContentLane : public QWidget
{
    Q_OBJECT

public:
    // Takes ownership of `content`.
    ChatContentLane(bool isUser, QWidget *content, QWidget *parent = nullptr);

    bool isUser() const { return m_isUser; }
    QWidget *content() const { return m_content; }
    // The width the content takes in a lane this wide.
    int contentWidth(int laneWidth) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void place();

    bool m_isUser;
    QWidget *m_content;
    // The last width asked for a height: the one an unplaced lane is measured at.
    mutable int m_askedWidth = -1;
};

// One part of a bubble; none for a text part without text. `texts` receives its selectable text.
QWidget *makePartView(const ChatMessagePart &part, const QColor &textColor, AttachmentRepository *chatClient,
                      QWidget *parent, QList<SelectableText *> &texts);

// The parts of one bubble, stacked 3 apart inside 14 × 10 padding: the primary colour for the
// user, the surface container with a 1 px outline for replies.
class MessageBubble : public QWidget
{
    Q_OBJECT

public:
    MessageBubble(const QList<ChatMessagePart> &parts, bool isUser, AttachmentRepository *chatClient,
                  QWidget *parent = nullptr);

    bool isUser() const { return m_isUser; }
    const QList<SelectableText *> &texts() const { return m_texts; }
    // The live reply: a single Markdown part; renders again only when the text differs.
    void setLiveText(const QString &text);
    QColor textColor() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The width it takes when it may take at most `limit`; its texts are laid out at the limit only.
    int widthWithin(int limit) const;
    // The width its content wants; its lane takes only that and asks heightForWidth() for the rest.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool m_isUser;
    QVBoxLayout *m_column;
    QList<SelectableText *> m_texts;
};

// The reply while it streams: a waiting box until the first bubble starts, then one reply bubble
// per bubble index, ascending, 6 apart. Texts are rendered at most once per frame: a change inside
// the frame that follows a render waits for its end, however many deltas arrive meanwhile.
class StreamingTurn : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds frameInterval{16};

    // `frames` makes the timer that ends a frame; precise QTimers when empty.
    explicit StreamingTurn(QWidget *parent = nullptr, LimitTimerFactory frames = {});

    // Only bubbles whose text changed are rendered again. Bubbles that come or go show at once.
    void setBubbles(const QMap<int, QString> &bubbles);
    // The bubbles shown, as rendered.
    const QMap<int, QString> &shownBubbles() const { return m_shown; }
    bool isWaiting() const { return m_waiting != nullptr; }
    QList<SelectableText *> texts() const;
    QList<MessageBubble *> bubbles() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    void showBubbles(const QMap<int, QString> &bubbles);
    void frameEnded();

    QVBoxLayout *m_column;
    QWidget *m_waiting = nullptr;
    QMap<int, MessageBubble *> m_bubbles;
    QMap<int, ChatContentLane *> m_lanes;
    QMap<int, QString> m_shown;
    std::optional<QMap<int, QString>> m_pending; // held back until the frame ends
    std::unique_ptr<LimitTimer> m_frame;
    bool m_inFrame = false; // a frame that began with a render has not ended
};

} // namespace ovrel
