#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QUrl>
#include <optional>
#include <stdexcept>
#include <utility>

namespace ovrel {

// Header names as sent or received, in order; names compare case-insensitively.
using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

std::optional<QByteArray> findHeader(const HeaderList &headers, QByteArrayView name);

struct HttpRequest
{
    QByteArray method; // "GET", "POST", "PATCH", "DELETE", ...
    QUrl url;
    HeaderList headers;
    std::optional<QByteArray> body;
};

struct HttpResponse
{
    int status = 0;
    HeaderList headers;
    QByteArray body;

    std::optional<QByteArray> header(QByteArrayView name) const { return findHeader(headers, name); }
};

// The exchange failed without an HTTP answer: no connection, TLS, a reset, a body broken off
// after the head, or a closed client. `detail` is a diagnostic, never shown.
class HttpNetworkError : public std::runtime_error
{
public:
    explicit HttpNetworkError(const std::string &detail) : std::runtime_error(detail) {}
};

// The attempt ran past its time limit and was aborted.
class HttpTimeoutError : public std::runtime_error
{
public:
    HttpTimeoutError() : std::runtime_error("request timed out") {}
};

} // namespace ovrel
