#pragma once

#include "features/ai_services/ai_service_repository.h"
#include "network/http_client_core.h"

#include <QString>
#include <memory>

namespace ovrel {

// The one client of the AI-connection service. Holds nothing but its HTTP core: no cache, no
// timer, no retry but the repeat after a token refresh. API keys live only in the request of the
// call that sends them; redirects are never followed, so a key never travels to another host.
class HttpAiServiceRepository final : public AiServiceRepository
{
public:
    // Fails with the base-URL check's ArgumentError. `settings` is for tests.
    HttpAiServiceRepository(AuthCallbacks callbacks, const QString &baseUrl,
                            HttpClientSettings settings = {});
    // Closes the client.
    ~HttpAiServiceRepository() override;
    HttpAiServiceRepository(const HttpAiServiceRepository &) = delete;
    HttpAiServiceRepository &operator=(const HttpAiServiceRepository &) = delete;

    QCoro::Task<QList<AiServiceConnection>> listConnections() override;
    QCoro::Task<AiServiceConnection> createConnection(AiServiceDraft draft) override;
    QCoro::Task<AiServiceModel> createManualModel(ManualModelRequest request) override;
    QCoro::Task<AiServiceModelPreview> previewModels(ModelPreviewRequest request) override;
    QCoro::Task<AiServiceConnection> updateConnection(AiServiceConnection connection, QString name,
                                                      qint64 timeoutSeconds, bool enabled) override;
    QCoro::Task<void> deleteConnection(AiServiceConnection connection) override;
    QCoro::Task<AiServiceModel> updateProviderModel(AiServiceModel model, QString displayName,
                                                    bool enabled) override;
    QCoro::Task<void> deleteProviderModel(AiServiceModel model) override;
    QCoro::Task<AiServiceRun> createModelDiscoveryRun(QString connectionId) override;
    QCoro::Task<AiServiceRun> getModelDiscoveryRun(QString runId) override;
    QCoro::Task<AiServiceRun> createVerificationRun(QString connectionId) override;
    QCoro::Task<AiServiceRun> getVerificationRun(QString runId) override;

    // Ends the requests in flight with the connectivity failure; later calls fail the same way.
    void close();

private:
    // Operations run on after the client is gone only through this weak handle, and then fail as
    // closed: member coroutines touch no member after their first suspension.
    std::shared_ptr<HttpClientCore> m_core;
};

} // namespace ovrel
