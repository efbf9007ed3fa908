#pragma once

#include "network/http_types.h"

#include <QByteArray>
#include <optional>

namespace ovrel::https {

// One request as it arrived on a connection.
struct Request
{
    QByteArray method;
    QByteArray target;  // path with query, as on the request line
    HeaderList headers; // raw names as sent, in order
    QByteArray body;
    int connection = 0; // which connection (0, 1, ...) it came on

    std::optional<QByteArray> header(QByteArrayView name) const { return findHeader(headers, name); }
    bool hasHeader(QByteArrayView name) const { return header(name).has_value(); }
};

// Takes the first whole request (head and content-length body) off the front of `buffer`; none
// while it is incomplete.
std::optional<Request> takeRequest(QByteArray &buffer);

QByteArray reasonPhrase(int status);
// 1xx, 204 and 304 carry no body.
bool hasNoBody(int status);
// The status line, the headers and the blank line; "transfer-encoding: chunked" added when `chunked`.
QByteArray responseHead(int status, const HeaderList &headers, bool chunked);
// One chunk of a chunked body; empty data gives nothing (the last chunk is lastChunk()).
QByteArray chunk(const QByteArray &data);
inline QByteArray lastChunk()
{
    return QByteArrayLiteral("0\r\n\r\n");
}

} // namespace ovrel::https
