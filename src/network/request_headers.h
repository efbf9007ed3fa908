#pragma once

#include "network/http_types.h"

#include <QByteArray>
#include <QString>

// The headers that service clients add to a request on top of the "authorization" one. Build
// them inside the request builder, so that the repeat after a token refresh gets keys of its own.
namespace ovrel {

// A copy of `headers` with `name` set to `value`; entries of that name (any letter case) go.
HeaderList withHeader(HeaderList headers, const QByteArray &name, const QByteArray &value);

// "content-type" "application/json; charset=utf-8".
HeaderList withJsonContentType(HeaderList headers);

// "idempotency-key": `operation`, "-" and a fresh random version-4 UUID.
HeaderList withIdempotencyKey(HeaderList headers, const QString &operation);

// "if-match": the version in decimal between double quotes (7 gives "7" with its quotes).
HeaderList withIfMatch(HeaderList headers, qint64 version);

} // namespace ovrel
