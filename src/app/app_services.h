#pragma once

#include "app/sync_control.h"
#include "features/auth/auth_repository.h"
#include "features/chat_client/attachment_repository.h"
#include "features/chat_client/conversation_repository.h"
#include "features/chat_client/emoji_repository.h"
#include "features/chat_client/persona_repository.h"
#include "features/chat_client/turn_repository.h"
#include "features/sync/outbox_store.h"
#include "network/http_client_core.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace ovrel {

// The clients that are built by their own features; until a feature lands its factory gives none.
class AiServiceRepository;
class AccountSecurityRepository;
class UsageRepository;
class SyncTransport;
class OutboxMutationWriter;

// One long-lived service client as the root holds it: the instance the pages receive, and its close.
template <typename T> struct ServiceClient
{
    std::shared_ptr<T> client;
    std::function<void()> close;
};

// The chat service's clients, one per API area, as the pages receive them. The program's are one
// HTTP client.
struct ChatClients
{
    std::shared_ptr<ConversationRepository> conversations;
    std::shared_ptr<TurnRepository> turns;
    std::shared_ptr<AttachmentRepository> attachments;
    std::shared_ptr<PersonaRepository> personas;
    std::shared_ptr<EmojiRepository> emoji;
};

// One client that serves every area of the chat service, as its clients.
template <typename Client> ChatClients chatClientsOf(const std::shared_ptr<Client> &client)
{
    return ChatClients{client, client, client, client, client};
}

// The chat clients as the root holds them, and the close of what stands behind them.
struct ChatServiceClients
{
    ChatClients clients;
    std::function<void()> close;
};

// What every authenticated service client is built from.
struct ServiceClientArguments
{
    AuthCallbacks callbacks; // access-token reader, expiry callback, token recovery
    QString baseUrl;
    HttpClientSettings http;
};

// Builds the root's long-lived objects, one function per object, called once each in the root's
// order. The program's factory is defaultServiceFactory(); tests hand in fakes.
struct ServiceFactory
{
    std::function<std::shared_ptr<AuthRepository>(const QString &baseUrl, const HttpClientSettings &http)>
        auth;
    std::function<ServiceClient<AiServiceRepository>(const ServiceClientArguments &)> aiServices;
    std::function<ServiceClient<AccountSecurityRepository>(const ServiceClientArguments &)> accountSecurity;
    std::function<ChatServiceClients(const ServiceClientArguments &)> chat;
    std::function<ServiceClient<UsageRepository>(const ServiceClientArguments &)> usage;
    std::function<ServiceClient<SyncTransport>(const ServiceClientArguments &)> syncTransport;
    std::function<std::shared_ptr<OutboxStore>()> outboxStore;
    std::function<std::unique_ptr<SyncControl>(std::shared_ptr<OutboxStore>, std::shared_ptr<SyncTransport>)>
        syncCoordinator;
    // Given the coordinator and a reader of the signed-in account id.
    std::function<std::shared_ptr<OutboxMutationWriter>(SyncControl *,
                                                        std::function<std::optional<QString>()> accountId)>
        mutationWriter;
};

} // namespace ovrel
