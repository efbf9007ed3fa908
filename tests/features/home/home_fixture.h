#pragma once

#include "fakes/unused_chat_repository.h"
#include "features/chat/chat_repository.h"
#include "features/sync/sync_coordinator_fixture.h"
#include "support/fake_ai_service_repository.h"
#include "support/fake_clock.h"
#include "support/pending_call.h"
#include "support/recording_navigator.h"

#include <QList>
#include <stdexcept>

namespace ovrel::test {

// A chat client that answers only the two lists the home page reads, by hand through the call logs.
class HomeChatRepository final : public UnusedChatRepository
{
public:
    CallLog<QList<Conversation>> conversationCalls;
    CallLog<QList<Persona>> personaCalls;
    std::vector<ListConversationsQuery> conversationQueries;

    QCoro::Task<QList<Conversation>> listConversations(ListConversationsQuery query) override
    {
        conversationQueries.push_back(query);
        return awaitNewCall(conversationCalls);
    }
    QCoro::Task<QList<Persona>> listPersonas() override { return awaitNewCall(personaCalls); }
};

} // namespace ovrel::test
