#include "widgets/empty_section.h"

#include "theme/theme_controller.h"
#include "widgets/buttons.h"
#include "widgets/glyph_icon.h"
#include "widgets/plain_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace ovrel {

int EmptySection::verticalPadding(int windowWidth)
{
    return windowWidth > 400 ? 32 : 12;
}

EmptySection::EmptySection(char32_t icon, const QString &title, const QString &message, QPushButton *action,
                           QWidget *parent)
    : QFrame(parent), m_action(action)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_layout = new QVBoxLayout(this);
    m_layout->setSpacing(0);

    m_icon = new GlyphIcon(icon, 28, this);
    m_icon->setColorRole(QPalette::WindowText);
    m_layout->addWidget(m_icon, 0, Qt::AlignHCenter);
    m_layout->addSpacing(12);

    m_title = makeLabel(title, TextRole::titleLarge, Tone::normal, this);
    m_title->setAlignment(Qt::AlignHCenter);
    m_layout->addWidget(m_title);
    if (title.isEmpty())
        m_title->hide();
    else
        m_layout->addSpacing(6);

    m_message = makeLabel(message, TextRole::bodyMedium, Tone::normal, this);
    m_message->setAlignment(Qt::AlignHCenter);
    m_message->setMaximumWidth(m_messageMaxWidth);
    // Centred by margins, not by alignment: an aligned word-wrapping label gets the height of its
    // one-line size hint, and the second line of a long message is cut off.
    m_messageRow = new QHBoxLayout;
    m_messageRow->setContentsMargins(0, 0, 0, 0);
    m_messageRow->addWidget(m_message);
    m_layout->addLayout(m_messageRow);

    if (m_action) {
        m_layout->addSpacing(18);
        m_action->setParent(this);
        m_layout->addWidget(m_action, 0, Qt::AlignHCenter);
    }
    updatePadding();
}

EmptySection *EmptySection::withRetry(char32_t icon, const QString &title, const QString &message,
                                      const QString &retryKey, std::function<void()> retry, QWidget *parent)
{
    auto *button = new OvrelButton(ButtonKind::outlined, QStringLiteral("重试"));
    button->setObjectName(retryKey);
    button->setGlyph(glyph::refresh);
    auto *section = new EmptySection(icon, title, message, button, parent);
    // A copy runs: the retry may take the section down.
    connect(button, &QPushButton::clicked, section, [retry = std::move(retry)] {
        if (const std::function<void()> again = retry)
            again();
    });
    return section;
}

EmptySection *EmptySection::failedLoad(const QString &message, const QString &messageKey,
                                       const QString &retryKey, std::function<void()> retry, QWidget *parent)
{
    EmptySection *section =
        withRetry(glyph::circleAlert, QString(), message, retryKey, std::move(retry), parent);
    section->icon()->setThemeColor(&OvrelColorScheme::error);
    section->setRuled(false);
    section->messageLabel()->setObjectName(messageKey);
    return section;
}

void EmptySection::setMessageMaxWidth(int width)
{
    m_messageMaxWidth = width;
    m_message->setMaximumWidth(width);
    updateMessageWidth();
}

void EmptySection::setRuled(bool ruled)
{
    m_ruled = ruled;
    update();
}

void EmptySection::updateMessageWidth()
{
    const QMargins margins = m_layout->contentsMargins();
    const int side = qMax(0, (width() - margins.left() - margins.right() - m_messageMaxWidth) / 2);
    if (m_messageRow->contentsMargins().left() != side)
        m_messageRow->setContentsMargins(side, 0, side, 0);
}

void EmptySection::updatePadding()
{
    const int vertical = verticalPadding(window()->width());
    const QMargins wanted(20, vertical, 20, vertical);
    if (m_layout->contentsMargins() != wanted)
        m_layout->setContentsMargins(wanted);
}

bool EmptySection::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::ParentChange:
        if (window() != m_watchedWindow) {
            if (m_watchedWindow)
                m_watchedWindow->removeEventFilter(this);
            m_watchedWindow = window();
            if (m_watchedWindow != this)
                m_watchedWindow->installEventFilter(this);
        }
        updatePadding();
        break;
    case QEvent::Resize:
        if (window() == this)
            updatePadding();
        updateMessageWidth();
        break;
    default:
        break;
    }
    return QFrame::event(event);
}

bool EmptySection::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::Resize)
        updatePadding();
    return QFrame::eventFilter(watched, event);
}

void EmptySection::paintEvent(QPaintEvent *)
{
    if (!m_ruled)
        return;
    QPainter painter(this);
    const QColor border = currentTheme().colors().outline;
    painter.fillRect(QRect(0, 0, width(), 1), border);
    painter.fillRect(QRect(0, height() - 1, width(), 1), border);
}

} // namespace ovrel

#include "moc_empty_section.cpp"
