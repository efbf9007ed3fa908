#pragma once

#include "model/chat_models.h"
#include "model/persona_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace ovrel {

struct ListConversationsQuery
{
    std::optional<QString> search; // trimmed; blank means no filter
    ConversationStatus status = ConversationStatus::active;
};

// The chat service's conversations. Every failure is a ChatRepositoryException.
class ConversationRepository
{
public:
    virtual ~ConversationRepository() = default;

    virtual QCoro::Task<QList<Conversation>> listConversations(ListConversationsQuery query) = 0;
    // The active conversations without a search.
    QCoro::Task<QList<Conversation>> listConversations()
    {
        ListConversationsQuery query;
        return listConversations(std::move(query));
    }
    virtual QCoro::Task<Conversation> getConversation(QString conversationId) = 0;
    virtual QCoro::Task<Conversation> createConversation(Persona persona,
                                                         std::optional<QString> storyBibleVersionId) = 0;
};

} // namespace ovrel
