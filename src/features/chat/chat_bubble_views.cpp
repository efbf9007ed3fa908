#include "features/chat/chat_bubble_views.h"

#include "features/chat/attachment_part_view.h"
#include "features/chat/transcript_metrics.h"
#include "features/chat/turn_offers.h"
#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/glyph_icon.h"
#include "widgets/markdown/selectable_text.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <utility>

namespace ovrel {
namespace {

constexpr int bubbleRadius = 8;
constexpr int bubblePaddingY = 10;
constexpr int partGap = 3;

// Paints a bubble's rounded box, inside `dirty`: filled primary for the user, surface container
// with an outline for replies.
void paintBubbleBox(QWidget *widget, bool isUser, const QRect &dirty)
{
    const OvrelColorScheme &c = currentTheme().colors();
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    // A strip clear of the rounded ends (the new line of a growing reply) crosses only the straight
    // sides: the same edges a little past the strip give it the same pixels, without rasterising the
    // whole outline of a tall box for a line.
    const int ends = bubbleRadius + 2;
    const bool straight = dirty.top() >= ends && dirty.bottom() < widget->height() - ends;
    if (straight)
        path.addRect(QRectF(box.left(), dirty.top() - 1, box.width(), dirty.height() + 2));
    else
        path.addRoundedRect(box, bubbleRadius, bubbleRadius);
    const QColor container = c.surfaceContainer.isValid() ? c.surfaceContainer : c.surface;
    painter.fillPath(path, isUser ? c.primary : container);
    if (isUser)
        return;
    if (straight) {
        QPainterPath sides;
        for (const qreal x : {box.left(), box.right()}) {
            sides.moveTo(x, dirty.top() - 1);
            sides.lineTo(x, dirty.bottom() + 2);
        }
        path = sides;
    }
    painter.strokePath(path, QPen(c.outline, 1));
}

} // namespace

// ---- ChatContentLane

ChatContentLane::ChatContentLane(bool isUser, QWidget *content, QWidget *parent)
    : QWidget(parent), m_isUser(isUser), m_content(content)
{
    // Paints nothing itself; growing (the live reply's lane on a new line) exposes only the new part.
    setAttribute(Qt::WA_StaticContents);
    m_content->setParent(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int ChatContentLane::contentWidth(int laneWidth) const
{
    const int limit = chatLaneMaxWidth(laneWidth);
    // A bubble's texts are laid out at the limit alone, not also at their ideal widths.
    if (const auto *bubble = qobject_cast<const MessageBubble *>(m_content))
        return qMax(0, bubble->widthWithin(limit));
    const int wanted = qMax(m_content->sizeHint().width(), m_content->minimumSizeHint().width());
    return qMax(0, qMin(limit, wanted));
}

int ChatContentLane::heightForWidth(int width) const
{
    m_askedWidth = width;
    if (m_content->isHidden())
        return 0;
    const int w = contentWidth(width);
    return m_content->hasHeightForWidth() ? m_content->heightForWidth(w) : m_content->sizeHint().height();
}

QSize ChatContentLane::sizeHint() const
{
    // Once placed, the height where the lane stands: a height for another width would lay out its
    // text at that width on every change (the live reply's on every delta). Before that, the height
    // at the width last asked, which is where the lane is placed next.
    const QSize hint = m_content->sizeHint();
    const int at = testAttribute(Qt::WA_Resized) ? width()
                   : m_askedWidth >= 0           ? m_askedWidth
                                                 : qMax(hint.width(), width());
    return QSize(hint.width(), heightForWidth(at));
}

QSize ChatContentLane::minimumSizeHint() const
{
    return QSize(0, 0);
}

void ChatContentLane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

bool ChatContentLane::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

void ChatContentLane::place()
{
    const int w = contentWidth(width());
    const int h =
        m_content->hasHeightForWidth() ? m_content->heightForWidth(w) : m_content->sizeHint().height();
    m_content->setGeometry(m_isUser ? width() - w : 0, 0, w, h);
}

// ---- parts

QWidget *makePartView(const ChatMessagePart &part, const QColor &textColor, AttachmentRepository *chatClient,
                      QWidget *parent, QList<SelectableText *> &texts)
{
    if (part.kind == ChatPartKind::attachment) {
        if (part.attachmentId && chatClient)
            return new AttachmentPartView(part, chatClient, textColor, parent);
        const QString alt = part.altText.value_or(QString());
        return new AttachmentMetadataView(alt.isEmpty() ? QStringLiteral("附件") : alt, std::nullopt,
                                          std::nullopt, textColor, false, parent);
    }
    if (!part.text || part.text->isEmpty())
        return nullptr;
    auto *text = new SelectableText(parent);
    text->setTextColor(textColor);
    const TextKind kind = part.kind == ChatPartKind::code    ? TextKind::code
                          : part.kind == ChatPartKind::quote ? TextKind::quote
                                                             : TextKind::markdown;
    text->setContent(kind, *part.text);
    texts.append(text);
    return text;
}

// ---- MessageBubble

MessageBubble::MessageBubble(const QList<ChatMessagePart> &parts, bool isUser,
                             AttachmentRepository *chatClient, QWidget *parent)
    : QWidget(parent), m_isUser(isUser)
{
    setAttribute(Qt::WA_StyledBackground, false);
    // A bubble that grows keeps what it has drawn; resizeEvent() repaints the box's rounded bottom.
    setAttribute(Qt::WA_StaticContents);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(transcript_metrics::bubblePaddingX, bubblePaddingY,
                                 transcript_metrics::bubblePaddingX, bubblePaddingY - partGap);
    m_column->setSpacing(0);
    const QColor color = textColor();
    for (const ChatMessagePart &part : parts) {
        if (QWidget *view = makePartView(part, color, chatClient, this, m_texts)) {
            m_column->addWidget(view, 0, Qt::AlignLeft | Qt::AlignTop);
            m_column->addSpacing(partGap);
        }
    }
}

QColor MessageBubble::textColor() const
{
    const OvrelColorScheme &c = currentTheme().colors();
    return m_isUser ? c.onPrimary : c.text;
}

void MessageBubble::setLiveText(const QString &text)
{
    if (m_texts.isEmpty()) {
        auto *view = new SelectableText(this);
        view->setTextColor(textColor());
        m_column->addWidget(view, 0, Qt::AlignLeft | Qt::AlignTop);
        m_column->addSpacing(partGap);
        m_texts.append(view);
    }
    m_texts.first()->setLiveMarkdown(text);
    updateGeometry();
}

int MessageBubble::heightForWidth(int width) const
{
    return m_column->hasHeightForWidth() ? m_column->totalHeightForWidth(width) : sizeHint().height();
}

int MessageBubble::widthWithin(int limit) const
{
    const QMargins margins = m_column->contentsMargins();
    const int inner = limit - margins.left() - margins.right();
    int wanted = 0;
    for (int i = 0; i < m_column->count(); ++i) {
        QWidget *part = m_column->itemAt(i)->widget();
        if (!part || part->isHidden())
            continue;
        if (const auto *text = qobject_cast<const SelectableText *>(part))
            wanted = qMax(wanted, text->widthWithin(inner));
        else
            wanted = qMax(wanted, qMax(part->sizeHint().width(), part->minimumSizeHint().width()));
    }
    return qMax(0, qMin(limit, wanted + margins.left() + margins.right()));
}

QSize MessageBubble::sizeHint() const
{
    // Not the layout's total hint: that lays the text out again at its ideal width, and the live
    // reply's on every delta.
    return m_column->sizeHint();
}

void MessageBubble::paintEvent(QPaintEvent *event)
{
    paintBubbleBox(this, m_isUser, event->rect());
}

void MessageBubble::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (event->oldSize().width() != width()) {
        update();
        return;
    }
    // The bottom edge and its corners moved: from above the old corners down.
    const int top = std::min(event->oldSize().height(), height()) - bubbleRadius - 1;
    update(QRect(0, std::max(0, top), width(), height()));
}

void MessageBubble::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        const QColor color = textColor();
        for (SelectableText *text : std::as_const(m_texts))
            text->setTextColor(color);
        // The attachment parts take the bubble's text colour as well.
        for (auto *part : findChildren<AttachmentPartView *>(QString(), Qt::FindDirectChildrenOnly))
            part->setColor(color);
        for (auto *part : findChildren<AttachmentMetadataView *>(QString(), Qt::FindDirectChildrenOnly))
            part->setColor(color);
    }
}

// ---- StreamingTurn

namespace {

class WaitingBox final : public QWidget
{
public:
    explicit WaitingBox(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("streaming-waiting"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(transcript_metrics::bubblePaddingX, bubblePaddingY,
                                transcript_metrics::bubblePaddingX, bubblePaddingY);
        row->setSpacing(10);
        row->addWidget(new ProgressRing(16, 2, this), 0, Qt::AlignVCenter);
        row->addWidget(makeLabel(QStringLiteral("正在等待回复"), TextRole::bodySmall, Tone::muted, this), 0,
                       Qt::AlignVCenter);
        row->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent *event) override { paintBubbleBox(this, false, event->rect()); }
};

} // namespace

StreamingTurn::StreamingTurn(QWidget *parent, LimitTimerFactory frames)
    : QWidget(parent), m_frame(frames ? frames() : makeQtLimitTimer())
{
    setObjectName(QStringLiteral("streaming-turn"));
    setAttribute(Qt::WA_StaticContents); // paints nothing itself; see ChatContentLane
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 14);
    m_column->setSpacing(6);
    setBubbles({});
}

void StreamingTurn::setBubbles(const QMap<int, QString> &bubbles)
{
    // A delta renders at once after a quiet frame; later ones inside the frame wait for its end and
    // then render together, so a fast stream costs one render per frame.
    if (m_inFrame && bubbles.keys() == m_shown.keys()) {
        m_pending = bubbles;
        return;
    }
    m_pending.reset();
    showBubbles(bubbles);
    m_inFrame = true;
    m_frame->start(frameInterval, [this] { frameEnded(); });
}

void StreamingTurn::frameEnded()
{
    m_inFrame = false;
    if (!m_pending)
        return;
    showBubbles(*std::exchange(m_pending, std::nullopt));
    m_inFrame = true;
    m_frame->start(frameInterval, [this] { frameEnded(); });
}

void StreamingTurn::showBubbles(const QMap<int, QString> &bubbles)
{
    m_shown = bubbles;
    if (bubbles.isEmpty()) {
        for (ChatContentLane *lane : std::as_const(m_lanes))
            delete lane;
        m_lanes.clear();
        m_bubbles.clear();
        if (!m_waiting) {
            m_waiting = new ChatContentLane(false, new WaitingBox(nullptr), this);
            m_column->addWidget(m_waiting);
        }
        return;
    }
    delete std::exchange(m_waiting, nullptr);
    // Bubbles never go away while a reply streams; a map with fewer is a new reply.
    for (auto it = m_bubbles.begin(); it != m_bubbles.end();) {
        if (!bubbles.contains(it.key())) {
            delete m_lanes.take(it.key());
            it = m_bubbles.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = bubbles.constBegin(); it != bubbles.constEnd(); ++it) {
        MessageBubble *bubble = m_bubbles.value(it.key());
        if (!bubble) {
            bubble = new MessageBubble({}, false, nullptr);
            bubble->setObjectName(QStringLiteral("streaming-bubble-%1").arg(it.key()));
            auto *lane = new ChatContentLane(false, bubble, this);
            // Ascending by index: before the first lane with a higher index.
            int at = 0;
            for (auto other = m_lanes.constBegin(); other != m_lanes.constEnd() && other.key() < it.key();
                 ++other)
                ++at;
            m_column->insertWidget(at, lane);
            m_bubbles.insert(it.key(), bubble);
            m_lanes.insert(it.key(), lane);
        }
        bubble->setLiveText(it.value());
        m_lanes.value(it.key())->updateGeometry();
    }
}

QList<SelectableText *> StreamingTurn::texts() const
{
    QList<SelectableText *> out;
    for (MessageBubble *bubble : m_bubbles)
        out += bubble->texts();
    return out;
}

QList<MessageBubble *> StreamingTurn::bubbles() const
{
    return m_bubbles.values();
}

QSize StreamingTurn::sizeHint() const
{
    // As a lane's: once placed, the height at its own width, so that a delta lays out the live text
    // at no other width.
    if (!m_column->hasHeightForWidth())
        return m_column->totalSizeHint();
    const QSize hint = m_column->sizeHint();
    return QSize(hint.width(), heightForWidth(testAttribute(Qt::WA_Resized) ? width() : hint.width()));
}

int StreamingTurn::heightForWidth(int width) const
{
    const int height = m_column->totalHeightForWidth(width);
    return height < 0 ? m_column->totalSizeHint().height() : height;
}

} // namespace ovrel

#include "moc_chat_bubble_views.cpp"
