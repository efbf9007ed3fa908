#include "https_test_server.h"

#include "https_support/tls_certificate.h"
#include "task_runner.h"
#include "test_certificate.h"

#include <QSslServer>
#include <QSslSocket>
#include <stdexcept>

namespace ovrel::test {
namespace {

using https::hasNoBody;

} // namespace

// ---- ScriptedReply

void ScriptedReply::sendHead(int status, HeaderList headers)
{
    add({Step::head, status, std::move(headers), {}});
}

void ScriptedReply::sendChunk(const QByteArray &data)
{
    add({Step::chunk, 0, {}, data});
}

void ScriptedReply::finish()
{
    add({Step::finish, 0, {}, {}});
}

void ScriptedReply::drop()
{
    add({Step::drop, 0, {}, {}});
}

void ScriptedReply::sendRaw(const QByteArray &bytes)
{
    add({Step::raw, 0, {}, bytes});
}

qint64 ScriptedReply::bytesToWrite() const
{
    auto *tls = qobject_cast<QSslSocket *>(m_socket.data());
    return tls ? tls->bytesToWrite() + tls->encryptedBytesToWrite() : 0;
}

void ScriptedReply::add(Step step)
{
    if (!m_socket && m_requestIndex < 0) {
        m_pending.push_back(std::move(step));
        return;
    }
    write(step);
}

void ScriptedReply::attach(QTcpSocket *socket, int requestIndex)
{
    m_socket = socket;
    m_requestIndex = requestIndex;
    auto pending = std::move(m_pending);
    for (const Step &step : pending)
        write(step);
}

void ScriptedReply::write(const Step &step)
{
    QTcpSocket *socket = m_socket;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    switch (step.kind) {
    case Step::head: {
        m_chunked = !hasNoBody(step.status) && !findHeader(step.headers, "content-length") &&
                    !findHeader(step.headers, "transfer-encoding");
        const auto connection = findHeader(step.headers, "connection");
        m_closeAfter = connection && connection->compare("close", Qt::CaseInsensitive) == 0;
        socket->write(https::responseHead(step.status, step.headers, m_chunked));
        break;
    }
    case Step::chunk:
        if (step.data.isEmpty())
            break;
        if (m_chunked)
            socket->write(https::chunk(step.data));
        else
            socket->write(step.data);
        break;
    case Step::finish:
        if (m_chunked)
            socket->write(https::lastChunk());
        if (m_closeAfter)
            socket->disconnectFromHost();
        break;
    case Step::drop:
        // What was written goes out first; the peer then sees the connection end mid-message.
        socket->flush();
        socket->disconnectFromHost();
        break;
    case Step::raw:
        socket->write(step.data);
        break;
    }
}

// ---- HttpsTestServer

struct HttpsTestServer::Connection
{
    QPointer<QSslSocket> socket;
    QByteArray buffer;
    int index = 0;
};

HttpsTestServer::HttpsTestServer() : m_server(new QSslServer(this))
{
    m_server->setSslConfiguration(https::serverTlsConfiguration(testCertificate()));
    // Handshakes are slow under valgrind.
    m_server->setHandshakeTimeout(120000);
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &HttpsTestServer::accept);
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("test server cannot listen: " + m_server->errorString().toStdString());
}

HttpsTestServer::~HttpsTestServer()
{
    for (Connection *connection : std::as_const(m_connections)) {
        if (connection->socket) {
            connection->socket->disconnect(this);
            connection->socket->abort();
            delete connection->socket;
        }
        delete connection;
    }
}

quint16 HttpsTestServer::port() const
{
    return m_server->serverPort();
}

QUrl HttpsTestServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port()).arg(path));
}

QSslConfiguration HttpsTestServer::clientSslConfiguration() const
{
    return https::clientTlsConfiguration(testCertificate());
}

void HttpsTestServer::reply(int status, HeaderList headers, QByteArray body)
{
    auto scripted = replyLater();
    if (!hasNoBody(status) && !findHeader(headers, "content-length"))
        headers.append({"content-length", QByteArray::number(body.size())});
    scripted->sendHead(status, std::move(headers));
    scripted->sendChunk(body);
    scripted->finish();
}

void HttpsTestServer::replyChunked(int status, HeaderList headers, const QList<QByteArray> &chunks)
{
    auto scripted = replyLater();
    scripted->sendHead(status, std::move(headers));
    for (const QByteArray &chunk : chunks)
        scripted->sendChunk(chunk);
    scripted->finish();
}

std::shared_ptr<ScriptedReply> HttpsTestServer::replyStreamed(int status, HeaderList headers)
{
    auto scripted = replyLater();
    scripted->sendHead(status, std::move(headers));
    return scripted;
}

std::shared_ptr<ScriptedReply> HttpsTestServer::replyLater()
{
    auto scripted = std::make_shared<ScriptedReply>();
    m_scripted.push_back(scripted);
    assign();
    return scripted;
}

bool HttpsTestServer::waitForRequests(int count, std::chrono::milliseconds limit) const
{
    return waitUntil([&] { return m_requests.size() >= count; }, limit);
}

void HttpsTestServer::limitReading(std::optional<qint64> bytes)
{
    m_readAllowance = bytes;
    for (Connection *connection : std::as_const(m_connections)) {
        // A bounded buffer makes the socket stop taking bytes off the wire when we stop reading.
        if (connection->socket)
            connection->socket->setReadBufferSize(bytes ? 64 * 1024 : 0);
    }
    for (Connection *connection : std::as_const(m_connections))
        readFrom(connection);
}

void HttpsTestServer::allowReading(qint64 bytes)
{
    limitReading(m_readAllowance.value_or(0) + bytes);
}

void HttpsTestServer::accept()
{
    while (m_server->hasPendingConnections()) {
        auto *socket = qobject_cast<QSslSocket *>(m_server->nextPendingConnection());
        if (!socket)
            continue;
        auto *connection = new Connection{socket, {}, m_connectionCount++};
        m_connections.append(connection);
        connect(socket, &QIODevice::readyRead, this, [this, connection] { readFrom(connection); });
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        if (m_readAllowance)
            socket->setReadBufferSize(64 * 1024);
        readFrom(connection);
    }
}

void HttpsTestServer::readFrom(Connection *connection)
{
    if (!connection->socket)
        return;
    if (m_readAllowance) {
        const QByteArray data = connection->socket->read(*m_readAllowance);
        *m_readAllowance -= data.size();
        connection->buffer += data;
    } else {
        connection->buffer += connection->socket->readAll();
    }
    while (std::optional<https::Request> request = https::takeRequest(connection->buffer)) {
        request->connection = connection->index;
        m_requests.append(std::move(*request));
        m_waiting.emplace_back(QPointer<QTcpSocket>(connection->socket.data()), int(m_requests.size() - 1));
        assign();
    }
}

void HttpsTestServer::assign()
{
    while (!m_waiting.empty() && !m_scripted.empty()) {
        auto [socket, index] = m_waiting.front();
        m_waiting.pop_front();
        // The client gave up on this request (time-out, abort): it takes no reply.
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            continue;
        auto scripted = m_scripted.front();
        m_scripted.pop_front();
        m_assigned.append(scripted);
        scripted->attach(socket, index);
    }
}

} // namespace ovrel::test
