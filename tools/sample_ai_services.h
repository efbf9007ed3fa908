/*
 * Answers the repository calls of a rendered page from public fields and fixed values instead of a
 * service. The fields are read when a call's body runs, so they have to be set before the call is
 * made. Calls meant to stay in flight await NeverAnswered, while the others finish with canned
 * values or hand their argument back.
 */
#pragma once

// The one sample AI-connection client of render_page: the connections it lists, a list that never
// answers or fails, and the calls of the connections page.

#include "features/ai_services/ai_service_repository.h"

#include <QList>
#include <QString>
#include <coroutine>
#include <exception>

namespace ovrel::render {

// Never resumes: a request still on its way when the picture is taken (every render's wait).
struct NeverAnswered
{
    // Returning false forces the suspension, and await_suspend then drops the handle, so nothing
    // is left that could resume the coroutine.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept {}
};

class SampleAiServiceRepository final : public AiServiceRepository
{
public:
    QList<AiServiceConnection> connections;
    bool listHangs = false;
    // Thrown by listConnections when set.
    std::exception_ptr listFailure;
    bool previewHangs = false;

    QCoro::Task<QList<AiServiceConnection>> listConnections() override
    {
        // Hanging wins over failing: with both set, the call never gets as far as the exception.
        if (listHangs)
            co_await NeverAnswered();
        // Thrown inside the coroutine, so the exception reaches the caller when it awaits the
        // task.
        if (listFailure)
            std::rethrow_exception(listFailure);
        // A copy: QCoro moves from a member that is co_returned.
        co_return QList<AiServiceConnection>(connections);
    }
    QCoro::Task<AiServiceConnection> createConnection(AiServiceDraft) override
    {
        co_await NeverAnswered();
        // Not reached; it gives the coroutine a value on its formal way out.
        co_return AiServiceConnection{};
    }
    QCoro::Task<AiServiceModel> createManualModel(ManualModelRequest) override
    {
        co_await NeverAnswered();
        co_return AiServiceModel{};
    }
    QCoro::Task<AiServiceModelPreview> previewModels(ModelPreviewRequest) override
    {
        if (previewHangs)
            co_await NeverAnswered();
        co_return AiServiceModelPreview{QStringLiteral("SUCCEEDED"),
                                        {{QStringLiteral("image-1"), QStringLiteral("image-1")},
                                         {QStringLiteral("flux-pro"), QStringLiteral("Flux Pro")}},
                                        std::nullopt};
    }
    QCoro::Task<AiServiceConnection> updateConnection(AiServiceConnection c, QString, qint64, bool) override
    {
        co_return c;
    }
    QCoro::Task<void> deleteConnection(AiServiceConnection) override { co_return; }
    QCoro::Task<AiServiceModel> updateProviderModel(AiServiceModel m, QString, bool) override { co_return m; }
    QCoro::Task<void> deleteProviderModel(AiServiceModel) override { co_return; }
    QCoro::Task<AiServiceRun> createModelDiscoveryRun(QString) override
    {
        co_return AiServiceRun{QStringLiteral("d1"), AiServiceRunStatus::succeeded, 2, std::nullopt};
    }
    QCoro::Task<AiServiceRun> getModelDiscoveryRun(QString) override { co_return AiServiceRun{}; }
    QCoro::Task<AiServiceRun> createVerificationRun(QString id) override
    {
        // The id image-1 shows the failed state. Another id stays running, since
        // getVerificationRun never answers.
        if (id == QLatin1String("image-1"))
            co_return AiServiceRun{QStringLiteral("v2"), AiServiceRunStatus::failed, std::nullopt,
                                   QStringLiteral("PROVIDER_AUTH_FAILED")};
        co_return AiServiceRun{QStringLiteral("v1"), AiServiceRunStatus::running, std::nullopt, std::nullopt};
    }
    QCoro::Task<AiServiceRun> getVerificationRun(QString) override
    {
        co_await NeverAnswered();
        co_return AiServiceRun{};
    }
};

} // namespace ovrel::render
