#pragma once

#include "features/ai_services/ai_service_repository.h"
#include "support/pending_call.h"

#include <QList>
#include <QString>
#include <optional>
#include <vector>

namespace ovrel::test {

struct ConnectionUpdate
{
    AiServiceConnection connection;
    QString name;
    qint64 timeoutSeconds = 0;
    bool enabled = false;
};

struct ModelUpdate
{
    AiServiceModel model;
    QString displayName;
    bool enabled = false;
};

// An AiServiceRepository whose calls the test answers by hand, in order, through the call logs.
// Every call records its arguments. `immediateConnections`, when set, answers listConnections at once.
class FakeAiServiceRepository final : public AiServiceRepository
{
public:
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

    std::optional<QList<AiServiceConnection>> immediateConnections;

    CallLog<QList<AiServiceConnection>> listCalls;
    CallLog<AiServiceConnection> createCalls;
    CallLog<AiServiceModel> createModelCalls;
    CallLog<AiServiceModelPreview> previewCalls;
    CallLog<AiServiceConnection> updateCalls;
    CallLog<void> deleteCalls;
    CallLog<AiServiceModel> updateModelCalls;
    CallLog<void> deleteModelCalls;
    CallLog<AiServiceRun> createDiscoveryCalls;
    CallLog<AiServiceRun> getDiscoveryCalls;
    CallLog<AiServiceRun> createVerificationCalls;
    CallLog<AiServiceRun> getVerificationCalls;

    std::vector<AiServiceDraft> drafts;
    std::vector<ManualModelRequest> modelRequests;
    std::vector<ModelPreviewRequest> previewRequests;
    std::vector<ConnectionUpdate> connectionUpdates;
    std::vector<AiServiceConnection> deletedConnections;
    std::vector<ModelUpdate> modelUpdates;
    std::vector<AiServiceModel> deletedModels;
    std::vector<QString> discoveryConnectionIds;
    std::vector<QString> discoveryRunIds;
    std::vector<QString> verificationConnectionIds;
    std::vector<QString> verificationRunIds;
};

} // namespace ovrel::test
