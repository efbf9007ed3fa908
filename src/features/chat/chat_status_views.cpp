#include "features/chat/chat_status_views.h"

#include "theme/styling.h"
#include "widgets/accessibility.h"
#include "widgets/buttons.h"
#include "widgets/empty_section.h"
#include "widgets/glyph_icon.h"
#include "widgets/plain_text.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ovrel {
namespace {

constexpr char32_t messageCircle = 0xE116;
constexpr char32_t play = 0xE13C;

// A scroll area whose content is centred and padded 24.
QVBoxLayout *centredScroll(QWidget *owner)
{
    auto *outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(owner);
    scroll->setFrameShape(QFrame::NoFrame);
    // Text alone: nothing in it for the focus, and a Tab stop would say nothing.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    setSurface(scroll, "transparent");
    setSurface(scroll->viewport(), "transparent");
    auto *inner = new QWidget;
    setSurface(inner, "transparent");
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    scroll->setWidget(inner);
    outer->addWidget(scroll);
    return column;
}

} // namespace

FirstMessageEmpty::FirstMessageEmpty(const QString &title, bool archived, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chat-empty"));
    QVBoxLayout *column = centredScroll(this);
    auto *icon = new GlyphIcon(messageCircle, 30);
    icon->setColorRole(QPalette::PlaceholderText);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    m_title = makeLabel(title, TextRole::titleLarge);
    m_title->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_title);
    // An archived conversation takes no message; the composer's notice says so.
    if (!archived) {
        auto *hint =
            makeLabel(QStringLiteral("会话已就绪，可以发送第一条消息。"), TextRole::bodyMedium, Tone::muted);
        hint->setAlignment(Qt::AlignHCenter);
        column->addWidget(hint);
    }
    column->addStretch(1);
}

StreamError::StreamError(const QString &text, bool canResume, std::function<void()> onResume, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("chat-stream-error"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *icon = new GlyphIcon(glyph::circleAlert, 18, this);
    icon->setColorRole(QPalette::BrightText); // the theme's error colour
    row->addWidget(icon, 0, Qt::AlignVCenter);
    m_text = makeLiveLabel(QString(), TextRole::bodySmall, Tone::normal, this);
    m_text->setObjectName(QStringLiteral("chat-stream-error-text"));
    row->addWidget(m_text, 1, Qt::AlignVCenter);
    m_resume = new IconButton(play, QStringLiteral("继续接收"), this);
    m_resume->setObjectName(QStringLiteral("chat-resume-stream-button"));
    row->addWidget(m_resume, 0, Qt::AlignVCenter);
    connect(m_resume, &QToolButton::clicked, this, [this] {
        if (const std::function<void()> resume = m_onResume)
            resume();
    });
    setState(text, canResume, std::move(onResume));
}

void StreamError::setState(const QString &text, bool canResume, std::function<void()> onResume)
{
    const bool changed = text != m_text->text();
    m_text->setText(text);
    m_onResume = std::move(onResume);
    m_resume->setVisible(canResume && m_onResume);
    if (changed)
        announce();
}

QString StreamError::text() const
{
    return m_text->text();
}

void StreamError::announce()
{
    announceLiveText(m_text, m_text->text(), LiveRepeat::always);
}

ChatLoadError::ChatLoadError(const QString &message, std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("chat-load-error"));
    QVBoxLayout *column = centredScroll(this);
    auto *section = EmptySection::failedLoad(message, QStringLiteral("chat-load-error-text"),
                                             QStringLiteral("chat-load-retry-button"), std::move(onRetry));
    m_retry = static_cast<OvrelButton *>(section->action());
    column->addWidget(section);
    column->addStretch(1);
}

} // namespace ovrel

#include "moc_chat_status_views.cpp"
