#pragma once

#include "features/auth/device_descriptor_provider.h"
#include "features/sync/sync_transport.h"
#include "network/http_client_core.h"

#include <QString>
#include <chrono>
#include <memory>

namespace ovrel {

struct HttpSyncTransportOptions
{
    HttpClientSettings http{};
    // Silence on the change-hint stream after which it fails as connectivity; any byte, comment
    // lines included, counts as data.
    std::chrono::milliseconds streamIdleLimit = std::chrono::seconds(20);
    // By default the persisted device identity on the user's settings.
    std::shared_ptr<DeviceDescriptorProvider> deviceDescriptors{};
};

// The client of the service's sync API. Every request carries "x-device-id"; every answer is read
// strictly and every recognised failure is a SyncTransportException.
class HttpSyncTransport final : public SyncTransport
{
public:
    // Fails with ArgumentError "Invalid API base URL" or "API base URL must use HTTPS" ("baseUrl").
    HttpSyncTransport(AuthCallbacks callbacks, const QString &baseUrl, HttpSyncTransportOptions options = {});
    // Closes the client.
    ~HttpSyncTransport() override;
    HttpSyncTransport(const HttpSyncTransport &) = delete;
    HttpSyncTransport &operator=(const HttpSyncTransport &) = delete;

    QCoro::Task<SyncStatus> getStatus() override;
    QCoro::Task<SyncChangePage> listChanges(std::optional<QString> cursor) override;
    QCoro::Task<SyncMutationBatchResult> applyMutations(ApplyMutationsRequest request) override;
    std::unique_ptr<SyncHintStream> streamEvents(qint64 lastEventId) override;

    // Ends the requests in flight with connectivity; later calls fail the same way.
    void close();

    struct Shared;

private:
    // Member coroutines may outlive the transport: they hold this, never `this`.
    std::shared_ptr<Shared> m_shared;
};

} // namespace ovrel
