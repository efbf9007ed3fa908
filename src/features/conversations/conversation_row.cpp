#include "features/conversations/conversation_row.h"

#include "features/conversations/conversation_glyphs.h"
#include "theme/theme_controller.h"
#include "widgets/box_frame.h"
#include "widgets/buttons.h"
#include "widgets/glyph_icon.h"
#include "widgets/progress_ring.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QtMath>
#include <algorithm>
#include <utility>
#include <vector>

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

// Everything of a card but its text.
struct CardLook
{
    QSize size;
    qreal ratio = 1.0;
    QColor fill;
    QColor border;
    qreal borderWidth = 1.0;
    int radius = 0;
    QColor avatarFill;
    QRectF avatar;

    bool operator==(const CardLook &) const = default;
};

// The card's outline and fill and the avatar's disc, drawn once for every row of one look: an
// antialiased rounded outline around a whole row costs more than the rest of the row together.
// The few latest looks are kept (plain, hovered, focused, the steps of a theme change); a look
// of colours no longer in force simply stops being asked for.
const QImage &cardBackground(const CardLook &look)
{
    static std::vector<std::pair<CardLook, QImage>> cache; // the latest last
    constexpr std::size_t kept = 8;
    const auto found =
        std::find_if(cache.begin(), cache.end(), [&look](const auto &entry) { return entry.first == look; });
    if (found != cache.end()) {
        std::rotate(found, found + 1, cache.end());
        return cache.back().second;
    }
    if (cache.size() >= kept)
        cache.erase(cache.begin());
    QImage image(QSize(qCeil(look.size.width() * look.ratio), qCeil(look.size.height() * look.ratio)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(look.ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    paintBox(painter, QRectF(QPointF(0, 0), QSizeF(look.size)), look.fill, look.border,
             {.radius = qreal(look.radius), .borderWidth = look.borderWidth});
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.avatarFill);
    painter.drawEllipse(look.avatar);
    painter.end();
    cache.emplace_back(look, std::move(image));
    return cache.back().second;
}

} // namespace

QString conversationRelativeLabel(const Conversation &conversation, const QDateTime &now)
{
    return conversationRelativeLabel(conversation, now.toLocalTime().date());
}

QString conversationRelativeLabel(const Conversation &conversation, QDate today)
{
    const QDateTime local = conversation.lastMessageAt.value_or(conversation.updatedAt).toLocalTime();
    if (local.date() == today)
        return local.toString(QStringLiteral("HH:mm"));
    return QString::number(local.date().month()) + utf8("月") + QString::number(local.date().day()) +
           utf8("日");
}

ConversationRow::ConversationRow(QWidget *parent)
    : QAbstractButton(parent), m_menuButton(new IconButton(conversation_glyph::menu, utf8("会话操作"), this)),
      m_ring(new ProgressRing(20, 2, this)), m_menu(new QMenu(this)),
      m_titleFont(OvrelTheme::font(TextRole::bodyLarge)), m_timeFont(OvrelTheme::font(TextRole::bodySmall))
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover, true);
    m_titleFont.setWeight(QFont::Medium);
    m_titleHeight = QFontMetrics(m_titleFont).height();
    m_timeHeight = QFontMetrics(m_timeFont).height();
    m_titleText.setTextFormat(Qt::PlainText);
    m_timeText.setTextFormat(Qt::PlainText);
    m_ring->hide();
    connect(m_menuButton, &QAbstractButton::clicked, this, [this] { openMenu(); });
}

void ConversationRow::openMenu()
{
    if (m_busy || m_menu->actions().isEmpty())
        return;
    m_menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
    // Opened by keyboard as often as by pointer: the first item is ready for Return.
    m_menu->setActiveAction(m_menu->actions().first());
}

void ConversationRow::bind(const Conversation &conversation, bool busy, QDate today)
{
    const bool sameKeys = conversation.id == m_conversation.id && !objectName().isEmpty();
    m_conversation = conversation;
    m_busy = busy;
    // Local time costs a look at the system's zone every time; the label stays while its inputs do.
    const QDateTime at = conversation.lastMessageAt.value_or(conversation.updatedAt);
    if (m_time.isNull() || at != m_timeAt || today != m_timeToday) {
        m_timeAt = at;
        m_timeToday = today;
        m_time = conversationRelativeLabel(conversation, today);
        m_timeText.setText(m_time);
        m_timeText.prepare(QTransform(), m_timeFont); // for its width
    }
    if (!sameKeys) {
        setObjectName(QStringLiteral("conversation-row-") + conversation.id);
        m_menuButton->setObjectName(QStringLiteral("conversation-actions-") + conversation.id);
        m_ring->setObjectName(QStringLiteral("conversation-busy-") + conversation.id);
    }
    // Pinned has no accessible state: the name says it, as on the home page. The menu button says
    // whose it is, or every row's would read the same.
    setAccessibleName((conversation.pinned ? utf8("已置顶，") : QString()) + conversation.title);
    setAccessibleDescription(m_time);
    m_menuButton->setAccessibleName(utf8("会话操作：") + conversation.title);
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
    // The menu key and Shift+F10 open the row's menu, from the row or its menu button.
    if (event->key() == Qt::Key_Menu ||
        (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        openMenu();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void ConversationRow::contextMenuEvent(QContextMenuEvent *event)
{
    openMenu();
    event->accept();
}

void ConversationRow::paintEvent(QPaintEvent *)
{
    const OvrelTheme &theme = currentTheme();
    const OvrelColorScheme &colors = theme.colors();
    QPainter painter(this);

    CardLook look;
    look.size = size();
    look.ratio = devicePixelRatioF();
    look.fill = colors.surface;
    if (underMouse() && !m_busy)
        look.fill = lerpColor(look.fill, colors.text, 0.04);
    look.border = hasFocus() ? colors.primary : colors.outlineVariant;
    look.borderWidth = hasFocus() ? 1.5 : 1.0;
    look.radius = theme.shapes().cardRadius;
    look.avatarFill = withOpacity(colors.primary, 0.14);
    look.avatar = QRectF(padding, (height() - avatarSize) / 2.0, avatarSize, avatarSize);
    painter.drawImage(QPoint(0, 0), cardBackground(look));

    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(colors.primary);
    painter.setFont(iconFont(20));
    painter.drawText(look.avatar, Qt::AlignCenter, glyphText(conversation_glyph::avatar));

    // The title line, with the pin mark in front, and the time beneath.
    const int textLeft = padding + avatarSize + avatarGap;
    const int textRight = width() - padding - endSize - 8;
    const int blockHeight = m_titleHeight + 4 + m_timeHeight;
    const int top = (height() - blockHeight) / 2;
    int titleLeft = textLeft;
    if (m_conversation.pinned) {
        painter.setFont(iconFont(pinSize));
        painter.drawText(QRect(textLeft, top, pinSize, m_titleHeight), Qt::AlignCenter,
                         glyphText(conversation_glyph::pin));
        titleLeft += pinSize + 6;
    }
    const int titleWidth = qMax(0, textRight - titleLeft);
    if (m_elidedWidth != titleWidth || m_elidedFrom != m_conversation.title) {
        m_elidedFrom = m_conversation.title;
        m_elidedWidth = titleWidth;
        m_titleText.setText(
            QFontMetrics(m_titleFont).elidedText(m_conversation.title, Qt::ElideRight, titleWidth));
    }
    // Laid out once, not on every paint; where the line is exactly as high as the font, placing it
    // at the top-left corner puts it where drawing it centred in that line did.
    painter.setFont(m_titleFont);
    painter.setPen(colors.text);
    painter.drawStaticText(QPoint(titleLeft, top), m_titleText);
    painter.setFont(m_timeFont);
    painter.setPen(colors.mutedText);
    const QRect timeLine(textLeft, top + m_titleHeight + 4, qMax(0, textRight - textLeft), m_timeHeight);
    if (m_timeText.size().width() <= timeLine.width())
        painter.drawStaticText(timeLine.topLeft(), m_timeText);
    else // too narrow: cut as the line's box cuts it
        painter.drawText(timeLine, Qt::AlignLeft | Qt::AlignVCenter, m_time);
}

} // namespace ovrel

#include "moc_conversation_row.cpp"
