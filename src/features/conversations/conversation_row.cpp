#include "features/conversations/conversation_row.h"

#include "features/conversations/conversation_glyphs.h"
#include "theme/theme_controller.h"
#include "widgets/buttons.h"
#include "widgets/glyph_icon.h"
#include "widgets/progress_ring.h"

#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace ovrel {
namespace {

constexpr int padding = 16;
constexpr int avatarSize = 40;
constexpr int avatarGap = 14;
constexpr int endSize = 40;
constexpr int pinSize = 16;

QString utf8(const char *bytes)
{
    return QString::fromUtf8(bytes);
}

} // namespace

QString conversationRelativeLabel(const Conversation &conversation, const QDateTime &now)
{
    const QDateTime local = conversation.lastMessageAt.value_or(conversation.updatedAt).toLocalTime();
    const QDate today = now.toLocalTime().date();
    if (local.date() == today)
        return local.toString(QStringLiteral("HH:mm"));
    return QString::number(local.date().month()) + utf8("月") + QString::number(local.date().day()) +
           utf8("日");
}

ConversationRow::ConversationRow(QWidget *parent)
    : QAbstractButton(parent), m_menuButton(new IconButton(conversation_glyph::menu, utf8("会话操作"), this)),
      m_ring(new ProgressRing(20, 2, this)), m_menu(new QMenu(this))
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover, true);
    m_ring->hide();
    connect(m_menuButton, &QAbstractButton::clicked, this,
            [this] { m_menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height()))); });
}

void ConversationRow::bind(const Conversation &conversation, bool busy, const QDateTime &now)
{
    const bool sameKeys = conversation.id == m_conversation.id && !objectName().isEmpty();
    m_conversation = conversation;
    m_busy = busy;
    m_time = conversationRelativeLabel(conversation, now);
    if (!sameKeys) {
        setObjectName(QStringLiteral("conversation-row-") + conversation.id);
        m_menuButton->setObjectName(QStringLiteral("conversation-actions-") + conversation.id);
        m_ring->setObjectName(QStringLiteral("conversation-busy-") + conversation.id);
    }
    setAccessibleName(conversation.title);
    setAccessibleDescription(m_time);
    m_menuButton->setVisible(!busy);
    m_ring->setVisible(busy);
    if (busy)
        m_menu->hide();
    rebuildMenu();
    update();
}

void ConversationRow::rebuildMenu()
{
    const bool archived = m_conversation.status == ConversationStatus::archived;
    if (m_menuBuilt && m_menuId == m_conversation.id && m_menuPinned == m_conversation.pinned &&
        m_menuArchived == archived)
        return;
    m_menuBuilt = true;
    m_menuId = m_conversation.id;
    m_menuPinned = m_conversation.pinned;
    m_menuArchived = archived;
    m_menu->hide();
    m_menu->clear();
    const auto add = [this](char32_t glyph, const QString &label, const QString &key,
                            ConversationAction action) {
        QAction *item = m_menu->addAction(glyphIcon(glyph, QPalette::WindowText), label);
        item->setObjectName(key + m_conversation.id);
        connect(item, &QAction::triggered, this, [this, action] {
            m_menu->hide();
            Q_EMIT actionChosen(m_conversation, action);
        });
    };
    // The items follow the conversation's own status, whatever the list shows.
    if (archived) {
        add(conversation_glyph::restore, utf8("恢复会话"), QStringLiteral("conversation-restore-"),
            ConversationAction::restore);
        return;
    }
    if (m_conversation.pinned)
        add(conversation_glyph::unpin, utf8("取消置顶"), QStringLiteral("conversation-pin-"),
            ConversationAction::unpin);
    else
        add(conversation_glyph::pin, utf8("置顶"), QStringLiteral("conversation-pin-"),
            ConversationAction::pin);
    add(conversation_glyph::archived, utf8("归档"), QStringLiteral("conversation-archive-"),
        ConversationAction::archive);
}

QSize ConversationRow::sizeHint() const
{
    return QSize(320, rowHeight);
}

void ConversationRow::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    placeChildren();
}

void ConversationRow::placeChildren()
{
    const int x = width() - padding + 4 - endSize;
    m_menuButton->setGeometry(x, (height() - endSize) / 2, endSize, endSize);
    m_ring->move(x + (endSize - m_ring->width()) / 2, (height() - m_ring->height()) / 2);
}

void ConversationRow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void ConversationRow::paintEvent(QPaintEvent *)
{
    const OvrelTheme &theme = currentTheme();
    const OvrelColorScheme &colors = theme.colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = theme.shapes().cardRadius;
    QColor fill = colors.surface;
    if (underMouse() && !m_busy)
        fill = lerpColor(fill, colors.text, 0.04);
    painter.setPen(QPen(hasFocus() ? colors.primary : colors.outlineVariant, hasFocus() ? 1.5 : 1.0));
    painter.setBrush(fill);
    painter.drawRoundedRect(card, radius, radius);

    // The avatar.
    const QRectF avatar(padding, (height() - avatarSize) / 2.0, avatarSize, avatarSize);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(colors.primary, 0.14));
    painter.drawEllipse(avatar);
    painter.setPen(colors.primary);
    painter.setFont(iconFont(20));
    painter.drawText(avatar, Qt::AlignCenter, glyphText(conversation_glyph::avatar));

    // The title line, with the pin mark in front, and the time beneath.
    const int textLeft = padding + avatarSize + avatarGap;
    const int textRight = width() - padding - endSize - 8;
    QFont titleFont = OvrelTheme::font(TextRole::bodyLarge);
    titleFont.setWeight(QFont::Medium);
    const QFont timeFont = OvrelTheme::font(TextRole::bodySmall);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics timeMetrics(timeFont);
    const int blockHeight = titleMetrics.height() + 4 + timeMetrics.height();
    const int top = (height() - blockHeight) / 2;
    int titleLeft = textLeft;
    if (m_conversation.pinned) {
        painter.setPen(colors.primary);
        painter.setFont(iconFont(pinSize));
        painter.drawText(QRect(textLeft, top, pinSize, titleMetrics.height()), Qt::AlignCenter,
                         glyphText(conversation_glyph::pin));
        titleLeft += pinSize + 6;
    }
    const int titleWidth = qMax(0, textRight - titleLeft);
    painter.setFont(titleFont);
    painter.setPen(colors.text);
    painter.drawText(QRect(titleLeft, top, titleWidth, titleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(m_conversation.title, Qt::ElideRight, titleWidth));
    painter.setFont(timeFont);
    painter.setPen(colors.mutedText);
    painter.drawText(
        QRect(textLeft, top + titleMetrics.height() + 4, qMax(0, textRight - textLeft), timeMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter, m_time);
}

} // namespace ovrel
