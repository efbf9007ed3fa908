#pragma once

#include "https_support/http_wire.h"
#include "https_support/tls_certificate.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrlQuery>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <functional>
#include <memory>
#include <optional>

class QSslServer;
class QSslSocket;

namespace ovrel::standin {

// One request as a route handler sees it.
struct Request
{
    https::Request wire;
    QString path; // percent-decoded segments are in `parameters`; this is the raw path
    QUrlQuery query;
    QHash<QString, QString> parameters;
    QHostAddress peer;

    std::optional<QByteArray> header(QByteArrayView name) const { return wire.header(name); }
    // The body as a JSON object; none when it is not one.
    std::optional<boost::json::object> jsonBody() const;
};

// The answer to one request: whole, or streamed piece by piece (chunked).
class Exchange
{
public:
    virtual ~Exchange() = default;
    void json(int status, const boost::json::value &body);
    void empty(int status);
    void problem(int status, const char *code, const QString &title);
    virtual void whole(int status, HeaderList headers, const QByteArray &body) = 0;

    virtual void startStream(int status, HeaderList headers) = 0;
    virtual void send(const QByteArray &data) = 0;
    virtual void finish() = 0;
    // Closes the connection in the middle of the body.
    virtual void drop() = 0;
    // False once the client went away or the answer ended.
    virtual bool isOpen() const = 0;
};

using Handler = std::function<void(const Request &, std::shared_ptr<Exchange>)>;

// The routes of the service: method and path pattern ("/v1/conversations/:id/turns").
class RouteTable
{
public:
    void add(QByteArray method, QString pattern, Handler handler);
    // Removes the route of exactly this method and pattern and gives its handler (empty when there is
    // none), so a later route file can answer first and hand the rest on.
    Handler take(const QByteArray &method, const QString &pattern);
    // The handler and the path parameters, or none.
    std::optional<std::pair<Handler, QHash<QString, QString>>> find(const QByteArray &method,
                                                                    const QString &path) const;
    bool knowsPath(const QString &path) const;

private:
    struct Route
    {
        QByteArray method;
        QStringList segments;
        Handler handler;
    };
    static std::optional<QHash<QString, QString>> match(const Route &route, const QStringList &segments);
    QList<Route> m_routes;
};

// HTTPS on 127.0.0.1 presenting `certificate`. One request at a time per connection.
class Server : public QObject
{
public:
    // Every request's method and path is appended to `log` when given.
    Server(const RouteTable *routes, quint16 port, https::SelfSignedCertificate certificate,
           QList<QPair<QByteArray, QString>> *log = nullptr);
    ~Server() override;

    quint16 port() const;
    const https::SelfSignedCertificate &certificate() const { return m_certificate; }

private:
    struct Connection;
    void accept();
    void readFrom(const std::shared_ptr<Connection> &connection);
    void serveNext(const std::shared_ptr<Connection> &connection);

    const RouteTable *m_routes;
    QList<QPair<QByteArray, QString>> *m_log;
    https::SelfSignedCertificate m_certificate;
    QSslServer *m_server;
    int m_connections = 0;
};

} // namespace ovrel::standin
