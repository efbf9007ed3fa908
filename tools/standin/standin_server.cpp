#include "standin/standin_server.h"

#include "core/json.h"

#include <QSslServer>
#include <QSslSocket>
#include <QUrl>
#include <boost/json/serialize.hpp>
#include <deque>
#include <stdexcept>
#include <utility>

namespace ovrel::standin {

std::optional<boost::json::object> Request::jsonBody() const
{
    try {
        return json::parseObject(QByteArrayView(wire.body));
    } catch (...) {
        return std::nullopt;
    }
}

void Exchange::json(int status, const boost::json::value &body)
{
    const std::string text = boost::json::serialize(body);
    whole(status, {{"content-type", "application/json; charset=utf-8"}},
          QByteArray(text.data(), qsizetype(text.size())));
}

void Exchange::empty(int status)
{
    whole(status, {}, {});
}

void Exchange::problem(int status, const char *code, const QString &title)
{
    boost::json::object body;
    body["status"] = status;
    body["code"] = code;
    body["title"] = json::fromQString(title);
    json(status, body);
}

// ---- RouteTable

void RouteTable::add(QByteArray method, QString pattern, Handler handler)
{
    m_routes.append(Route{std::move(method), pattern.split(QLatin1Char('/')), std::move(handler)});
}

Handler RouteTable::take(const QByteArray &method, const QString &pattern)
{
    const QStringList segments = pattern.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < m_routes.size(); ++i)
        if (m_routes[i].method == method && m_routes[i].segments == segments)
            return m_routes.takeAt(i).handler;
    return {};
}

std::optional<QHash<QString, QString>> RouteTable::match(const Route &route, const QStringList &segments)
{
    if (route.segments.size() != segments.size())
        return std::nullopt;
    QHash<QString, QString> parameters;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString &want = route.segments[i];
        if (want.startsWith(QLatin1Char(':'))) {
            if (segments[i].isEmpty())
                return std::nullopt;
            parameters.insert(want.mid(1), QUrl::fromPercentEncoding(segments[i].toUtf8()));
        } else if (want != segments[i]) {
            return std::nullopt;
        }
    }
    return parameters;
}

std::optional<std::pair<Handler, QHash<QString, QString>>> RouteTable::find(const QByteArray &method,
                                                                            const QString &path) const
{
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const Route &route : m_routes) {
        if (route.method != method)
            continue;
        if (auto parameters = match(route, segments))
            return std::make_pair(route.handler, std::move(*parameters));
    }
    return std::nullopt;
}

bool RouteTable::knowsPath(const QString &path) const
{
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const Route &route : m_routes)
        if (match(route, segments))
            return true;
    return false;
}

// ---- Server

struct Server::Connection
{
    QPointer<QSslSocket> socket;
    QByteArray buffer;
    std::deque<https::Request> waiting;
    bool busy = false;
    int index = 0;
};

namespace {

class SocketExchange final : public Exchange
{
public:
    SocketExchange(QPointer<QSslSocket> socket, std::function<void()> done)
        : m_socket(std::move(socket)), m_done(std::move(done))
    {
    }
    ~SocketExchange() override
    {
        // A handler that forgot to answer: the connection must not hang.
        if (!m_ended && !m_streaming)
            whole(500, {}, {});
    }

    void whole(int status, HeaderList headers, const QByteArray &body) override
    {
        if (m_ended || m_streaming)
            return;
        if (!https::hasNoBody(status))
            headers.append({"content-length", QByteArray::number(body.size())});
        write(https::responseHead(status, headers, false) + body);
        end();
    }
    void startStream(int status, HeaderList headers) override
    {
        if (m_ended || m_streaming)
            return;
        m_streaming = true;
        write(https::responseHead(status, headers, true));
    }
    void send(const QByteArray &data) override
    {
        if (m_streaming && !m_ended)
            write(https::chunk(data));
    }
    void finish() override
    {
        if (!m_streaming || m_ended)
            return;
        write(https::lastChunk());
        end();
    }
    void drop() override
    {
        if (m_ended)
            return;
        m_ended = true;
        if (m_socket) {
            m_socket->flush();
            m_socket->disconnectFromHost();
        }
    }
    bool isOpen() const override
    {
        return !m_ended && m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
    }

private:
    void write(const QByteArray &data)
    {
        if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
            m_socket->write(data);
    }
    void end()
    {
        m_ended = true;
        if (auto done = std::exchange(m_done, {}))
            done();
    }

    QPointer<QSslSocket> m_socket;
    std::function<void()> m_done;
    bool m_streaming = false;
    bool m_ended = false;
};

} // namespace

Server::Server(const RouteTable *routes, quint16 port, https::SelfSignedCertificate certificate,
               QList<QPair<QByteArray, QString>> *log)
    : m_routes(routes), m_log(log), m_certificate(std::move(certificate)), m_server(new QSslServer(this))
{
    m_server->setSslConfiguration(https::serverTlsConfiguration(m_certificate));
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &Server::accept);
    if (!m_server->listen(QHostAddress::LocalHost, port))
        throw std::runtime_error("cannot listen: " + m_server->errorString().toStdString());
}

Server::~Server() = default;

quint16 Server::port() const
{
    return m_server->serverPort();
}

void Server::accept()
{
    while (m_server->hasPendingConnections()) {
        auto *socket = qobject_cast<QSslSocket *>(m_server->nextPendingConnection());
        if (!socket)
            continue;
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        connection->index = m_connections++;
        connect(socket, &QIODevice::readyRead, this, [this, connection] { readFrom(connection); });
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        readFrom(connection);
    }
}

void Server::readFrom(const std::shared_ptr<Connection> &connection)
{
    if (!connection->socket)
        return;
    connection->buffer += connection->socket->readAll();
    while (std::optional<https::Request> request = https::takeRequest(connection->buffer)) {
        request->connection = connection->index;
        connection->waiting.push_back(std::move(*request));
    }
    serveNext(connection);
}

void Server::serveNext(const std::shared_ptr<Connection> &connection)
{
    while (!connection->busy && !connection->waiting.empty() && connection->socket) {
        https::Request wire = std::move(connection->waiting.front());
        connection->waiting.pop_front();
        connection->busy = true;
        std::weak_ptr<Connection> weak = connection;
        QPointer<Server> self(this);
        auto exchange = std::make_shared<SocketExchange>(connection->socket, [weak, self] {
            auto alive = weak.lock();
            if (!alive || !self)
                return;
            alive->busy = false;
            // Later, so a handler that answers at once does not recurse.
            QMetaObject::invokeMethod(
                self, [self, alive] { self->serveNext(alive); }, Qt::QueuedConnection);
        });

        Request request;
        const QUrl url(QString::fromUtf8(wire.target));
        request.path = url.path(QUrl::FullyEncoded);
        request.query = QUrlQuery(url);
        request.peer = connection->socket->peerAddress();
        request.wire = std::move(wire);
        if (m_log)
            m_log->append({request.wire.method, request.path});
        auto found = m_routes->find(request.wire.method, request.path);
        if (!found) {
            if (m_routes->knowsPath(request.path))
                exchange->problem(405, "METHOD_NOT_ALLOWED", QStringLiteral("Method not allowed"));
            else
                exchange->problem(404, "NOT_FOUND", QStringLiteral("Not found"));
            continue;
        }
        request.parameters = std::move(found->second);
        found->first(request, exchange);
    }
}

} // namespace ovrel::standin
