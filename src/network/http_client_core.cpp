#include "network/http_client_core.h"

#include "core/argument_error.h"
#include "core/failure_log.h"
#include "core/log_categories.h"
#include "core/uuid.h"
#include "network/authenticated_request.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <coroutine>
#include <utility>

namespace ovrel {

BaseUrlTexts chineseBaseUrlTexts()
{
    return {QStringLiteral("API 地址无效"), QStringLiteral("API 地址必须使用 HTTPS")};
}

BaseUrlTexts englishBaseUrlTexts()
{
    return {QStringLiteral("Invalid API base URL"), QStringLiteral("API base URL must use HTTPS")};
}

QUrl validatedBaseUrl(const QString &text, const BaseUrlTexts &texts)
{
    const auto invalid = [&] { return ArgumentError(texts.invalid, QStringLiteral("baseUrl"), text); };
    QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        !url.query().isEmpty() || !url.fragment().isEmpty())
        throw invalid();
    if (url.scheme() != QLatin1String("https"))
        throw ArgumentError(texts.notHttps, QStringLiteral("baseUrl"), text);
    // An empty "?" or "#" carries nothing; drop it so resolved paths stay clean.
    url.setQuery(QString());
    url.setFragment(QString());
    url.setUserInfo(QString());
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/'))) {
        path.append(QLatin1Char('/'));
        url.setPath(path, QUrl::TolerantMode);
    }
    return url;
}

namespace {

// Stores nothing and sends nothing.
class NoCookieJar : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
    bool insertCookie(const QNetworkCookie &) override { return false; }
    bool updateCookie(const QNetworkCookie &) override { return false; }
};

// The error Qt 6.4 sets for a status of 400 and above, once the body has ended.
QNetworkReply::NetworkError errorOfStatus(int status)
{
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        return status > 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

// Whether a reply's error only mirrors its HTTP status, so that the reply is an ordinary answer.
// Any other error is a failure of the exchange, even after a complete head: among them Qt's own
// refusals of the body (an encoding it cannot decode, a decoding that breaks, or one its safety
// check stops because it expands without bound), which it reports with content errors too.
bool standsForStatus(QNetworkReply::NetworkError error, int status)
{
    if (error == QNetworkReply::NoError)
        return true;
    return status >= 400 && error == errorOfStatus(status);
}

std::string describe(const char *what, QNetworkReply *reply)
{
    std::string text = what;
    if (reply)
        text += ": " + reply->errorString().toStdString();
    return text;
}

// What Qt buffers of a body before we read it: without a bound, a reply that nobody reads (or a
// flood faster than we read) grows inside Qt without limit.
constexpr qint64 readBufferBytes = 256 * 1024;

// One exchange on the wire. Owns its reply and hears the reply's signals through queued
// connections, so a coroutine never resumes inside a signal of the reply (which it might then
// destroy). Deleted with deleteLater for the same reason.
class ReplyExchange : public QObject
{
public:
    enum class Limit
    {
        wholeExchange,
        head,
        // A long upload: the limit restarts with every piece of the body sent, so it covers each
        // stall while sending and then the wait for the head.
        headAfterUpload
    };

    ReplyExchange(QNetworkReply *reply, std::chrono::milliseconds limit, Limit kind,
                  const LimitTimerFactory &timers)
        : m_reply(reply), m_kind(kind), m_limitTimer(timers()), m_idleTimer(timers())
    {
        reply->setReadBufferSize(readBufferBytes);
        connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyExchange::onMetaData,
                Qt::QueuedConnection);
        connect(reply, &QNetworkReply::readyRead, this, &ReplyExchange::wake, Qt::QueuedConnection);
        connect(reply, &QNetworkReply::finished, this, &ReplyExchange::onFinished, Qt::QueuedConnection);
        // A refused decoding is reported while Qt may go on reading the rest of the body.
        connect(reply, &QNetworkReply::errorOccurred, this, &ReplyExchange::wake, Qt::QueuedConnection);
        connect(reply, &QObject::destroyed, this, &ReplyExchange::wake, Qt::QueuedConnection);
        if (kind == Limit::headAfterUpload) {
            connect(reply, &QNetworkReply::uploadProgress, this, [this, limit] {
                if (!m_timedOut && !hasStatus())
                    m_limitTimer->start(limit, m_onLimit);
            });
        }

        m_onLimit = [this] {
            m_timedOut = true;
            if (m_reply)
                m_reply->abort();
            wake();
        };
        m_limitTimer->start(limit, m_onLimit);
    }

    ~ReplyExchange() override { release(); }

    // Suspends until the next thing that happens to the reply.
    struct Changed
    {
        ReplyExchange *exchange;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { exchange->m_waiter = handle; }
        void await_resume() const noexcept {}
    };
    Changed changed() { return Changed{this}; }

    QNetworkReply *reply() const { return m_reply; }
    bool timedOut() const { return m_timedOut; }
    bool closed() const { return m_closed; }

    bool hasStatus() const
    {
        return m_reply && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    }
    bool finished() const { return !m_reply || m_reply->isFinished(); }
    bool ended() const { return m_timedOut || m_closed || finished(); }

    // The close() of the owning client: an unfinished exchange ends as a network failure.
    void closeByClient()
    {
        if (!m_reply || m_reply->isFinished())
            return;
        m_closed = true;
        m_limitTimer->stop();
        m_reply->abort();
        wakeSoon();
    }

    void wakeSoon() { QMetaObject::invokeMethod(this, &ReplyExchange::wake, Qt::QueuedConnection); }

    // Throws the failure of an exchange that ended without a usable head.
    void checkHead() const
    {
        if (m_timedOut)
            throw HttpTimeoutError();
        if (m_closed)
            throw HttpNetworkError("client closed");
        if (!m_reply)
            throw HttpNetworkError("reply released");
        if (!hasStatus())
            throw HttpNetworkError(describe("no response", m_reply));
    }

    // Refuses a head larger than the limit and, for whole responses, a declared body larger than
    // the limit, before the body is read. Qt 6.4 reads the head itself, a byte at a time and without
    // a bound, and reports nothing of it until it has ended, so a head that never ends is bounded
    // only in time, by the head limit: over loopback some 480 MB arrive (540 MB held) within the
    // 20 s, all of it freed when the aborted reply goes.
    void checkSizes(const ResponseLimits &limits, bool wholeBody)
    {
        qint64 headSize = 0;
        const auto pairs = m_reply->rawHeaderPairs();
        for (const auto &pair : pairs)
            headSize += pair.first.size() + pair.second.size() + 4;
        headSize += m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray().size() + 15;
        if (headSize > limits.headBytes)
            refuse("response head too large");
        if (!wholeBody)
            return;
        bool known = false;
        const qint64 declared = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && declared > limits.bodyBytes)
            refuse("declared response body too large");
    }

    // Moves what has arrived of the body into `body`, refusing more than `limit` bytes.
    void readBody(QByteArray &body, qint64 limit)
    {
        checkDecoding();
        const qint64 available = m_reply ? m_reply->bytesAvailable() : 0;
        if (available <= 0)
            return;
        checkEncoding();
        if (body.size() + available > limit)
            refuse("response body too large");
        body.append(m_reply->readAll());
    }

    // Qt decodes the encodings it asks for itself and passes any other through as it came; such
    // bytes are no body that anyone can read. Checked once the body begins.
    void checkEncoding()
    {
        if (std::exchange(m_encodingChecked, true) || !m_reply)
            return;
        const QByteArray coding = m_reply->rawHeader("content-encoding").trimmed().toLower();
        for (const char *decoded : {"", "identity", "gzip", "x-gzip", "deflate", "br", "zstd"}) {
            if (coding == decoded)
                return;
        }
        fail("response body in an encoding that was not asked for");
    }

    // Qt's refusal of the body's decoding (an encoding it cannot set up, a decoding that breaks,
    // or one that its safety check stops because it expands without bound) ends the exchange at
    // once: what Qt hands on afterwards is no longer the body.
    void checkDecoding()
    {
        if (!m_reply)
            return;
        const QNetworkReply::NetworkError error = m_reply->error();
        // Transport and proxy errors lie below 200; they end the reply, after its data.
        if (error >= QNetworkReply::ContentAccessDenied && !standsForStatus(error, status()))
            fail(describe("response body could not be decoded", m_reply));
    }

    // A transport error, or a refused or broken decoding, after the head: the body broke off.
    bool bodyBroken() const
    {
        return m_reply && m_reply->isFinished() && !standsForStatus(m_reply->error(), status());
    }

    int status() const { return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }
    HeaderList headers() const
    {
        HeaderList list;
        for (const auto &pair : m_reply->rawHeaderPairs())
            list.append({pair.first, pair.second});
        return list;
    }

    void stopLimit() { m_limitTimer->stop(); }

    void startIdle(std::optional<std::chrono::milliseconds> limit)
    {
        m_idleTimedOut = false;
        if (!limit)
            return;
        m_idleTimer->start(*limit, [this] {
            m_idleTimedOut = true;
            wake();
        });
    }
    bool stopIdle()
    {
        m_idleTimer->stop();
        return std::exchange(m_idleTimedOut, false);
    }

    // Ends the exchange on the wire (when still open) and lets the reply go.
    void release()
    {
        m_limitTimer->stop();
        m_idleTimer->stop();
        if (!m_reply)
            return;
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }

private:
    [[noreturn]] void refuse(const char *what)
    {
        release();
        throw HttpLimitError(what);
    }
    [[noreturn]] void fail(const std::string &what)
    {
        release();
        throw HttpNetworkError(what);
    }
    void onMetaData()
    {
        if (m_kind != Limit::wholeExchange && hasStatus())
            m_limitTimer->stop();
        wake();
    }
    void onFinished()
    {
        m_limitTimer->stop();
        wake();
    }
    void wake()
    {
        if (auto handle = std::exchange(m_waiter, nullptr))
            handle.resume();
    }

    QPointer<QNetworkReply> m_reply;
    Limit m_kind;
    std::unique_ptr<LimitTimer> m_limitTimer;
    std::function<void()> m_onLimit;
    std::unique_ptr<LimitTimer> m_idleTimer;
    bool m_timedOut = false;
    bool m_idleTimedOut = false;
    bool m_closed = false;
    bool m_encodingChecked = false;
    std::coroutine_handle<> m_waiter;
};

struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};
using ExchangePtr = std::unique_ptr<ReplyExchange, DeleteLater>;

class QtStreamedResponse final : public StreamedResponse
{
public:
    explicit QtStreamedResponse(ExchangePtr exchange)
        : m_exchange(std::move(exchange)), m_status(m_exchange->status()), m_headers(m_exchange->headers())
    {
    }
    ~QtStreamedResponse() override { m_exchange->release(); }

    int status() const override { return m_status; }
    const HeaderList &headers() const override { return m_headers; }
    void setIdleLimit(std::optional<std::chrono::milliseconds> limit) override { m_idleLimit = limit; }

    QCoro::Task<std::optional<QByteArray>> next() override
    {
        ReplyExchange *exchange = m_exchange.get();
        for (;;) {
            if (m_aborted)
                co_return std::nullopt;
            if (m_idleTimedOut)
                throw HttpTimeoutError();
            QNetworkReply *reply = exchange->reply();
            if (exchange->closed())
                throw HttpNetworkError("client closed");
            if (!reply)
                throw HttpNetworkError("reply released");
            exchange->checkDecoding();
            if (reply->bytesAvailable() > 0) {
                exchange->checkEncoding();
                co_return reply->readAll();
            }
            if (reply->isFinished()) {
                if (exchange->bodyBroken())
                    throw HttpNetworkError(describe("response body broken off", reply));
                co_return std::nullopt;
            }
            exchange->startIdle(m_idleLimit);
            auto change = exchange->changed();
            co_await change;
            if (exchange->stopIdle() && !m_aborted) {
                m_idleTimedOut = true;
                exchange->release();
            }
        }
    }

    using StreamedResponse::drain;
    QCoro::Task<void> drain(qint64 maxBytes, std::chrono::milliseconds idleLimit) override
    {
        const auto savedLimit = m_idleLimit;
        m_idleLimit = idleLimit;
        qint64 total = 0;
        try {
            while (total < maxBytes) {
                auto piece = next();
                const std::optional<QByteArray> data = co_await std::move(piece);
                if (!data)
                    break;
                total += data->size();
            }
        } catch (...) {
            // The body is dropped either way.
            logFailure(lcNetwork(), "response body not drained", std::current_exception());
        }
        m_idleLimit = savedLimit;
        abort();
    }

    void abort() override
    {
        if (m_aborted)
            return;
        m_aborted = true;
        m_exchange->release();
        // A pending next() resumes and sees the abort.
        m_exchange->wakeSoon();
    }

private:
    ExchangePtr m_exchange;
    int m_status;
    HeaderList m_headers;
    std::optional<std::chrono::milliseconds> m_idleLimit;
    bool m_aborted = false;
    bool m_idleTimedOut = false;
};

} // namespace

struct HttpClientCore::Private
{
    QUrl baseUrl;
    AuthCallbacks callbacks;
    HttpClientSettings settings;
    std::unique_ptr<QNetworkAccessManager> manager;
    LimitTimerFactory timers;
    bool closed = false;
    QList<QPointer<ReplyExchange>> open;

    ExchangePtr start(const HttpRequest &request, ReplyExchange::Limit kind)
    {
        if (closed)
            throw HttpNetworkError("client closed");
        QNetworkRequest qtRequest(request.url);
        qtRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                               QNetworkRequest::ManualRedirectPolicy);
        qtRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        qtRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        qtRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        qtRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        // HTTP/1.1 only: the framing that the tests exercise on the wire is the one that runs.
        qtRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        if (settings.sslConfiguration)
            qtRequest.setSslConfiguration(*settings.sslConfiguration);
        for (const auto &[name, value] : request.headers)
            qtRequest.setRawHeader(name, value);

        QNetworkReply *reply = nullptr;
        if (request.method == "HEAD")
            reply = manager->head(qtRequest);
        else if (request.body)
            // A custom verb, so Qt adds no content type of its own to a POST body.
            reply = manager->sendCustomRequest(qtRequest, request.method, *request.body);
        else
            reply = manager->sendCustomRequest(qtRequest, request.method);

        ExchangePtr exchange(new ReplyExchange(reply, settings.timeout, kind, timers));
        open.removeIf([](const QPointer<ReplyExchange> &entry) { return entry.isNull(); });
        open.append(exchange.get());
        return exchange;
    }

    // Member coroutines of a client may outlive it: after the first suspension they use only
    // their own locals.
    QCoro::Task<HttpResponse> send(HttpRequest request)
    {
        const ResponseLimits limits = request.limits;
        const bool hasBody = request.method != "HEAD"; // a HEAD answer's length is the GET body's
        ExchangePtr exchange = start(request, ReplyExchange::Limit::wholeExchange);
        // The body is taken as it arrives, so Qt never holds more than its read buffer.
        QByteArray body;
        bool checked = false;
        for (;;) {
            if (exchange->timedOut() || exchange->closed())
                break;
            if (exchange->hasStatus()) {
                if (!std::exchange(checked, true))
                    exchange->checkSizes(limits, hasBody);
                exchange->readBody(body, limits.bodyBytes);
            }
            if (exchange->finished())
                break;
            auto change = exchange->changed();
            co_await change;
        }
        exchange->checkHead();
        if (exchange->bodyBroken())
            throw HttpNetworkError(describe("response body broken off", exchange->reply()));
        HttpResponse response;
        response.status = exchange->status();
        response.headers = exchange->headers();
        response.body = std::move(body);
        co_return response;
    }

    QCoro::Task<std::unique_ptr<StreamedResponse>> sendStreamed(HttpRequest request)
    {
        return sendStreamedWith(std::move(request), ReplyExchange::Limit::head);
    }

    QCoro::Task<std::unique_ptr<StreamedResponse>> sendStreamedWith(HttpRequest request,
                                                                    ReplyExchange::Limit kind)
    {
        ExchangePtr exchange = start(request, kind);
        while (!exchange->ended() && !exchange->hasStatus()) {
            auto change = exchange->changed();
            co_await change;
        }
        exchange->checkHead();
        exchange->stopLimit();
        exchange->checkSizes(request.limits, false);
        std::unique_ptr<StreamedResponse> response =
            std::make_unique<QtStreamedResponse>(std::move(exchange));
        co_return response;
    }
};

namespace {

QCoro::Task<void> runExpiry(std::function<QCoro::Task<void>()> onAuthenticationExpired)
{
    co_await detail::invalidateSilently(std::move(onAuthenticationExpired));
}

HeaderList authorizationHeader(const QString &token)
{
    return {{QByteArrayLiteral("authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8()}};
}

// One attempt of an authenticated request through `send` (whole or streamed); a core destroyed
// meanwhile fails it as closed.
template <typename R>
QCoro::Task<R> sendAttempt(std::weak_ptr<HttpClientCore::Private> core, RequestBuilder builder, QString token,
                           QCoro::Task<R> (HttpClientCore::Private::*send)(HttpRequest))
{
    QCoro::Task<R> attempt;
    {
        auto strong = core.lock();
        if (!strong)
            throw HttpNetworkError("client closed");
        attempt = ((*strong).*send)(builder(authorizationHeader(token)));
    }
    R response = co_await std::move(attempt);
    co_return response;
}

// The authenticated-request procedure over the core's callbacks and one kind of send step.
template <typename R>
QCoro::Task<R> authorizedThrough(const std::shared_ptr<HttpClientCore::Private> &core, RequestBuilder builder,
                                 QCoro::Task<R> (HttpClientCore::Private::*send)(HttpRequest),
                                 std::function<QCoro::Task<void>(R &)> discard)
{
    std::function<QCoro::Task<R>(QString)> step = [weak = std::weak_ptr<HttpClientCore::Private>(core),
                                                   builder = std::move(builder), send](QString token) {
        return sendAttempt<R>(weak, builder, std::move(token), send);
    };
    std::function<QCoro::Task<void>()> expire = [callback = core->callbacks.onAuthenticationExpired] {
        return runExpiry(callback);
    };
    return sendAuthenticatedRequest<R>(core->callbacks.accessToken, std::move(expire),
                                       core->callbacks.recoverAccessToken, std::move(step),
                                       std::move(discard));
}

} // namespace

HttpClientCore::HttpClientCore(const QString &baseUrl, AuthCallbacks callbacks, HttpClientSettings settings,
                               const BaseUrlTexts &texts)
    : d(std::make_shared<Private>())
{
    d->baseUrl = validatedBaseUrl(baseUrl, texts);
    d->callbacks = std::move(callbacks);
    d->settings = std::move(settings);
    d->timers = d->settings.timers ? d->settings.timers : LimitTimerFactory(&makeQtLimitTimer);
    d->manager = std::make_unique<QNetworkAccessManager>();
    d->manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    d->manager->setCookieJar(new NoCookieJar(d->manager.get()));
    d->manager->setAutoDeleteReplies(false);
    d->manager->setStrictTransportSecurityEnabled(false);
}

HttpClientCore::~HttpClientCore()
{
    close();
    // Replies still held by streamed responses go with the manager; those hold them by QPointer.
    d->manager.reset();
}

const QUrl &HttpClientCore::baseUrl() const
{
    return d->baseUrl;
}

QUrl HttpClientCore::resolve(const QString &relativePath) const
{
    return d->baseUrl.resolved(QUrl(relativePath, QUrl::TolerantMode));
}

QString HttpClientCore::idempotencyKey(const QString &operation)
{
    return operation + QLatin1Char('-') + randomUuidV4();
}

QCoro::Task<HttpResponse> HttpClientCore::send(HttpRequest request)
{
    return d->send(std::move(request));
}

QCoro::Task<std::unique_ptr<StreamedResponse>> HttpClientCore::sendStreamed(HttpRequest request)
{
    return d->sendStreamed(std::move(request));
}

QCoro::Task<std::unique_ptr<StreamedResponse>> HttpClientCore::sendUpload(HttpRequest request)
{
    return d->sendStreamedWith(std::move(request), ReplyExchange::Limit::headAfterUpload);
}

QCoro::Task<HttpResponse> HttpClientCore::authorized(RequestBuilder builder)
{
    return authorizedThrough<HttpResponse>(d, std::move(builder), &Private::send, nullptr);
}

QCoro::Task<std::unique_ptr<StreamedResponse>> HttpClientCore::authorizedStream(RequestBuilder builder)
{
    using Streamed = std::unique_ptr<StreamedResponse>;
    // The refused response lives on in the procedure's frame until its drain has ended.
    std::function<QCoro::Task<void>(Streamed &)> discard = [](Streamed &response) {
        return response->drain();
    };
    return authorizedThrough<Streamed>(d, std::move(builder), &Private::sendStreamed, std::move(discard));
}

QCoro::Task<void> HttpClientCore::expireAuthentication()
{
    return runExpiry(d->callbacks.onAuthenticationExpired);
}

void HttpClientCore::close()
{
    d->closed = true;
    const auto open = std::exchange(d->open, {});
    for (const auto &exchange : open) {
        if (exchange)
            exchange->closeByClient();
    }
}

bool HttpClientCore::isClosed() const
{
    return d->closed;
}

} // namespace ovrel
