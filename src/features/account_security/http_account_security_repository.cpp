#include "features/account_security/http_account_security_repository.h"

#include "core/argument_error.h"
#include "core/json.h"
#include "core/url_encoding.h"
#include "features/account_security/account_security_exception.h"
#include "features/account_security/account_security_readers.h"
#include "features/account_security/export_artifact_saver_io.h"
#include "features/account_security/export_file_worker.h"
#include "network/authenticated_request.h"
#include "network/request_headers.h"

#include <boost/json/object.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace ovrel {
namespace {

namespace readers = account_security_readers;

AccountSecurityException failure(FailureKind kind, const QString &message)
{
    return AccountSecurityException(kind, message);
}

AccountSecurityException statusFailure(int status, QByteArrayView body)
{
    std::optional<QString> code = readers::errorCode(body);
    QString message = readers::messageFor(status, code);
    return AccountSecurityException(FailureKind::rejected, std::move(message), status, std::move(code));
}

[[noreturn]] void rethrowRequestFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HttpTimeoutError &) {
        throw failure(FailureKind::connectivity, QStringLiteral("连接超时，请检查网络后重试。"));
    } catch (const HttpNetworkError &) {
        throw failure(FailureKind::connectivity,
                      QStringLiteral("无法连接 OvrelChat 服务，请检查网络后重试。"));
    } catch (const AuthenticatedRequestException &refused) {
        if (refused.kind() == AuthenticatedRequestFailureKind::credentialUnavailable)
            throw AccountSecurityException(FailureKind::authentication,
                                           QStringLiteral("为保护账号，请重新登录后继续。"), 401);
        throw failure(FailureKind::connectivity, QStringLiteral("登录状态暂时无法续期，请检查网络后重试。"));
    }
}

[[noreturn]] void rethrowDownloadFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HttpTimeoutError &) {
        throw failure(FailureKind::connectivity, QStringLiteral("下载超时，未保存任何文件。请重新下载。"));
    } catch (const HttpNetworkError &) {
        throw failure(FailureKind::connectivity,
                      QStringLiteral("下载连接失败，未保存任何文件。请重新下载。"));
    }
}

// An id as one path segment. An empty id, "." or ".." would name another path ("devices/../session"),
// so it is refused as a request that cannot be made, before anything is sent.
QString segment(const QString &id)
{
    try {
        return encodePathSegment(id);
    } catch (const ArgumentError &) {
        throw failure(FailureKind::rejected, QStringLiteral("请求未能完成，请稍后重试。"));
    }
}

struct Exchange
{
    QByteArray method;
    QString path;
    std::optional<QByteArray> jsonBody;
    std::optional<QString> idempotencyWord;
    int successStatus = 200;
};

// One authenticated request; the body of its success status, else the mapped failure. Builds the
// headers anew for each sending, so a resend after a refresh gets a new idempotency key.
QCoro::Task<QByteArray> call(std::shared_ptr<HttpClientCore> core, Exchange exchange)
{
    const QUrl url = core->resolve(exchange.path);
    RequestBuilder builder = [url, exchange](const HeaderList &authorization) {
        HeaderList headers = authorization;
        if (exchange.idempotencyWord)
            headers = withIdempotencyKey(std::move(headers), *exchange.idempotencyWord);
        if (exchange.jsonBody)
            headers = withJsonContentType(std::move(headers));
        return HttpRequest{exchange.method, url, std::move(headers), exchange.jsonBody};
    };
    auto attempt = core->authorized(std::move(builder));
    core.reset();
    HttpResponse response;
    try {
        response = co_await std::move(attempt);
    } catch (...) {
        rethrowRequestFailure(std::current_exception());
    }
    if (response.status != exchange.successStatus)
        throw statusFailure(response.status, response.body);
    co_return std::move(response.body);
}

QCoro::Task<ExportSaveReceipt> download(std::shared_ptr<HttpClientCore> core,
                                        std::shared_ptr<ExportArtifactSaver> saver,
                                        std::chrono::milliseconds silence, AccountExportJob job,
                                        ExportSaveProgressFunction progress)
{
    if (job.status != AccountExportStatus::succeeded)
        throw failure(FailureKind::rejected, QStringLiteral("导出文件尚未准备好，请等待状态更新。"));
    const QUrl baseUrl = core->baseUrl();
    std::weak_ptr<HttpClientCore> weakCore = core;

    auto ticketCall = call(std::move(core), Exchange{QByteArrayLiteral("POST"),
                                                     QStringLiteral("me/export-jobs/") + segment(job.id) +
                                                         QStringLiteral("/download-tickets"),
                                                     std::nullopt, QStringLiteral("export-download"), 201});
    const QByteArray ticketBody = co_await std::move(ticketCall);
    const ExportDownloadTicket ticket = readers::parseDownloadTicket(readers::decodeObject(ticketBody));
    const QUrl ticketUrl = readers::validatedTicketUri(ticket.ticketUrl, baseUrl);

    // The ticket is the credential: no header of ours, no token, no redirect followed.
    QCoro::Task<std::unique_ptr<StreamedResponse>> sending;
    {
        auto strong = weakCore.lock();
        if (!strong)
            throw failure(FailureKind::connectivity,
                          QStringLiteral("下载连接失败，未保存任何文件。请重新下载。"));
        sending = strong->sendStreamed(HttpRequest{QByteArrayLiteral("GET"), ticketUrl, {}, std::nullopt});
    }
    std::unique_ptr<StreamedResponse> response;
    try {
        response = co_await std::move(sending);
    } catch (...) {
        rethrowDownloadFailure(std::current_exception());
    }
    // Each silence of the body gets the limit anew: a large file on a slow link is not a time-out.
    response->setIdleLimit(silence);

    const int status = response->status();
    if (status != 200) {
        QByteArray body;
        try {
            while (body.size() < HttpAccountSecurityRepository::errorBodyBytes) {
                auto reading = response->next();
                std::optional<QByteArray> chunk = co_await std::move(reading);
                if (!chunk)
                    break;
                body.append(*chunk);
            }
        } catch (...) {
            // The status decides; a broken error body only loses its code.
        }
        response->abort();
        throw statusFailure(status, body.left(HttpAccountSecurityRepository::errorBodyBytes));
    }
    const QByteArray contentType = response->header("content-type").value_or(QByteArray()).toLower();
    if (!contentType.startsWith("application/zip")) {
        response->abort();
        readers::throwMalformed();
    }

    // The file is written on the export thread; its progress comes back as each chunk is in.
    const std::optional<qint64> announced = announcedLength(response->headers());
    ExportFileWorker::Progress written;
    if (progress)
        written = [progress, announced](qint64 bytes) { progress(ExportSaveProgress{bytes, announced}); };
    std::unique_ptr<ExportFileWorker> file;
    qint64 total = 0;
    for (;;) {
        std::optional<QByteArray> chunk;
        try {
            auto reading = response->next();
            chunk = co_await std::move(reading);
        } catch (...) {
            response->abort();
            if (file)
                file->cancel();
            rethrowDownloadFailure(std::current_exception());
        }
        if (!chunk)
            break;
        if (chunk->isEmpty())
            continue;
        total += chunk->size();
        try {
            if (!file)
                file = std::make_unique<ExportFileWorker>(saver, readers::exportFilename(job.createdAt),
                                                          written);
            auto writing = file->write(std::move(*chunk));
            co_await std::move(writing);
        } catch (...) {
            response->abort();
            throw;
        }
    }
    response->abort();
    if (total == 0)
        readers::throwMalformed(); // an empty file is no export
    auto committing = file->commit();
    ExportSaveReceipt receipt = co_await std::move(committing);
    co_return receipt;
}

} // namespace

HttpAccountSecurityRepository::HttpAccountSecurityRepository(AuthCallbacks callbacks, const QString &baseUrl,
                                                             HttpClientSettings settings,
                                                             std::shared_ptr<ExportArtifactSaver> saver)
    : m_timeout(settings.timeout)
{
    m_core = std::make_shared<HttpClientCore>(baseUrl, std::move(callbacks), std::move(settings));
    m_saver = saver ? std::move(saver) : std::make_shared<IoExportArtifactSaver>();
}

HttpAccountSecurityRepository::~HttpAccountSecurityRepository()
{
    m_core->close();
}

void HttpAccountSecurityRepository::close()
{
    m_core->close();
}

QCoro::Task<QList<DeviceSession>> HttpAccountSecurityRepository::listDeviceSessions()
{
    auto request = call(m_core, Exchange{QByteArrayLiteral("GET"), QStringLiteral("devices"), std::nullopt,
                                         std::nullopt, 200});
    const QByteArray body = co_await std::move(request);
    co_return readers::parseDeviceSessions(readers::decodeObject(body));
}

QCoro::Task<void> HttpAccountSecurityRepository::revokeDeviceSession(QString deviceId)
{
    const QString path = QStringLiteral("devices/") + segment(deviceId) + QStringLiteral("/session");
    auto request = call(m_core, Exchange{QByteArrayLiteral("DELETE"), path, std::nullopt, std::nullopt, 204});
    co_await std::move(request);
}

QCoro::Task<void> HttpAccountSecurityRepository::revokeOtherDeviceSessions()
{
    auto request = call(m_core, Exchange{QByteArrayLiteral("DELETE"), QStringLiteral("devices/sessions"),
                                         std::nullopt, std::nullopt, 204});
    co_await std::move(request);
}

QCoro::Task<AccountExportJob> HttpAccountSecurityRepository::createExport()
{
    boost::json::object body;
    body["format"] = "JSON_ZIP";
    auto request = call(m_core, Exchange{QByteArrayLiteral("POST"), QStringLiteral("me/export-jobs"),
                                         json::write(body), QStringLiteral("account-export"), 202});
    const QByteArray answer = co_await std::move(request);
    co_return readers::parseExportJob(readers::decodeObject(answer));
}

QCoro::Task<AccountExportJob> HttpAccountSecurityRepository::getExport(QString jobId)
{
    const QString path = QStringLiteral("me/export-jobs/") + segment(jobId);
    auto request = call(m_core, Exchange{QByteArrayLiteral("GET"), path, std::nullopt, std::nullopt, 200});
    const QByteArray answer = co_await std::move(request);
    co_return readers::parseExportJob(readers::decodeObject(answer));
}

QCoro::Task<ExportSaveReceipt>
HttpAccountSecurityRepository::downloadExport(AccountExportJob job, ExportSaveProgressFunction progress)
{
    return download(m_core, m_saver, m_timeout, std::move(job), std::move(progress));
}

QCoro::Task<AccountDeletionChallenge> HttpAccountSecurityRepository::createDeletionChallenge()
{
    auto request = call(m_core, Exchange{QByteArrayLiteral("POST"), QStringLiteral("me/deletion-challenges"),
                                         std::nullopt, QStringLiteral("deletion-challenge"), 201});
    const QByteArray answer = co_await std::move(request);
    co_return readers::parseDeletionChallenge(readers::decodeObject(answer));
}

QCoro::Task<AccountDeletionRequest>
HttpAccountSecurityRepository::createDeletionRequest(AccountDeletionAnswer answer)
{
    boost::json::object body;
    body["challenge_id"] = json::fromQString(answer.challenge.id);
    body["confirmation_phrase"] = json::fromQString(answer.confirmationPhrase);
    auto request = call(m_core, Exchange{QByteArrayLiteral("POST"), QStringLiteral("me/deletion-requests"),
                                         json::write(body), QStringLiteral("account-deletion"), 202});
    const QByteArray reply = co_await std::move(request);
    co_return readers::parseDeletionRequest(readers::decodeObject(reply));
}

} // namespace ovrel
