// The smart emoji of the chat screen: its settings and the session's image grant.

#include "features/chat/chat_page.h"
#include "navigation/navigator.h"

namespace ovrel {

QCoro::Task<void> ChatPage::openEmojiSettings()
{
    if (!m_navigator)
        co_return;
    QPointer<ChatPage> self(this);
    QCoro::Task<std::any> push = m_navigator->push(QStringLiteral("/me/emoji-settings"));
    co_await std::move(push);
    if (!shown(self))
        co_return;
    QCoro::Task<void> reloading = load();
    co_await std::move(reloading);
}

QCoro::Task<void> ChatPage::toggleSessionImageGrant()
{
    // Stand-in until the session grant is built.
    co_return;
}

} // namespace ovrel
