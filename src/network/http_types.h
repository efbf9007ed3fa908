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
// The body's size that content-length announces, when it names one in plain digits (at most 18,
// so that it fits); none otherwise.
std::optional<qint64> announcedLength(const HeaderList &headers);

// How much one response may hold. Every request carries its own; a client raises a limit only for
// the requests whose answers are larger (an attachment, an emoji image).
struct ResponseLimits
{
    static constexpr qint64 defaultHeadBytes = 64 * 1024;
    static constexpr qint64 defaultBodyBytes = 16 * 1024 * 1024;

    // The status line and headers together, checked once the head has arrived.
    qint64 headBytes = defaultHeadBytes;
    // A whole response's body. A declared content-length above it is refused before any byte is
    // read; a body that grows past it is aborted. Streamed bodies are read piece by piece and bounded
    // by their reader (the event-stream reader's line and frame limits, a download's own count).
    qint64 bodyBytes = defaultBodyBytes;
};

struct HttpRequest
{
    QByteArray method; // "GET", "POST", "PATCH", "DELETE", ...
    QUrl url;
    HeaderList headers;
    std::optional<QByteArray> body;
    ResponseLimits limits{};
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

// The response's head or body was larger than the request's ResponseLimits allow; the exchange was
// aborted. A network failure to every client that does not tell it apart.
class HttpLimitError : public HttpNetworkError
{
public:
    explicit HttpLimitError(const std::string &detail) : HttpNetworkError(detail) {}
};

// The attempt ran past its time limit and was aborted.
class HttpTimeoutError : public std::runtime_error
{
public:
    HttpTimeoutError() : std::runtime_error("request timed out") {}
};

} // namespace ovrel
