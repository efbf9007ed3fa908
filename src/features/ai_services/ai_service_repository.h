#pragma once

#include "core/failure.h"
#include "features/ai_services/ai_service_connection.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <exception>
#include <string>

namespace ovrel {

// The one failure of every AI-connection call. `message` is a finished user text, shown unchanged.
class AiServiceRepositoryException : public Failure
{
public:
    AiServiceRepositoryException(FailureKind kind, QString message,
                                 std::optional<int> statusCode = std::nullopt);

    // "AiServiceRepositoryException(AiServiceFailureKind.<kind>)"; the message is left out.
    QString toString() const;
};

struct ManualModelRequest
{
    QString connectionId;
    QString modelKey; // trimmed; becomes the provider model key and the display name
};

// A look at a provider's model list; creates nothing.
struct ModelPreviewRequest
{
    QString baseUrl; // trimmed
    QString apiKey;  // sent exactly as typed
    qint64 timeoutSeconds = 0;
};

// The service's AI-connection API as the screens see it. Every failure is an
// AiServiceRepositoryException.
class AiServiceRepository
{
public:
    virtual ~AiServiceRepository() = default;

    // Every connection of every kind, each with its models, in the service's order.
    virtual QCoro::Task<QList<AiServiceConnection>> listConnections() = 0;
    // Creates the connection and, when the draft names one, its model. A refused model fails the
    // call but leaves the connection created.
    virtual QCoro::Task<AiServiceConnection> createConnection(AiServiceDraft draft) = 0;
    virtual QCoro::Task<AiServiceModel> createManualModel(ManualModelRequest request) = 0;
    virtual QCoro::Task<AiServiceModelPreview> previewModels(ModelPreviewRequest request) = 0;
    // Sends all three values; the answer carries the models of `connection`.
    virtual QCoro::Task<AiServiceConnection> updateConnection(AiServiceConnection connection, QString name,
                                                              qint64 timeoutSeconds, bool enabled) = 0;
    virtual QCoro::Task<void> deleteConnection(AiServiceConnection connection) = 0;
    virtual QCoro::Task<AiServiceModel> updateProviderModel(AiServiceModel model, QString displayName,
                                                            bool enabled) = 0;
    virtual QCoro::Task<void> deleteProviderModel(AiServiceModel model) = 0;
    // The run carries its discovered model count.
    virtual QCoro::Task<AiServiceRun> createModelDiscoveryRun(QString connectionId) = 0;
    virtual QCoro::Task<AiServiceRun> getModelDiscoveryRun(QString runId) = 0;
    virtual QCoro::Task<AiServiceRun> createVerificationRun(QString connectionId) = 0;
    virtual QCoro::Task<AiServiceRun> getVerificationRun(QString runId) = 0;
};

} // namespace ovrel
