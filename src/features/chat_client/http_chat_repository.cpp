/*
 * Holds the request path shared by the chat client's operations. A step function packs method,
 * address and body into a builder, the core calls it with the authorization headers and sends the
 * result, and checkedResponse() turns failures and unexpected statuses into chat failures. Image
 * downloads add a second stage, in which a ticket is requested and checked before the image is
 * fetched. The coroutines here are free functions that own their parameters, so a pending one does
 * not depend on the client object.
 */
#include "features/chat_client/http_chat_repository.h"

#include "core/argument_error.h"
#include "core/json.h"
#include "core/url_encoding.h"
#include "features/chat_client/attachment_readers.h"
#include "features/chat_client/chat_readers.h"
#include "features/chat_client/generation_event_framing.h"
#include "features/chat_client/http_chat_repository_steps.h"

#include <exception>
#include <utility>

namespace ovrel {

namespace chat_http {

const QByteArray kGet = QByteArrayLiteral("GET");
const QByteArray kPost = QByteArrayLiteral("POST");
const QByteArray kDelete = QByteArrayLiteral("DELETE");

// An id that cannot be encoded fails like content that does not exist, before a request is made
// with it.
QString segment(const QString &id)
{
    try {
        return encodePathSegment(id);
    } catch (const ArgumentError &) {
        throw ChatRepositoryException(FailureKind::rejected, QStringLiteral("内容不存在或你没有访问权限。"));
    }
}

boost::json::string jsonText(const QString &text)
{
    return json::fromQString(text);
}

// If-Match takes an entity tag, which is a quoted string: version 3 gives the three bytes "3",
// quotes included.
QByteArray ifMatch(qint64 version)
{
    return '"' + QByteArray::number(version) + '"';
}

HeaderList jsonHeaders(HeaderList headers, const QString &label)
{
    return withIdempotencyKey(withJsonContentType(std::move(headers)), label);
}

HttpRequest jsonRequest(const QByteArray &method, const QUrl &url, HeaderList headers,
                        const boost::json::object &body)
{
    return HttpRequest{method, url, std::move(headers), json::write(body)};
}

RequestBuilder bareStep(QByteArray method, QUrl url, HeaderList extra)
{
    // The parts are captured by copy and not moved out, so the builder can be called again with
    // other authorization headers, as the repeat after a token refresh needs.
    return [method, url, extra](const HeaderList &authorization) {
        return HttpRequest{method, url, authorization + extra, std::nullopt};
    };
}

RequestBuilder keyedStep(QByteArray method, QUrl url, QString label)
{
    // The idempotency key is added inside the builder, so withIdempotencyKey runs on each call of
    // it, not once per step.
    return [method, url, label](const HeaderList &authorization) {
        return HttpRequest{method, url, withIdempotencyKey(authorization, label), std::nullopt};
    };
}

RequestBuilder jsonStep(QByteArray method, QUrl url, QString label, boost::json::object body,
                        HeaderList extra)
{
    return [method, url, label, body, extra](const HeaderList &authorization) {
        return jsonRequest(method, url, jsonHeaders(authorization, label) + extra, body);
    };
}

// The parameters are taken by value because the coroutine outlives the call that starts it;
// references to the caller's temporaries would dangle after the first suspension.
QCoro::Task<HttpResponse> checkedResponse(QCoro::Task<HttpResponse> attempt,
                                          std::optional<int> expectedStatus, QList<ChatStatusRule> overrides)
{
    HttpResponse response;
    try {
        response = co_await std::move(attempt);
    } catch (...) {
        rethrowAsChatFailure(std::current_exception());
    }
    // Without an expected status the response is returned whatever its status, and judging it is
    // left to the caller.
    if (expectedStatus)
        requireStatus(response, *expectedStatus, overrides);
    co_return response;
}

// The reader to give readRecord() when the caller needs the plain object, because its own checks
// take more than the record, such as the clock or the requested id.
boost::json::object asIs(const boost::json::object &object)
{
    return object;
}

ChatRepositoryException rejected(const QString &message)
{
    return {FailureKind::rejected, message};
}

} // namespace chat_http

using namespace chat_http;

namespace {

// The ticket's checks, then the image behind it.
QCoro::Task<QByteArray> fetchTicketImage(QCoro::Task<boost::json::object> ticketCall, QString attachmentId,
                                         std::shared_ptr<const Clock> clock, QUrl baseUrl,
                                         std::weak_ptr<HttpClientCore> core, QString invalidTicket,
                                         TicketImageRules rules)
{
    const boost::json::object ticket = co_await std::move(ticketCall);
    // All three fields are read before any is judged, so a missing or mistyped field fails in the
    // field reader and not with `invalidTicket`.
    const bool forThis = chat_json::fields.requiredString(ticket, "attachment_id") == attachmentId;
    const bool singleUse = chat_json::fields.requiredBool(ticket, "single_use");
    const QDateTime expiresAt = chat_json::requiredDateTime(ticket, "expires_at");
    // The expiry must lie strictly after now: a ticket that expires at exactly the current time is
    // refused.
    if (!forThis || !singleUse || !(expiresAt > clock->now()))
        throw chatProtocolFailure(invalidTicket);
    // The address comes from the answer, so it is checked against the base URL before anything is
    // fetched from it.
    const QUrl ticketUrl =
        validatedDownloadTicket(chat_json::fields.requiredString(ticket, "ticket_url"), baseUrl);
    auto download = downloadTicketImage(std::move(core), ticketUrl, std::move(rules));
    QByteArray bytes = co_await std::move(download);
    co_return bytes;
}

} // namespace

// `settings.timeout` is read before `settings` is moved from, because members are initialised in
// the order the class declares them, m_timeout ahead of m_core. Swapping those declarations would
// break this. A null clock is replaced by the system clock, so m_clock is not null afterwards.
HttpChatRepository::HttpChatRepository(AuthCallbacks callbacks, const QString &baseUrl,
                                       HttpClientSettings settings, std::shared_ptr<const Clock> clock)
    : m_timeout(settings.timeout),
      m_core(std::make_shared<HttpClientCore>(baseUrl, std::move(callbacks), std::move(settings))),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>())
{
}

HttpChatRepository::~HttpChatRepository()
{
    // Event streams share ownership of the core and can keep it alive past this point, so it has
    // to be closed explicitly and not just released.
    m_core->close();
}

void HttpChatRepository::close()
{
    m_core->close();
}

QCoro::Task<HttpResponse> HttpChatRepository::call(RequestBuilder builder, int expectedStatus) const
{
    return call(std::move(builder), expectedStatus, {});
}

QCoro::Task<HttpResponse> HttpChatRepository::call(RequestBuilder builder, int expectedStatus,
                                                   QList<ChatStatusRule> overrides) const
{
    // The coroutine receives the core's task and its own rules but not `this`, so it can finish
    // after the client is destroyed.
    return checkedResponse(m_core->authorized(std::move(builder)), expectedStatus, std::move(overrides));
}

QUrl HttpChatRepository::resolve(const QString &relativePath) const
{
    return m_core->resolve(relativePath);
}

std::unique_ptr<GenerationEventStream> HttpChatRepository::streamEvents(QString collection, QString id,
                                                                        qint64 lastAppliedSeq) const
{
    // The framer is built in a statement of its own because the next one moves `id` away. Both
    // need it: the source for the address, the framer as the expected "run_id".
    RunEventFramer framer(id);
    return std::make_unique<GenerationEventStream>(std::make_unique<HttpEventSource<RunEventFramer>>(
        m_core, std::move(collection), std::move(id), lastAppliedSeq, std::move(framer)));
}

QCoro::Task<QByteArray> HttpChatRepository::ticketImage(QString attachmentId, QString label,
                                                        QList<ChatStatusRule> overrides,
                                                        QString invalidTicket, TicketImageRules rules) const
{
    // This function is not a coroutine, so a bad id throws at the call itself and not when the
    // returned task is awaited.
    const QUrl url =
        resolve(QStringLiteral("attachments/") + segment(attachmentId) + QStringLiteral("/download-tickets"));
    // The core is handed over as a weak pointer, so a pending ticket request does not by itself
    // keep it alive through this coroutine.
    return fetchTicketImage(readRecord(call(keyedStep(kPost, url, label), 201, std::move(overrides)), asIs),
                            std::move(attachmentId), m_clock, m_core->baseUrl(), m_core,
                            std::move(invalidTicket), std::move(rules));
}

} // namespace ovrel
