#include "features/chat/chat_conversation_writer.h"

#include <utility>

namespace ovrel {

OutboxChatConversationWriter::OutboxChatConversationWriter(std::shared_ptr<OutboxMutationWriter> writer)
    : m_writer(std::move(writer))
{
}

QCoro::Task<Conversation> OutboxChatConversationWriter::updateConversation(Conversation conversation,
                                                                           ConversationUpdate update)
{
    // The writer lives as long as this task: the page may go while the mutation is on its way.
    std::shared_ptr<OutboxMutationWriter> writer = m_writer;
    auto write = writer->updateConversation(std::move(conversation), std::move(update));
    Conversation updated = co_await std::move(write);
    co_return updated;
}

} // namespace ovrel
