#include "network/request_headers.h"

#include "network/http_client_core.h"

#include <utility>

namespace ovrel {

HeaderList withHeader(HeaderList headers, const QByteArray &name, const QByteArray &value)
{
    headers.removeIf([&name](const std::pair<QByteArray, QByteArray> &entry) {
        return entry.first.compare(name, Qt::CaseInsensitive) == 0;
    });
    headers.append({name, value});
    return headers;
}

HeaderList withJsonContentType(HeaderList headers)
{
    return withHeader(std::move(headers), QByteArrayLiteral("content-type"),
                      QByteArrayLiteral("application/json; charset=utf-8"));
}

HeaderList withIdempotencyKey(HeaderList headers, const QString &operation)
{
    return withHeader(std::move(headers), QByteArrayLiteral("idempotency-key"),
                      HttpClientCore::idempotencyKey(operation).toUtf8());
}

HeaderList withIfMatch(HeaderList headers, qint64 version)
{
    return withHeader(std::move(headers), QByteArrayLiteral("if-match"),
                      '"' + QByteArray::number(version) + '"');
}

} // namespace ovrel
