/*
 * Talks to the sync API over HTTP: status, change pages, mutation batches and a stream of change
 * hints. Each request is described by a builder that makes it from a set of headers, so the
 * authenticated send can repeat it with a recovered token. An attempt first resolves the device
 * id, then takes the client from the state shared by the transport and its coroutines. Whole
 * answers must be 200 and go to the sync_answers readers, while hint streams open on their first
 * read and feed chunks to a reader. Errors from the send are mapped to sync failures in one place.
 * Coroutines hold the shared state instead of the transport, so they can finish after it is
 * destroyed.
 */
#include "features/sync/http_sync_transport.h"

#include "core/async.h"
#include "core/json.h"
#include "core/log_categories.h"
#include "core/url_encoding.h"
#include "features/sync/sync_failures.h"
#include "features/sync/sync_transport_answers.h"
#include "features/sync/sync_transport_hints.h"
#include "network/authenticated_request.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <exception>
#include <utility>

namespace ovrel {

// Owned jointly by the transport, its running coroutines and its hint streams. Apart from `core`,
// which can become null at any suspension, the members stay usable for as long as somebody holds
// this.
struct HttpSyncTransport::Shared
{
    // Reset when the transport goes; coroutines still running then fail as closed.
    std::shared_ptr<HttpClientCore> core;
    AuthCallbacks callbacks;
    std::chrono::milliseconds idleLimit{};
    std::shared_ptr<DeviceDescriptorProvider> deviceDescriptors;
    // Set once the first resolution succeeds and returned from then on without asking the provider
    // again.
    std::optional<DeviceDescriptor> device;
    // Concurrent first uses share one resolution; a failed one is not kept, so the next use tries again.
    SharedOperation<DeviceDescriptor> resolving;
};

namespace {

using Shared = HttpSyncTransport::Shared;

const QByteArray kGet = QByteArrayLiteral("GET");
const QByteArray kPost = QByteArrayLiteral("POST");

// Caps the body of a refused stream in both places where it is read: when it is drained before
// another attempt and when it is collected to classify the failure.
constexpr qint64 kErrorBodyLimit = sync_answers::errorBodyLimit;

// Without a status the failure was found locally, before any answer arrived.
[[noreturn]] void protocolFailure(std::optional<int> status = std::nullopt)
{
    throw SyncTransportException(SyncFailureKind::protocol, status);
}

QCoro::Task<DeviceDescriptor> resolveDevice(std::shared_ptr<Shared> shared)
{
    if (shared->device)
        co_return DeviceDescriptor(*shared->device);
    // Runs only if no resolution is in progress; callers that arrive meanwhile wait for the same
    // result. The device is stored after the await, so an exception leaves it unset.
    std::function<QCoro::Task<DeviceDescriptor>()> start = [shared]() -> QCoro::Task<DeviceDescriptor> {
        DeviceDescriptor resolved = co_await shared->deviceDescriptors->resolve();
        shared->device = resolved;
        co_return resolved;
    };
    DeviceDescriptor device = co_await shared->resolving.run(std::move(start));
    co_return device;
}

// What the authenticated send can throw, as the transport's failure; anything else unchanged.
[[noreturn]] void rethrowAsSyncFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const HttpTimeoutError &) {
        throw SyncTransportException(SyncFailureKind::connectivity);
    } catch (const HttpNetworkError &) {
        throw SyncTransportException(SyncFailureKind::connectivity);
    } catch (const AuthenticatedRequestException &error) {
        // A refresh that could not be carried out says nothing about the session, so it counts as
        // connectivity. Other kinds mean that the credentials did not work and are reported as
        // 401.
        if (error.kind() == AuthenticatedRequestFailureKind::refreshUnavailable)
            throw SyncTransportException(SyncFailureKind::connectivity);
        throw SyncTransportException(SyncFailureKind::authentication, 401);
    }
}

HeaderList syncHeaders(const QString &token, const QString &deviceId)
{
    return {{QByteArrayLiteral("authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8()},
            {QByteArrayLiteral("x-device-id"), deviceId.toUtf8()}};
}

// One attempt: the device id is resolved (once for the transport's life) and the headers are
// made for the token of this attempt.
QCoro::Task<HttpResponse> sendAttempt(std::shared_ptr<Shared> shared, RequestBuilder builder, QString token)
{
    const DeviceDescriptor device = co_await resolveDevice(shared);
    QCoro::Task<HttpResponse> attempt;
    {
        // Read only after the device id is there, because the transport may have gone during that
        // wait. The block drops this reference before the response is awaited, so a waiting
        // request does not keep the client alive through it. The network error thrown for a
        // missing client becomes connectivity in rethrowAsSyncFailure.
        std::shared_ptr<HttpClientCore> core = shared->core;
        if (!core)
            throw HttpNetworkError("client closed");
        attempt = core->send(builder(syncHeaders(token, device.deviceId)));
    }
    HttpResponse response = co_await std::move(attempt);
    co_return response;
}

// Follows the same order as sendAttempt, but completes with a response whose body is still to be
// read, so the status can be judged first.
QCoro::Task<std::unique_ptr<StreamedResponse>> sendStreamedAttempt(std::shared_ptr<Shared> shared,
                                                                   RequestBuilder builder, QString token)
{
    const DeviceDescriptor device = co_await resolveDevice(shared);
    QCoro::Task<std::unique_ptr<StreamedResponse>> attempt;
    {
        std::shared_ptr<HttpClientCore> core = shared->core;
        if (!core)
            throw HttpNetworkError("client closed");
        attempt = core->sendStreamed(builder(syncHeaders(token, device.deviceId)));
    }
    std::unique_ptr<StreamedResponse> response = co_await std::move(attempt);
    co_return response;
}

// A whole-response request that must be answered 200.
QCoro::Task<HttpResponse> authorizedResponse(std::shared_ptr<Shared> shared, RequestBuilder builder)
{
    // Called with the token for each attempt. The builder is copied into it, so a repeat builds
    // the same request with fresh authorization headers.
    std::function<QCoro::Task<HttpResponse>(QString)> step = [shared, builder](QString token) {
        return sendAttempt(shared, builder, std::move(token));
    };
    std::function<QCoro::Task<void>()> expire = [callback = shared->callbacks.onAuthenticationExpired] {
        return detail::invalidateSilently(callback);
    };
    HttpResponse response;
    try {
        // No discard step is passed, since a refused answer has already been received whole and
        // leaves no open body to drain.
        auto send = sendAuthenticatedRequest<HttpResponse>(shared->callbacks.accessToken, std::move(expire),
                                                           shared->callbacks.recoverAccessToken,
                                                           std::move(step), nullptr);
        response = co_await std::move(send);
    } catch (...) {
        rethrowAsSyncFailure(std::current_exception());
    }
    // Any other status is a failure, other 2xx codes included. For an authentication failure the
    // expiry callback is started but not awaited, so the caller gets the exception without waiting
    // for it.
    if (response.status != 200) {
        SyncTransportException failure = sync_answers::failureForStatus(response.status, response.body);
        if (failure.kind() == SyncFailureKind::authentication)
            fireAndForget(lcSync(), detail::invalidateSilently(shared->callbacks.onAuthenticationExpired));
        throw failure;
    }
    co_return response;
}

// A header value must not be able to end its line or start another header.
bool isHeaderToken(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

// The change hints read from one streamed reply.
class HttpSyncHintStream final : public SyncHintStream
{
public:
    // Kept apart from the stream object so that a read still suspended when the stream is
    // destroyed has valid state to return to. `done` is never cleared, and it is how cancel() and
    // the destructor reach a running read.
    struct State
    {
        std::shared_ptr<Shared> shared;
        qint64 lastEventId = 0;
        SyncHintReader reader;
        std::unique_ptr<StreamedResponse> response;
        bool opened = false;
        bool done = false;
        bool reading = false;

        // Ends reading for good and releases the connection.
        void finish()
        {
            done = true;
            // The response is aborted but not released, because a suspended read may still be
            // using it. It is null while the stream is not yet open.
            if (response)
                response->abort();
        }
    };

    HttpSyncHintStream(std::shared_ptr<Shared> shared, qint64 lastEventId)
        : m_state(std::make_shared<State>())
    {
        m_state->shared = std::move(shared);
        m_state->lastEventId = lastEventId;
    }
    // Destroying the stream cancels it; a pending read then ends with no hint instead of an error.
    ~HttpSyncHintStream() override { m_state->finish(); }

    QCoro::Task<std::optional<SyncHint>> next() override { return nextHint(m_state); }
    void cancel() override { m_state->finish(); }

private:
    // Sends the request and, on a 200 answer, stores the response in the state. Returning normally
    // with `done` set means that the stream was cancelled meanwhile, which nextHint checks for.
    static QCoro::Task<void> open(std::shared_ptr<State> state)
    {
        std::shared_ptr<Shared> shared = state->shared;
        QUrl url;
        {
            std::shared_ptr<HttpClientCore> core = shared->core;
            if (!core)
                throw SyncTransportException(SyncFailureKind::connectivity);
            url = core->resolve(QStringLiteral("sync/events"));
        }
        const qint64 lastEventId = state->lastEventId;
        RequestBuilder builder = [url, lastEventId](HeaderList headers) {
            headers.append({QByteArrayLiteral("accept"), QByteArrayLiteral("text/event-stream")});
            // Zero or less means there is no earlier event to resume from, so the header is left
            // out.
            if (lastEventId > 0)
                headers.append({QByteArrayLiteral("last-event-id"), QByteArray::number(lastEventId)});
            return HttpRequest{kGet, url, std::move(headers), std::nullopt};
        };
        using Streamed = std::unique_ptr<StreamedResponse>;
        std::function<QCoro::Task<Streamed>(QString)> step = [shared, builder](QString token) {
            return sendStreamedAttempt(shared, builder, std::move(token));
        };
        std::function<QCoro::Task<void>()> expire = [callback = shared->callbacks.onAuthenticationExpired] {
            return detail::invalidateSilently(callback);
        };
        // The refused body is read to its end, within the silence limit and the size cap.
        std::function<QCoro::Task<void>(Streamed &)> discard = [idle = shared->idleLimit](Streamed &refused) {
            return refused->drain(kErrorBodyLimit, idle);
        };

        Streamed response;
        try {
            auto send = sendAuthenticatedRequest<Streamed>(shared->callbacks.accessToken, std::move(expire),
                                                           shared->callbacks.recoverAccessToken,
                                                           std::move(step), std::move(discard));
            response = co_await std::move(send);
        } catch (...) {
            // Marks the stream as ended and learns in the same step whether it already was. If so,
            // the error follows from a cancellation and is dropped.
            const bool cancelled = std::exchange(state->done, true);
            if (cancelled)
                co_return;
            rethrowAsSyncFailure(std::current_exception());
        }
        // The response is not in the state yet, so cancel() could not abort it and it has to be
        // done here.
        if (state->done) { // cancelled while the head was on its way
            response->abort();
            co_return;
        }
        if (response->status() != 200) {
            // Set before the body is awaited, so a later next() returns nothing rather than
            // reading from a refused stream.
            state->done = true;
            const int status = response->status();
            const std::optional<QByteArray> body = co_await readErrorBody(*response, shared->idleLimit);
            response->abort();
            SyncTransportException failure =
                sync_answers::failureForStatus(status, body.value_or(QByteArray()));
            if (failure.kind() == SyncFailureKind::authentication)
                co_await detail::invalidateSilently(shared->callbacks.onAuthenticationExpired);
            throw failure;
        }
        // Set before the response is published, so the silence limit applies from the first read
        // of hints.
        response->setIdleLimit(shared->idleLimit);
        state->response = std::move(response);
    }

    // The body of a refused stream, or none when it broke off, went silent or grew past the cap.
    static QCoro::Task<std::optional<QByteArray>> readErrorBody(StreamedResponse &response,
                                                                std::chrono::milliseconds idleLimit)
    {
        response.setIdleLimit(idleLimit);
        QByteArray body;
        try {
            for (;;) {
                auto read = response.next();
                const std::optional<QByteArray> piece = co_await std::move(read);
                if (!piece)
                    break;
                body.append(*piece);
                // Checked after each piece, so memory use exceeds the cap by at most the last
                // piece. A partial body is dropped, not returned cut off.
                if (body.size() > kErrorBodyLimit)
                    co_return std::nullopt;
            }
        } catch (...) {
            co_return std::nullopt;
        }
        co_return body;
    }

    static QCoro::Task<std::optional<SyncHint>> nextHint(std::shared_ptr<State> state)
    {
        // Tested before the one-read rule, so a call made after cancel() gets an end of stream
        // even while the cancelled read is still unwinding.
        if (state->done)
            co_return std::nullopt;
        if (state->reading)
            throw std::logic_error("SyncHintStream: one read at a time");
        state->reading = true;
        // Clears the flag however the coroutine leaves, by return or by exception. Without it one
        // failed read would block later ones. The raw pointer is valid because the `state`
        // parameter outlives this local.
        struct Reading
        {
            State *state;
            ~Reading() { state->reading = false; }
        } reading{state.get()};

        if (!state->opened) {
            state->opened = true;
            auto opening = open(state);
            co_await std::move(opening);
            if (state->done)
                co_return std::nullopt;
        }
        for (;;) {
            try {
                // Buffered hints are handed out before the network is touched. One chunk may
                // complete several hints, and each call returns one, so the rest wait in the
                // reader.
                if (auto hint = state->reader.next())
                    co_return hint;
            } catch (...) {
                // A reader error ends the stream for good and is passed on unchanged; later calls
                // return no hint.
                state->finish();
                throw;
            }
            if (state->reader.atEnd()) {
                state->finish();
                co_return std::nullopt;
            }
            std::optional<QByteArray> chunk;
            try {
                auto read = state->response->next();
                chunk = co_await std::move(read);
            } catch (...) {
                // Must be read before finish(), which sets `done` and would make a real failure
                // look like a cancellation.
                const bool cancelled = state->done;
                state->finish();
                if (cancelled)
                    co_return std::nullopt;
                rethrowAsSyncFailure(std::current_exception());
            }
            // A chunk that arrives after a cancellation is dropped, so no hint is delivered from
            // it.
            if (state->done) // cancelled meanwhile
                co_return std::nullopt;
            if (chunk)
                state->reader.feed(*chunk);
            else
                state->reader.finish();
        }
    }

    std::shared_ptr<State> m_state;
};

} // namespace

HttpSyncTransport::HttpSyncTransport(AuthCallbacks callbacks, const QString &baseUrl,
                                     HttpSyncTransportOptions options)
    : m_shared(std::make_shared<Shared>())
{
    // The client is built from `callbacks` before they are moved into the shared state below; the
    // other order would give it emptied ones.
    m_shared->core =
        std::make_shared<HttpClientCore>(baseUrl, callbacks, std::move(options.http), englishBaseUrlTexts());
    m_shared->callbacks = std::move(callbacks);
    m_shared->idleLimit = options.streamIdleLimit;
    m_shared->deviceDescriptors = options.deviceDescriptors
                                      ? std::move(options.deviceDescriptors)
                                      : std::make_shared<PersistedDeviceDescriptorProvider>();
}

HttpSyncTransport::~HttpSyncTransport()
{
    // Closing ends the requests in flight. Dropping the pointer afterwards makes coroutines that
    // resume later see that there is no client.
    close();
    m_shared->core.reset();
}

void HttpSyncTransport::close()
{
    // The client is closed but kept, so a later call can still resolve its URL and then fails when
    // it sends.
    if (m_shared->core)
        m_shared->core->close();
}

QCoro::Task<SyncStatus> HttpSyncTransport::getStatus()
{
    std::shared_ptr<Shared> shared = m_shared;
    const QUrl url = shared->core->resolve(QStringLiteral("sync/status"));
    RequestBuilder builder = [url](HeaderList headers) {
        return HttpRequest{kGet, url, std::move(headers), std::nullopt};
    };
    auto send = authorizedResponse(shared, std::move(builder));
    const HttpResponse response = co_await std::move(send);
    // Already cached by the request that just succeeded, so this does not resolve again. The
    // answer is read against this device's id.
    const DeviceDescriptor device = co_await resolveDevice(shared);
    co_return sync_answers::readStatusAnswer(response.body, device.deviceId);
}

QCoro::Task<SyncChangePage> HttpSyncTransport::listChanges(std::optional<QString> cursor)
{
    std::shared_ptr<Shared> shared = m_shared;
    QList<std::pair<QString, QString>> parameters = {{QStringLiteral("limit"), QStringLiteral("500")}};
    if (cursor)
        parameters.append({QStringLiteral("cursor"), *cursor});
    QUrl url = shared->core->resolve(QStringLiteral("sync/changes"));
    // encodeQuery has already percent-encoded the parameters, so the query is set in strict mode,
    // without tolerant correction. A first page has only limit=500; later ones add the cursor.
    url.setQuery(QString::fromLatin1(encodeQuery(parameters)), QUrl::StrictMode);
    RequestBuilder builder = [url](HeaderList headers) {
        return HttpRequest{kGet, url, std::move(headers), std::nullopt};
    };
    auto send = authorizedResponse(shared, std::move(builder));
    const HttpResponse response = co_await std::move(send);
    co_return sync_answers::readChangePageAnswer(response.body);
}

QCoro::Task<SyncMutationBatchResult> HttpSyncTransport::applyMutations(ApplyMutationsRequest request)
{
    std::shared_ptr<Shared> shared = m_shared;
    const qsizetype count = request.mutations.size();
    // Refers into `request`, which the coroutine holds by value, so it stays valid across the
    // awaits.
    const QString &key = request.idempotencyKey;
    // Checked before anything is sent: 1 to 100 mutations and a key of 1 to 200 characters that
    // can stand in a header. A batch of 101 fails here as a protocol failure.
    if (count < 1 || count > 100 || key.isEmpty() || key.size() > 200 || !isHeaderToken(key))
        protocolFailure();
    const DeviceDescriptor device = co_await resolveDevice(shared);
    // The header carries the transport's own device id, so a batch made for another device is
    // refused instead of being sent under the wrong one.
    if (request.deviceId != device.deviceId)
        protocolFailure();

    boost::json::array mutations;
    mutations.reserve(static_cast<std::size_t>(count));
    for (const SyncMutation &mutation : request.mutations)
        mutations.push_back(mutation.toJson());
    boost::json::object body;
    body["mutations"] = std::move(mutations);

    const QUrl url = shared->core->resolve(QStringLiteral("sync/mutations"));
    // The body is serialized once and captured with the key, so a repeated attempt sends identical
    // bytes under the same idempotency key.
    RequestBuilder builder = [url, key = key.toUtf8(), bytes = json::write(body)](HeaderList headers) {
        headers.append(
            {QByteArrayLiteral("content-type"), QByteArrayLiteral("application/json; charset=utf-8")});
        headers.append({QByteArrayLiteral("idempotency-key"), key});
        return HttpRequest{kPost, url, std::move(headers), bytes};
    };
    auto send = authorizedResponse(shared, std::move(builder));
    const HttpResponse response = co_await std::move(send);
    // The submitted mutations are passed along so that the answer is read against what was sent.
    co_return sync_answers::readBatchResultAnswer(response.body, request.mutations);
}

std::unique_ptr<SyncHintStream> HttpSyncTransport::streamEvents(qint64 lastEventId)
{
    // Nothing is sent yet; the request goes out on the first next().
    return std::make_unique<HttpSyncHintStream>(m_shared, lastEventId);
}

} // namespace ovrel
