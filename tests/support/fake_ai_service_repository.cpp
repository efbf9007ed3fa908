#include "support/fake_ai_service_repository.h"

namespace ovrel::test {

QCoro::Task<QList<AiServiceConnection>> FakeAiServiceRepository::listConnections()
{
    const auto call = listCalls.add();
    if (immediateConnections)
        call->succeed(*immediateConnections);
    auto awaiter = call->wait();
    QList<AiServiceConnection> connections = co_await awaiter;
    co_return connections;
}

QCoro::Task<AiServiceConnection> FakeAiServiceRepository::createConnection(AiServiceDraft draft)
{
    drafts.push_back(std::move(draft));
    return awaitNewCall(createCalls);
}

QCoro::Task<AiServiceModel> FakeAiServiceRepository::createManualModel(ManualModelRequest request)
{
    modelRequests.push_back(std::move(request));
    return awaitNewCall(createModelCalls);
}

QCoro::Task<AiServiceModelPreview> FakeAiServiceRepository::previewModels(ModelPreviewRequest request)
{
    previewRequests.push_back(std::move(request));
    return awaitNewCall(previewCalls);
}

QCoro::Task<AiServiceConnection> FakeAiServiceRepository::updateConnection(AiServiceConnection connection,
                                                                           QString name,
                                                                           qint64 timeoutSeconds,
                                                                           bool enabled)
{
    connectionUpdates.push_back({std::move(connection), std::move(name), timeoutSeconds, enabled});
    return awaitNewCall(updateCalls);
}

QCoro::Task<void> FakeAiServiceRepository::deleteConnection(AiServiceConnection connection)
{
    deletedConnections.push_back(std::move(connection));
    return awaitNewCall(deleteCalls);
}

QCoro::Task<AiServiceModel> FakeAiServiceRepository::updateProviderModel(AiServiceModel model,
                                                                         QString displayName, bool enabled)
{
    modelUpdates.push_back({std::move(model), std::move(displayName), enabled});
    return awaitNewCall(updateModelCalls);
}

QCoro::Task<void> FakeAiServiceRepository::deleteProviderModel(AiServiceModel model)
{
    deletedModels.push_back(std::move(model));
    return awaitNewCall(deleteModelCalls);
}

QCoro::Task<AiServiceRun> FakeAiServiceRepository::createModelDiscoveryRun(QString connectionId)
{
    discoveryConnectionIds.push_back(std::move(connectionId));
    return awaitNewCall(createDiscoveryCalls);
}

QCoro::Task<AiServiceRun> FakeAiServiceRepository::getModelDiscoveryRun(QString runId)
{
    discoveryRunIds.push_back(std::move(runId));
    return awaitNewCall(getDiscoveryCalls);
}

QCoro::Task<AiServiceRun> FakeAiServiceRepository::createVerificationRun(QString connectionId)
{
    verificationConnectionIds.push_back(std::move(connectionId));
    return awaitNewCall(createVerificationCalls);
}

QCoro::Task<AiServiceRun> FakeAiServiceRepository::getVerificationRun(QString runId)
{
    verificationRunIds.push_back(std::move(runId));
    return awaitNewCall(getVerificationCalls);
}

} // namespace ovrel::test
