#pragma once

// An HTTPS server inside the test process, on the test's own thread (it runs while the test spins
// the event loop, e.g. through ovrel::test::run or waitUntil).
//
//   ovrel::test::HttpsTestServer server;
//   ovrel::HttpClientSettings settings{std::chrono::seconds(5), server.clientSslConfiguration()};
//   ovrel::HttpClientCore core(server.url("/v1").toString(), callbacks, settings);
//
//   server.reply(200, {{"content-type", "application/json"}}, R"({"ok":true})"); // next request
//   server.reply(401);                                  // replies go to requests in arrival order
//   auto stream = server.replyStreamed(200, {{"content-type", "text/event-stream"}}); // chunked
//   stream->sendChunk("data: 1\n\n"); stream->finish();  // or stream->drop() to break the body
//   auto held = server.replyLater();                    // nothing is sent until the test says:
//   held->sendHead(200); held->sendChunk("x"); ...      // (never calling it: the head never comes)
//
//   server.requests()[0].method / .target ("/v1/x?a=1") / .headers (raw names, in order) / .body
//   server.waitForRequests(2);                          // spins the event loop until two arrived
//
// A request that arrives before a reply is scripted for it waits for one. Connections are kept
// alive; any number of connections may be open at once.

#include "https_support/http_wire.h"
#include "network/http_types.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>

class QSslServer;
class QSslSocket;
class QTcpSocket;

namespace ovrel::test {

// Method, target, headers in order, body and connection of one request.
using RecordedRequest = https::Request;

// One scripted response. The steps the test calls are written in order once the response's
// request has arrived (steps called earlier wait for it).
class ScriptedReply
{
public:
    // Status line and headers. Without a "content-length" among `headers` the body is sent
    // chunked ("transfer-encoding: chunked" is added).
    void sendHead(int status, HeaderList headers = {});
    // One piece of the body: a chunk, or raw bytes when the head carried a content-length.
    void sendChunk(const QByteArray &data);
    // Ends the body (the last chunk); the connection then serves its next request.
    void finish();
    // Closes the connection at once, e.g. in the middle of a body.
    void drop();
    // Bytes exactly as given, outside any framing: a head written by hand, or one that never ends.
    void sendRaw(const QByteArray &bytes);

    bool requested() const { return m_requestIndex >= 0; }
    // What was written and has not left yet: lets a test send no faster than the client reads.
    qint64 bytesToWrite() const;
    int requestIndex() const { return m_requestIndex; }

private:
    friend class HttpsTestServer;
    struct Step
    {
        enum Kind
        {
            head,
            chunk,
            finish,
            drop,
            raw
        } kind;
        int status = 0;
        HeaderList headers;
        QByteArray data;
    };
    void add(Step step);
    void attach(QTcpSocket *socket, int requestIndex);
    void write(const Step &step);

    std::deque<Step> m_pending;
    QPointer<QTcpSocket> m_socket;
    int m_requestIndex = -1;
    bool m_chunked = false;
    bool m_closeAfter = false;
};

class HttpsTestServer : public QObject
{
public:
    HttpsTestServer();
    ~HttpsTestServer() override;

    quint16 port() const;
    // "https://127.0.0.1:<port>" + path.
    QUrl url(const QString &path = QStringLiteral("/")) const;
    // The default configuration with the server's certificate as the only CA.
    QSslConfiguration clientSslConfiguration() const;

    // A whole response with a content-length.
    void reply(int status, HeaderList headers = {}, QByteArray body = {});
    // A whole response sent at once in chunked framing.
    void replyChunked(int status, HeaderList headers, const QList<QByteArray> &chunks);
    // The head at once (chunked unless `headers` has a content-length); the body as the test says.
    std::shared_ptr<ScriptedReply> replyStreamed(int status, HeaderList headers = {});
    // Nothing until the test calls the handle.
    std::shared_ptr<ScriptedReply> replyLater();

    // From now on reads at most `bytes` more of what clients send (none: everything). A client's
    // upload stalls once the socket buffers between them are full; allowReading lets more through.
    void limitReading(std::optional<qint64> bytes);
    void allowReading(qint64 bytes);

    const QList<RecordedRequest> &requests() const { return m_requests; }
    // Spins the event loop until `count` requests have arrived; false when the time ran out.
    bool waitForRequests(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    int connectionCount() const { return m_connectionCount; }

private:
    struct Connection;
    void accept();
    void readFrom(Connection *connection);
    void assign();

    QSslServer *m_server;
    QList<Connection *> m_connections;
    QList<RecordedRequest> m_requests;
    std::deque<std::shared_ptr<ScriptedReply>> m_scripted;
    std::deque<std::pair<QPointer<QTcpSocket>, int>> m_waiting; // requests without a reply yet
    QList<std::shared_ptr<ScriptedReply>> m_assigned;
    int m_connectionCount = 0;
    std::optional<qint64> m_readAllowance;
};

} // namespace ovrel::test
