#pragma once

#include "features/usage/usage_repository.h"
#include "network/http_client_core.h"

#include <QString>
#include <chrono>
#include <memory>

namespace ovrel {

// The one client of the usage service: four GETs, read leniently. Stateless after construction: it
// caches nothing and retries nothing but the repeat after a token refresh.
class HttpUsageRepository final : public UsageRepository
{
public:
    static constexpr std::chrono::seconds requestTimeout{20};

    // Fails with the base-URL check's ArgumentError. `settings` are for tests.
    HttpUsageRepository(AuthCallbacks callbacks, const QString &baseUrl,
                        HttpClientSettings settings = HttpClientSettings{requestTimeout, std::nullopt});
    // Closes the client.
    ~HttpUsageRepository() override;
    HttpUsageRepository(const HttpUsageRepository &) = delete;
    HttpUsageRepository &operator=(const HttpUsageRepository &) = delete;

    QCoro::Task<UsageSummary> getAccountSummary(UsageQuery query) override;
    QCoro::Task<UsageEventPage> listAccountEvents(UsageEventsRequest request) override;
    // An id that is blank, "." or ".." fails with an ArgumentError naming the parameter; nothing is sent.
    QCoro::Task<UsageSummary> getConversationSummary(QString conversationId) override;
    QCoro::Task<UsageGenerationRunDetails> getGenerationRunUsage(QString generationRunId) override;

    // Ends the requests in flight with the connectivity failure; later calls fail the same way.
    void close();

private:
    // The body of a 200 answer to GET `path` with `parameters`; every other outcome is a
    // UsageRepositoryException. Uses only its own locals after its first suspension.
    QCoro::Task<QByteArray> get(QString path, QList<std::pair<QString, QString>> parameters) const;

    std::shared_ptr<HttpClientCore> m_core;
};

} // namespace ovrel
