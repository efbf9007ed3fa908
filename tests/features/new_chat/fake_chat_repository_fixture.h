#pragma once

#include "fakes/unused_chat_repository.h"
#include "support/pending_call.h"

#include <utility>
#include <vector>

namespace ovrel::test {

// The persona and conversation calls of the chat client, answered by hand through the call logs.
class FakeChatRepository final : public UnusedChatRepository
{
public:
    QCoro::Task<QList<Persona>> listPersonas() override { return awaitNewCall(listPersonasCalls); }
    QCoro::Task<Persona> createPersona(PersonaContent content) override
    {
        createdContents.push_back(std::move(content));
        return awaitNewCall(createPersonaCalls);
    }
    QCoro::Task<Conversation> createConversation(Persona persona,
                                                 std::optional<QString> storyBibleVersionId) override
    {
        conversationRequests.emplace_back(std::move(persona), std::move(storyBibleVersionId));
        return awaitNewCall(createConversationCalls);
    }

    CallLog<QList<Persona>> listPersonasCalls;
    CallLog<Persona> createPersonaCalls;
    CallLog<Conversation> createConversationCalls;
    std::vector<PersonaContent> createdContents;
    std::vector<std::pair<Persona, std::optional<QString>>> conversationRequests;
};

inline Persona makePersona(const QString &id, const QString &name,
                           std::optional<QString> initialScene = QStringLiteral("雨夜的书店"),
                           std::optional<QString> description = std::nullopt)
{
    Persona persona;
    persona.id = id;
    persona.version = 3;
    persona.currentVersion.id = id + QStringLiteral("-v3");
    persona.currentVersion.content.name = name;
    persona.currentVersion.content.description = std::move(description);
    persona.currentVersion.content.initialScene = std::move(initialScene);
    return persona;
}

} // namespace ovrel::test
