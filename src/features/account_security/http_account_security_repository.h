#pragma once

#include "features/account_security/account_security_repository.h"
#include "network/http_client_core.h"

#include <QString>
#include <chrono>
#include <memory>

namespace ovrel {

class ExportArtifactSaver;

// The client of the account-control API over the shared HTTP core. Stateless after construction;
// retries nothing but the repeat after a token refresh.
class HttpAccountSecurityRepository final : public AccountSecurityRepository
{
public:
    static constexpr std::chrono::seconds requestTimeout{20};
    // Of an error body on the download connection, read for its code and then dropped.
    static constexpr qint64 errorBodyBytes = 64 * 1024;

    // Fails with the base-URL check's ArgumentError. `settings.timeout` is the limit of a whole
    // request, of a download's head and of each silence in a download's body. `saver` is for tests.
    HttpAccountSecurityRepository(AuthCallbacks callbacks, const QString &baseUrl,
                                  HttpClientSettings settings = HttpClientSettings{requestTimeout,
                                                                                   std::nullopt},
                                  std::shared_ptr<ExportArtifactSaver> saver = nullptr);
    ~HttpAccountSecurityRepository() override;
    HttpAccountSecurityRepository(const HttpAccountSecurityRepository &) = delete;
    HttpAccountSecurityRepository &operator=(const HttpAccountSecurityRepository &) = delete;

    QCoro::Task<QList<DeviceSession>> listDeviceSessions() override;
    QCoro::Task<void> revokeDeviceSession(QString deviceId) override;
    QCoro::Task<void> revokeOtherDeviceSessions() override;
    QCoro::Task<AccountExportJob> createExport() override;
    QCoro::Task<AccountExportJob> getExport(QString jobId) override;
    using AccountSecurityRepository::downloadExport;
    QCoro::Task<ExportSaveReceipt> downloadExport(AccountExportJob job,
                                                  ExportSaveProgressFunction progress) override;
    QCoro::Task<AccountDeletionChallenge> createDeletionChallenge() override;
    QCoro::Task<AccountDeletionRequest> createDeletionRequest(AccountDeletionAnswer answer) override;

    // Ends the requests in flight with the connectivity failure; later calls fail the same way.
    void close();

private:
    std::shared_ptr<HttpClientCore> m_core;
    std::shared_ptr<ExportArtifactSaver> m_saver;
    std::chrono::milliseconds m_timeout;
};

} // namespace ovrel
