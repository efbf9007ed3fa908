// The composer panel under the transcript.

#include "features/chat/chat_page.h"
#include "features/chat/chat_status_views.h"

#include <QVBoxLayout>

namespace ovrel {

QWidget *ChatPage::buildComposer()
{
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("chat-composer-panel"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 8, 16, 16);
    m_banner = new StreamError(QString(), false, {});
    column->addWidget(m_banner);
    return panel;
}

void ChatPage::updateComposer()
{
    m_banner->setVisible(m_statusMessage.has_value());
    if (m_statusMessage)
        m_banner->setState(*m_statusMessage, m_activeRunId.has_value(), [this] { resumeStream(); });
}

} // namespace ovrel
