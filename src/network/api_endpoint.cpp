#include "network/api_endpoint.h"

#include <QUrl>

#ifndef OVREL_API_BASE_URL
#define OVREL_API_BASE_URL "https://api.ovrelchat.invalid/v1"
#endif

namespace ovrel {

QString ApiEndpoint::baseUrl()
{
    return baseUrlFrom(QStringLiteral(OVREL_API_BASE_URL));
}

QString ApiEndpoint::baseUrlFrom(const QString &configured)
{
    const QUrl url(configured, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https"))
        return QString::fromLatin1(placeholderBaseUrl);
    return configured;
}

} // namespace ovrel
