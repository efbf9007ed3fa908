#pragma once

#include "network/http_types.h"
#include "network/limit_timer.h"

#include <QCoro/QCoroTask>
#include <QSslConfiguration>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace ovrel {

// A response whose status line and headers have arrived; the body is read piece by piece.
// Owns its reply. Destroying it or calling abort() ends the exchange on the wire.
class StreamedResponse
{
public:
    virtual ~StreamedResponse() = default;
    virtual int status() const = 0;
    virtual const HeaderList &headers() const = 0;
    std::optional<QByteArray> header(QByteArrayView name) const { return findHeader(headers(), name); }

    // The next piece of the body, none at its clean end. Throws HttpNetworkError when the body
    // breaks off, and HttpTimeoutError when `idleLimit` (if set) passes without data.
    virtual QCoro::Task<std::optional<QByteArray>> next() = 0;
    virtual void setIdleLimit(std::optional<std::chrono::milliseconds> limit) = 0;

    // Reads the rest of the body and drops it, reading at most `maxBytes` and waiting at most
    // `idleLimit` for data; then the reply is aborted. Never fails.
    virtual QCoro::Task<void> drain(qint64 maxBytes, std::chrono::milliseconds idleLimit) = 0;
    // The same with at most 1 MiB and 20 s.
    QCoro::Task<void> drain() { return drain(1024 * 1024, std::chrono::seconds(20)); }

    // Ends the exchange at once; a pending next() ends with none.
    virtual void abort() = 0;
};

// The two texts of the base-URL check; the sync transport has English ones.
struct BaseUrlTexts
{
    QString invalid;
    QString notHttps;
};

BaseUrlTexts chineseBaseUrlTexts();
BaseUrlTexts englishBaseUrlTexts();

// Trimmed; https with a host and without user information, query or fragment; "/" appended to the
// path. Fails with ArgumentError("...", "baseUrl", untrimmed text).
QUrl validatedBaseUrl(const QString &text, const BaseUrlTexts &texts = chineseBaseUrlTexts());

// What a service client receives from the sign-in controller.
struct AuthCallbacks
{
    std::function<std::optional<QString>()> accessToken;
    std::function<QCoro::Task<void>()> onAuthenticationExpired;
    std::function<QCoro::Task<std::optional<QString>>(QString)> recoverAccessToken;
};

// Settings that tests inject: shorter limits, the test server's CA, and timers they fire by hand.
// Size limits are set per request (HttpRequest::limits).
struct HttpClientSettings
{
    std::chrono::milliseconds timeout = std::chrono::seconds(20);
    std::optional<QSslConfiguration> sslConfiguration;
    // Makes the timers of the time limits; Qt's precise timers when unset.
    LimitTimerFactory timers{};
};

// Builds one attempt of a request; receives the "authorization" header to copy into it and runs
// again for the repeat after a recovery, so every header it makes is made anew.
using RequestBuilder = std::function<HttpRequest(const HeaderList &authorization)>;

// The one HTTP core that every service client owns an instance of: its own network access
// manager, the base URL, the send step and the authenticated-request procedure.
// Redirects are never followed, no cookies are kept, TLS is always verified.
class HttpClientCore
{
public:
    HttpClientCore(const QString &baseUrl, AuthCallbacks callbacks = {}, HttpClientSettings settings = {},
                   const BaseUrlTexts &texts = chineseBaseUrlTexts());
    ~HttpClientCore();
    HttpClientCore(const HttpClientCore &) = delete;
    HttpClientCore &operator=(const HttpClientCore &) = delete;

    const QUrl &baseUrl() const;
    // Resolves a relative path ("auth/sessions") under the base path.
    QUrl resolve(const QString &relativePath) const;
    // The operation word, "-", and a random version-4 UUID.
    static QString idempotencyKey(const QString &operation);

    // One unauthenticated attempt; the limit covers the whole exchange. Throws HttpNetworkError
    // (HttpLimitError past the request's size limits) and HttpTimeoutError.
    QCoro::Task<HttpResponse> send(HttpRequest request);
    // One unauthenticated attempt; the limit covers the wait for the response head, and only the
    // head's size limit applies.
    QCoro::Task<std::unique_ptr<StreamedResponse>> sendStreamed(HttpRequest request);
    // One unauthenticated attempt with a body that may take long to send: the limit covers each
    // stall without upload progress while the body goes out, and then the wait for the head.
    QCoro::Task<std::unique_ptr<StreamedResponse>> sendUpload(HttpRequest request);

    // Bearer token from the callbacks; a 401 is recovered once (streamed bodies drained first).
    // Throws AuthenticatedRequestException, HttpNetworkError, HttpTimeoutError.
    QCoro::Task<HttpResponse> authorized(RequestBuilder builder);
    QCoro::Task<std::unique_ptr<StreamedResponse>> authorizedStream(RequestBuilder builder);

    // Runs the expiry callback and ignores its failure.
    QCoro::Task<void> expireAuthentication();

    // Ends open requests with a network error; later requests fail the same way unsent.
    void close();
    bool isClosed() const;

    struct Private;

private:
    // Shared so that the send steps of running authenticated requests can tell that the core is gone.
    std::shared_ptr<Private> d;
};

} // namespace ovrel
