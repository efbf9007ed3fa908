#include "network/http_types.h"

namespace ovrel {

std::optional<QByteArray> findHeader(const HeaderList &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

std::optional<qint64> announcedLength(const HeaderList &headers)
{
    const std::optional<QByteArray> length = findHeader(headers, "content-length");
    if (!length || length->isEmpty() || length->size() > 18)
        return std::nullopt;
    for (const char c : *length)
        if (c < '0' || c > '9')
            return std::nullopt;
    return length->toLongLong();
}

} // namespace ovrel
