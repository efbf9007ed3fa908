#pragma once

#include "features/chat_client/conversation_repository.h"
#include "support/gated_calls.h"

#include <optional>
#include <utility>

namespace ovrel::test {

// A ConversationRepository whose every call waits for its answer (gated), in order per operation;
// each call records its arguments.
class FakeConversationRepository final : public ConversationRepository, public GatedFake
{
public:
    // Calls the test left open end now, so no waiting coroutine outlives the fake.
    ~FakeConversationRepository() override
    {
        forEachCalls([](auto &calls) { calls.abandon(); });
    }

    using ConversationRepository::listConversations;
    QCoro::Task<QList<Conversation>> listConversations(ListConversationsQuery query) override
    {
        return record(listConversationsCalls, "listConversations", std::move(query));
    }
    QCoro::Task<Conversation> getConversation(QString conversationId) override
    {
        return record(getConversationCalls, "getConversation", std::move(conversationId));
    }
    QCoro::Task<Conversation> createConversation(Persona persona,
                                                 std::optional<QString> storyBibleVersionId) override
    {
        return record(createConversationCalls, "createConversation",
                      {std::move(persona), std::move(storyBibleVersionId)});
    }

    GatedCalls<QList<Conversation>, ListConversationsQuery> listConversationsCalls;
    GatedCalls<Conversation, QString> getConversationCalls;
    GatedCalls<Conversation, std::pair<Persona, std::optional<QString>>> createConversationCalls;

    // Fails every open call; returns how many.
    int answerEverything()
    {
        journal = nullptr;
        int failed = 0;
        forEachCalls([&failed](auto &calls) { failed += calls.failOpen(); });
        return failed;
    }

private:
    template <typename F> void forEachCalls(F f)
    {
        f(listConversationsCalls);
        f(getConversationCalls);
        f(createConversationCalls);
    }
};

} // namespace ovrel::test
