#include "app/service_factory.h"

#include "features/account_security/http_account_security_repository.h"
#include "features/ai_services/http_ai_service_repository.h"
#include "features/auth/http_auth_repository.h"
#include "features/chat_client/http_chat_repository.h"
#include "features/sync/http_sync_transport.h"
#include "features/sync/outbox_mutation_writer.h"
#include "features/sync/platform_outbox_store.h"
#include "features/sync/sync_coordinator.h"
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

// The coordinator as the root and the shell see it.
class CoordinatorSyncControl final : public SyncControl
{
public:
    CoordinatorSyncControl(std::shared_ptr<OutboxStore> store, std::shared_ptr<SyncTransport> transport)
        : m_coordinator(std::move(store), std::move(transport))
    {
        connect(&m_coordinator, &SyncCoordinator::changed, this, &SyncControl::changed);
    }

    CloudSyncState state() const override { return m_coordinator.state(); }
    QCoro::Task<void> start(QString accountId) override { return m_coordinator.start(std::move(accountId)); }
    QCoro::Task<void> stop() override { return m_coordinator.stop(); }
    QCoro::Task<void> clearAccount(QString accountId) override
    {
        return m_coordinator.clearAccount(std::move(accountId));
    }
    void dispose() override { m_coordinator.dispose(); }
    SyncCoordinator *coordinator() override { return &m_coordinator; }

private:
    SyncCoordinator m_coordinator;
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
    factory.accountSecurity = [](const ServiceClientArguments &arguments) {
        return closable<AccountSecurityRepository>(std::make_shared<HttpAccountSecurityRepository>(
            arguments.callbacks, arguments.baseUrl, arguments.http));
    };
    factory.chat = [](const ServiceClientArguments &arguments) {
        auto client =
            std::make_shared<HttpChatRepository>(arguments.callbacks, arguments.baseUrl, arguments.http);
        ServiceClient<HttpChatRepository> closing = closable<HttpChatRepository>(client);
        return ChatServiceClients{chatClientsOf(client), std::move(closing.close)};
    };
    factory.usage = [](const ServiceClientArguments &arguments) {
        return closable<UsageRepository>(
            std::make_shared<HttpUsageRepository>(arguments.callbacks, arguments.baseUrl, arguments.http));
    };
    factory.syncTransport = [](const ServiceClientArguments &arguments) {
        HttpSyncTransportOptions options;
        options.http = arguments.http;
        return closable<SyncTransport>(
            std::make_shared<HttpSyncTransport>(arguments.callbacks, arguments.baseUrl, std::move(options)));
    };
    factory.outboxStore = [] { return std::shared_ptr<OutboxStore>(createPlatformOutboxStore()); };
    factory.syncCoordinator = [](std::shared_ptr<OutboxStore> store,
                                 std::shared_ptr<SyncTransport> transport) {
        if (!transport)
            return std::unique_ptr<SyncControl>(std::make_unique<IdleSyncControl>(std::move(store)));
        return std::unique_ptr<SyncControl>(
            std::make_unique<CoordinatorSyncControl>(std::move(store), std::move(transport)));
    };
    // The persisted device descriptor provider, random UUIDs and the system clock by default.
    factory.mutationWriter = [](SyncControl *sync, std::function<std::optional<QString>()> accountId) {
        SyncCoordinator *coordinator = sync ? sync->coordinator() : nullptr;
        if (!coordinator)
            return std::shared_ptr<OutboxMutationWriter>();
        return std::make_shared<OutboxMutationWriter>(coordinator, std::move(accountId));
    };
    return factory;
}

} // namespace ovrel
