#include "features/home/home_views.h"

#include "features/ai_services/ai_service_tiles.h"
#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/accessibility.h"
#include "widgets/buttons.h"
#include "widgets/glyph_icon.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace ovrel {
namespace {

namespace glyphs {
inline constexpr char32_t avatar = 0xE468;        // user-round
inline constexpr char32_t personaAvatar = 0xE521; // drama
inline constexpr char32_t pin = 0xE259;           // pin
inline constexpr char32_t chevron = 0xE06F;       // chevron-right
} // namespace glyphs

// The round badge that stands in for an avatar.
class AvatarBadge final : public QWidget
{
public:
    AvatarBadge(char32_t glyph, QWidget *parent) : QWidget(parent), m_glyph(glyph) { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const OvrelColorScheme &colors = currentTheme().colors();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors.surfaceContainerHigh);
        painter.drawEllipse(rect());
        painter.setFont(iconFont(20));
        painter.setPen(colors.primary);
        painter.drawText(rect(), Qt::AlignCenter, glyphText(m_glyph));
    }

private:
    char32_t m_glyph;
};

} // namespace

// ---- StatusDivider

StatusDivider::StatusDivider(QWidget *parent) : QWidget(parent)
{
    setVertical(true);
}

void StatusDivider::setVertical(bool vertical)
{
    m_vertical = vertical;
    if (vertical) {
        setMinimumSize(1, 0);
        setMaximumSize(1, QWIDGETSIZE_MAX);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        setMinimumSize(0, 1);
        setMaximumSize(QWIDGETSIZE_MAX, 1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    updateGeometry();
}

void StatusDivider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), currentTheme().colors().outlineVariant);
}

// ---- StatusItem

StatusItem::StatusItem(const QString &key, const QString &label, QWidget *parent)
    : QWidget(parent), m_label(label)
{
    setObjectName(key);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(16, 14, 12, 14);
    m_row->setSpacing(12);
    m_icon = new GlyphIcon(0, 22, this);
    m_row->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *labelText = makeLabel(label, TextRole::bodySmall, Tone::muted, this);
    labelText->setWordWrap(false);
    texts->addWidget(labelText);
    m_valueLabel = makeLabel(QString(), TextRole::labelLarge, Tone::normal, this);
    m_valueLabel->setWordWrap(false);
    texts->addWidget(m_valueLabel);
    m_row->addLayout(texts, 1);
}

void StatusItem::setStatus(char32_t icon, const StatusValue &value, std::optional<StatusRetry> retry)
{
    m_value = value;
    m_icon->setCodePoint(icon);
    m_valueLabel->setText(value.text);
    setAccessibleName(m_label + QStringLiteral("：") + value.text);
    if (retry) {
        if (!m_retry) {
            m_retry = new IconButton(glyph::refresh, retry->toolTip, this);
            m_row->addWidget(m_retry, 0, Qt::AlignVCenter);
        }
        m_retry->setObjectName(retry->key);
        if (m_retry->accessibleName() != retry->toolTip)
            m_retry->setToolTipText(retry->toolTip);
        m_retry->disconnect(this);
        connect(m_retry, &QAbstractButton::clicked, this, [action = retry->action] {
            if (action)
                action();
        });
    } else if (m_retry) {
        // Later: the click that removes it may still be running inside it.
        m_retry->hide();
        m_retry->setObjectName(QString());
        m_retry->deleteLater();
        m_retry = nullptr;
    }
    applyTone();
}

void StatusItem::applyTone()
{
    const QColor color = toneColor(m_value.tone, currentTheme().colors());
    m_icon->setColor(color);
    QPalette palette = m_valueLabel->palette();
    palette.setColor(QPalette::WindowText, color);
    m_valueLabel->setPalette(palette);
    m_valueLabel->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
}

void StatusItem::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // A theme switch: the tone colours come from the new scheme.
        const QColor expected = toneColor(m_value.tone, currentTheme().colors());
        if (m_valueLabel && m_valueLabel->palette().color(QPalette::WindowText) != expected)
            applyTone();
    }
    QWidget::changeEvent(event);
}

// ---- StatusStrip

StatusStrip::StatusStrip(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("home-status-strip"));
    setProperty("ovrelCard", QStringLiteral("true"));
    m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_layout->setContentsMargins(1, 1, 1, 1);
    m_layout->setSpacing(0);
    m_chat = new StatusItem(QStringLiteral("home-chat-provider-status"), QStringLiteral("聊天模型"), this);
    m_image = new StatusItem(QStringLiteral("home-image-provider-status"), QStringLiteral("图片生成"), this);
    m_sync = new StatusItem(QStringLiteral("home-sync-status"), QStringLiteral("数据同步"), this);
    const QList<StatusItem *> items{m_chat, m_image, m_sync};
    for (int i = 0; i < items.size(); ++i) {
        if (i > 0) {
            auto *divider = new StatusDivider(this);
            m_dividers.append(divider);
            m_layout->addWidget(divider);
        }
        m_layout->addWidget(items[i], 1);
    }
}

void StatusStrip::setInputs(const Inputs &inputs)
{
    std::optional<StatusRetry> providerRetry;
    if (!inputs.loading && inputs.error)
        providerRetry =
            StatusRetry{QString(), QStringLiteral("重新读取 AI 服务状态"), inputs.retryConnections};
    const auto retryWithKey = [&providerRetry](const char *key) -> std::optional<StatusRetry> {
        if (!providerRetry)
            return std::nullopt;
        StatusRetry retry = *providerRetry;
        retry.key = QString::fromLatin1(key);
        return retry;
    };
    m_chat->setStatus(0xE116 /* message-circle */,
                      providerStatus(AiServiceKind::chat, inputs.connections, inputs.loading, inputs.error),
                      retryWithKey("home-chat-provider-retry"));
    m_image->setStatus(
        0xE0F6 /* image */,
        providerStatus(AiServiceKind::imageGeneration, inputs.connections, inputs.loading, inputs.error),
        retryWithKey("home-image-provider-retry"));

    // Without a sync service the state stays offline, with nothing to run again.
    const SyncStatusItem sync = syncStatusItem(inputs.syncState.value_or(CloudSyncState::offline));
    // The coordinator tries again every few seconds while offline: the button stays through such an
    // attempt, or it would be made anew under the pointer each time and its tooltip would never show.
    const bool offered = sync.offersRetry && inputs.syncState && inputs.retrySync;
    const bool retrying =
        m_offersSyncRetry && inputs.syncState == CloudSyncState::syncing && inputs.retrySync;
    m_offersSyncRetry = offered || retrying;
    std::optional<StatusRetry> syncRetry;
    if (m_offersSyncRetry)
        syncRetry =
            StatusRetry{QStringLiteral("home-sync-retry"), QStringLiteral("重新同步"), inputs.retrySync};
    m_sync->setStatus(sync.icon, sync.value, syncRetry);
}

void StatusStrip::setSideBySide(bool sideBySide)
{
    if (sideBySide == m_sideBySide)
        return;
    m_sideBySide = sideBySide;
    m_layout->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    for (StatusDivider *divider : m_dividers)
        divider->setVertical(sideBySide);
}

void StatusStrip::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    setSideBySide(statusItemsSideBySide(width()));
}

// ---- SectionHeader

SectionHeader::SectionHeader(const QString &title, const QString &actionLabel, char32_t icon,
                             const QString &actionKey, std::function<void()> action, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QLabel *titleLabel = makeLabel(title, TextRole::titleLarge, Tone::normal, this);
    titleLabel->setWordWrap(false);
    row->addWidget(titleLabel, 1);
    m_action = new IconButton(icon, actionLabel, this);
    m_action->setObjectName(actionKey);
    row->addWidget(m_action);
    connect(m_action, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

// ---- SectionLoading

SectionLoading::SectionLoading(const QString &loadingText, QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(loadingText);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 24, 0, 24);
    layout->setSpacing(10);
    layout->addWidget(new ProgressRing(20, 2, this), 0, Qt::AlignHCenter);
    QLabel *label = makeLabel(loadingText, TextRole::bodyMedium, Tone::muted, this);
    label->setAlignment(Qt::AlignHCenter);
    layout->addWidget(label);
}

// ---- LoadError

// ---- ConversationCard

ConversationCard::ConversationCard(const Conversation &conversation, const QString &timeLabel,
                                   std::function<void()> open, QWidget *parent)
    : QFrame(parent), m_open(std::move(open))
{
    setAccessibleRole(this, QAccessible::Button);
    setObjectName(QStringLiteral("home-conversation-") + conversation.id);
    setProperty("ovrelCard", QStringLiteral("true"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName((conversation.pinned ? QStringLiteral("已置顶，") : QString()) + conversation.title +
                      QStringLiteral("，") + timeLabel);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    row->addWidget(new AvatarBadge(glyphs::avatar, this), 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    if (conversation.pinned) {
        auto *pin = new GlyphIcon(glyphs::pin, 14, this);
        pin->setObjectName(QStringLiteral("home-conversation-pin-") + conversation.id);
        pin->setThemeColor(&OvrelColorScheme::primary);
        titleRow->addWidget(pin, 0, Qt::AlignVCenter);
    }
    auto *title = new ElidedText(conversation.title, 1, this);
    title->setObjectName(QStringLiteral("home-conversation-title-") + conversation.id);
    setTextRole(title, TextRole::labelLarge);
    titleRow->addWidget(title, 1);
    texts->addLayout(titleRow);
    auto *time = new ElidedText(timeLabel, 1, this);
    time->setObjectName(QStringLiteral("home-conversation-time-") + conversation.id);
    setTextRole(time, TextRole::bodySmall);
    setTone(time, Tone::muted);
    texts->addWidget(time);
    row->addLayout(texts, 1);

    auto *trailing = new GlyphIcon(glyphs::chevron, 18, this);
    trailing->setThemeColor(&OvrelColorScheme::mutedText);
    row->addWidget(trailing, 0, Qt::AlignVCenter);
}

void ConversationCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_open) {
        m_open();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void ConversationCard::activate()
{
    if (m_open)
        m_open();
}

void ConversationCard::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
        !event->isAutoRepeat() && m_open) {
        activate();
        return;
    }
    QFrame::keyPressEvent(event);
}

// ---- PersonaCard

PersonaCard::PersonaCard(const Persona &persona, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("home-persona-") + persona.id);
    setProperty("ovrelCard", QStringLiteral("true"));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    row->addWidget(new AvatarBadge(glyphs::personaAvatar, this), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *name = new ElidedText(persona.currentVersion.content.name, 1, this);
    name->setObjectName(QStringLiteral("home-persona-name-") + persona.id);
    setTextRole(name, TextRole::labelLarge);
    texts->addWidget(name);
    auto *description = new ElidedText(personaDescription(persona), 2, this);
    description->setObjectName(QStringLiteral("home-persona-description-") + persona.id);
    setTextRole(description, TextRole::bodySmall);
    setTone(description, Tone::muted);
    texts->addWidget(description);
    texts->addStretch(1);
    row->addLayout(texts, 1);
}

// ---- PersonaGrid

PersonaGrid::PersonaGrid(const QList<Persona> &personas, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("home-personas-list"));
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(personaGridSpacing);
    m_grid->setVerticalSpacing(personaGridSpacing);
    for (const Persona &persona : personas)
        m_cards.append(new PersonaCard(persona, this));
    place(1);
}

void PersonaGrid::place(int columns)
{
    if (columns == m_columns)
        return;
    m_columns = columns;
    for (PersonaCard *card : m_cards)
        m_grid->removeWidget(card);
    for (int i = 0; i < m_cards.size(); ++i)
        m_grid->addWidget(m_cards[i], i / columns, i % columns);
    for (int column = 0; column < 2; ++column)
        m_grid->setColumnStretch(column, column < columns ? 1 : 0);
}

void PersonaGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place(personaColumns(width()));
}

} // namespace ovrel

#include "moc_home_views.cpp"
