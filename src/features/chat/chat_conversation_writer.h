#pragma once

#include "features/sync/outbox_mutation_writer.h"
#include "model/chat_models.h"

#include <QCoro/QCoroTask>
#include <memory>

namespace ovrel {

// How the chat screen changes a conversation's flags (its active branch): through the outbox, so
// the change survives going offline. Fails with OutboxMutationWriteException.
class ChatConversationWriter
{
public:
    virtual ~ChatConversationWriter() = default;
    virtual QCoro::Task<Conversation> updateConversation(Conversation conversation,
                                                         ConversationUpdate update) = 0;
};

// The writer of the running program: the outbox mutation writer.
class OutboxChatConversationWriter final : public ChatConversationWriter
{
public:
    explicit OutboxChatConversationWriter(std::shared_ptr<OutboxMutationWriter> writer);
    QCoro::Task<Conversation> updateConversation(Conversation conversation,
                                                 ConversationUpdate update) override;

private:
    std::shared_ptr<OutboxMutationWriter> m_writer;
};

} // namespace ovrel
