#include "app/service_factory.h"

#include "features/ai_services/http_ai_service_repository.h"
#include "features/auth/http_auth_repository.h"
#include "features/chat/http_chat_repository.h"
#include "features/sync/platform_outbox_store.h"
#include "features/usage/http_usage_repository.h"

namespace ovrel {
namespace {

// Always offline: the sync coordinator is not part of the program yet.
class IdleSyncControl final : public SyncControl
{
public:
    explicit IdleSyncControl(std::shared_ptr<OutboxStore> store) : m_store(std::move(store)) {}

    CloudSyncState state() const override { return CloudSyncState::offline; }
    QCoro::Task<void> start(QString) override { co_return; }
    QCoro::Task<void> stop() override { co_return; }
    QCoro::Task<void> clearAccount(QString accountId) override
    {
        std::shared_ptr<OutboxStore> store = m_store;
        if (store)
            co_await store->clearAccount(accountId);
    }
    void dispose() override {}

private:
    std::shared_ptr<OutboxStore> m_store;
};

// A client with its close, held weakly so closing after the client has gone does nothing.
template <typename Interface, typename Client>
ServiceClient<Interface> closable(std::shared_ptr<Client> client)
{
    std::weak_ptr<Client> weak = client;
    return ServiceClient<Interface>{std::move(client), [weak] {
                                        if (auto held = weak.lock())
                                            held->close();
                                    }};
}

} // namespace

std::unique_ptr<SyncControl> makeIdleSyncControl()
{
    return std::make_unique<IdleSyncControl>(nullptr);
}

// Each client that its feature builds is plugged in here, in its own function.
ServiceFactory defaultServiceFactory()
{
    ServiceFactory factory;
    factory.auth = [](const QString &baseUrl, const HttpClientSettings &http) {
        HttpAuthRepositoryOptions options;
        options.http = http;
        return std::make_shared<HttpAuthRepository>(baseUrl, std::move(options));
    };
    factory.aiServices = [](const ServiceClientArguments &arguments) {
        return closable<AiServiceRepository>(std::make_shared<HttpAiServiceRepository>(
            arguments.callbacks, arguments.baseUrl, arguments.http));
    };
    // To come with the account-control client: HttpAccountSecurityRepository.
    factory.accountSecurity = [](const ServiceClientArguments &) {
        return ServiceClient<AccountSecurityRepository>{};
    };
    factory.chat = [](const ServiceClientArguments &arguments) {
        return closable<ChatRepository>(
            std::make_shared<HttpChatRepository>(arguments.callbacks, arguments.baseUrl, arguments.http));
    };
    factory.usage = [](const ServiceClientArguments &arguments) {
        return closable<UsageRepository>(
            std::make_shared<HttpUsageRepository>(arguments.callbacks, arguments.baseUrl, arguments.http));
    };
    // To come with the sync transport: HttpSyncTransport.
    factory.syncTransport = [](const ServiceClientArguments &) { return ServiceClient<SyncTransport>{}; };
    factory.outboxStore = [] { return std::shared_ptr<OutboxStore>(createPlatformOutboxStore()); };
    // To come with the sync coordinator: SyncCoordinator over the store and the transport.
    factory.syncCoordinator = [](std::shared_ptr<OutboxStore> store, std::shared_ptr<SyncTransport>) {
        return std::unique_ptr<SyncControl>(std::make_unique<IdleSyncControl>(std::move(store)));
    };
    // To come with the mutation writer: OutboxMutationWriter with the coordinator, the persisted
    // device descriptor provider, the account-id reader, random UUIDs and the clock.
    factory.mutationWriter = [](SyncControl *, std::function<std::optional<QString>()>) {
        return std::shared_ptr<OutboxMutationWriter>();
    };
    return factory;
}

} // namespace ovrel
