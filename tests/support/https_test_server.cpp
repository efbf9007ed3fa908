#include "https_test_server.h"

#include "task_runner.h"

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ovrel::test {
namespace {

struct TestCertificate
{
    QSslCertificate certificate;
    QSslKey key;
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

// Made once per process with the openssl command: a self-signed certificate for IP 127.0.0.1
// that the client trusts as its only CA.
const TestCertificate &testCertificate()
{
    static const TestCertificate made = [] {
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ovrel-test-cert-XXXXXX"));
        if (!dir.isValid())
            throw std::runtime_error("cannot create a directory for the test certificate");
        const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
        const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
        const QByteArray openssl =
            qEnvironmentVariable("OVREL_OPENSSL", QStringLiteral("openssl")).toLocal8Bit();
        const QByteArray keyFile = QFile::encodeName(keyPath);
        const QByteArray certFile = QFile::encodeName(certPath);
        // posix_spawn rather than QProcess: valgrind reports QProcess's child handling as an error.
        std::vector<QByteArray> arguments = {openssl,
                                             "req",
                                             "-x509",
                                             "-newkey",
                                             "ec",
                                             "-pkeyopt",
                                             "ec_paramgen_curve:prime256v1",
                                             "-nodes",
                                             "-days",
                                             "3",
                                             "-subj",
                                             "/CN=127.0.0.1",
                                             "-addext",
                                             "subjectAltName=IP:127.0.0.1",
                                             "-keyout",
                                             keyFile,
                                             "-out",
                                             certFile};
        std::vector<char *> argv;
        for (QByteArray &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, openssl.constData(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("the openssl command could not make the test certificate");
        TestCertificate result{QSslCertificate(readFile(certPath), QSsl::Pem),
                               QSslKey(readFile(keyPath), QSsl::Ec, QSsl::Pem)};
        if (result.certificate.isNull() || result.key.isNull())
            throw std::runtime_error("the test certificate could not be read");
        return result;
    }();
    return made;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 412:
        return "Precondition Failed";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

bool hasNoBody(int status)
{
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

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
        QByteArray head =
            "HTTP/1.1 " + QByteArray::number(step.status) + ' ' + reasonPhrase(step.status) + "\r\n";
        m_chunked = !hasNoBody(step.status) && !findHeader(step.headers, "content-length") &&
                    !findHeader(step.headers, "transfer-encoding");
        const auto connection = findHeader(step.headers, "connection");
        m_closeAfter = connection && connection->compare("close", Qt::CaseInsensitive) == 0;
        for (const auto &[name, value] : step.headers)
            head += name + ": " + value + "\r\n";
        if (m_chunked)
            head += "transfer-encoding: chunked\r\n";
        head += "\r\n";
        socket->write(head);
        break;
    }
    case Step::chunk:
        if (step.data.isEmpty())
            break;
        if (m_chunked)
            socket->write(QByteArray::number(step.data.size(), 16) + "\r\n" + step.data + "\r\n");
        else
            socket->write(step.data);
        break;
    case Step::finish:
        if (m_chunked)
            socket->write("0\r\n\r\n");
        if (m_closeAfter)
            socket->disconnectFromHost();
        break;
    case Step::drop:
        // What was written goes out first; the peer then sees the connection end mid-message.
        socket->flush();
        socket->disconnectFromHost();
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
    const TestCertificate &certificate = testCertificate();
    QSslConfiguration configuration = QSslConfiguration();
    configuration.setLocalCertificate(certificate.certificate);
    configuration.setPrivateKey(certificate.key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    m_server->setSslConfiguration(configuration);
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
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({testCertificate().certificate});
    return configuration;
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
    for (;;) {
        const qsizetype headEnd = connection->buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = connection->buffer.left(headEnd).split('\n');
        RecordedRequest request;
        request.connection = connection->index;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }
        const qsizetype length = request.header("content-length").value_or("0").toLongLong();
        if (connection->buffer.size() < headEnd + 4 + length)
            return;
        request.body = connection->buffer.mid(headEnd + 4, length);
        connection->buffer.remove(0, headEnd + 4 + length);
        m_requests.append(std::move(request));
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
