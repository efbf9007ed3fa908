#pragma once

// The request steps that the source files of HttpChatRepository share, one file per API area
// (defined in http_chat_repository.cpp).

#include "core/event_stream.h"
#include "features/chat_client/chat_readers.h"
#include "features/chat_client/chat_repository_exception.h"
#include "network/http_client_core.h"
#include "network/request_headers.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace ovrel::chat_http {

extern const QByteArray kGet;
extern const QByteArray kPost;
extern const QByteArray kDelete;

// An identifier as one path segment. "", "." and ".." would name another path; they cannot name
// a resource, so they fail like one that does not exist, before anything is sent.
QString segment(const QString &id);

boost::json::string jsonText(const QString &text);

QByteArray ifMatch(qint64 version);

// A copy of `headers` with "content-type" "application/json; charset=utf-8" and a fresh
// "idempotency-key" (`label`, "-", a random version-4 UUID), each replacing one already there.
// Build it inside the request builder so every attempt carries a key of its own.
HeaderList jsonHeaders(HeaderList headers, const QString &label);

HttpRequest jsonRequest(const QByteArray &method, const QUrl &url, HeaderList headers,
                        const boost::json::object &body);

// A request without a body: the authorization and `extra`.
RequestBuilder bareStep(QByteArray method, QUrl url, HeaderList extra = {});

// A request without a body that carries only a fresh idempotency key made from `label`.
RequestBuilder keyedStep(QByteArray method, QUrl url, QString label);

// A JSON body with the JSON headers of `label`, built per attempt so each carries its own key,
// then `extra`.
RequestBuilder jsonStep(QByteArray method, QUrl url, QString label, boost::json::object body,
                        HeaderList extra = {});

// The attempt's failures mapped to the chat failure, then its status checked.
QCoro::Task<HttpResponse> checkedResponse(QCoro::Task<HttpResponse> attempt,
                                          std::optional<int> expectedStatus, QList<ChatStatusRule> overrides);

// The checked response's body as a JSON object, read into its record by `read`.
template <typename Read>
auto readRecord(QCoro::Task<HttpResponse> call, Read read)
    -> QCoro::Task<std::decay_t<std::invoke_result_t<Read, const boost::json::object &>>>
{
    const HttpResponse response = co_await std::move(call);
    co_return read(decodeObject(response));
}

boost::json::object asIs(const boost::json::object &object);

ChatRepositoryException rejected(const QString &message);

// The events of one stream, read from the reply as it arrives. `Framer` turns bytes into events
// and checks them; every stream shares the request and the failures around it.
template <typename Framer>
class HttpEventSource final
    : public EventSource<typename decltype(std::declval<Framer &>().next())::value_type>
{
public:
    using Event = typename decltype(std::declval<Framer &>().next())::value_type;

    // The stream at collection + "/" + id + "/events"; a resume after `lastAppliedSeq` above 0
    // sends "last-event-id".
    HttpEventSource(std::weak_ptr<HttpClientCore> core, QString collection, QString id, qint64 lastAppliedSeq,
                    Framer framer)
        : m_core(std::move(core)), m_collection(std::move(collection)), m_id(std::move(id)),
          m_lastAppliedSeq(lastAppliedSeq), m_framer(std::move(framer))
    {
    }

    // Read through its EventStream, which delivers nothing once cancelled and reads nothing after the
    // end: a read that a cancel overtook ends on the released reply, and what it brings is dropped there.
    QCoro::Task<std::optional<Event>> next() override
    {
        if (!m_response) {
            auto opening = open();
            co_await std::move(opening);
        }
        for (;;) {
            try {
                if (auto event = m_framer.next())
                    co_return event;
            } catch (...) {
                finish();
                throw;
            }
            if (m_framer.atEnd()) {
                finish();
                co_return std::nullopt;
            }
            std::optional<QByteArray> chunk;
            try {
                auto read = m_response->next();
                chunk = co_await std::move(read);
            } catch (...) {
                finish();
                rethrowAsChatFailure(std::current_exception());
            }
            if (chunk)
                m_framer.feed(*chunk);
            else
                m_framer.finish();
        }
    }

    void cancel() override { finish(); }

private:
    QCoro::Task<void> open()
    {
        auto core = m_core.lock();
        if (!core)
            throw chatConnectivityFailure();
        const QUrl url =
            core->resolve(m_collection + QLatin1Char('/') + segment(m_id) + QStringLiteral("/events"));
        const qint64 lastAppliedSeq = m_lastAppliedSeq;
        RequestBuilder builder = [url, lastAppliedSeq](const HeaderList &authorization) {
            HeaderList headers = withHeader(authorization, "accept", "text/event-stream");
            if (lastAppliedSeq > 0)
                headers = withHeader(std::move(headers), "last-event-id", QByteArray::number(lastAppliedSeq));
            return HttpRequest{kGet, url, std::move(headers), std::nullopt};
        };
        auto attempt = core->authorizedStream(std::move(builder));
        core.reset();

        std::unique_ptr<StreamedResponse> response;
        try {
            response = co_await std::move(attempt);
        } catch (...) {
            m_done = true;
            rethrowAsChatFailure(std::current_exception());
        }
        if (m_done) // cancelled while the head was on its way
            response->abort();
        else if (response->status() != 200) {
            const int status = response->status();
            m_done = true;
            co_await response->drain();
            throw chatStatusFailure(status);
        }
        m_response = std::move(response);
    }

    // Ends reading for good and releases the connection; a pending read ends with none.
    void finish()
    {
        m_done = true;
        if (m_response)
            m_response->abort();
    }

    std::weak_ptr<HttpClientCore> m_core;
    QString m_collection;
    QString m_id;
    qint64 m_lastAppliedSeq;
    Framer m_framer;
    std::unique_ptr<StreamedResponse> m_response;
    bool m_done = false;
};

} // namespace ovrel::chat_http
