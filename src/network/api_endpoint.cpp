#include "network/api_endpoint.h"

#include <QFile>
#include <QSslCertificate>
#include <QUrl>

#ifndef OVREL_API_BASE_URL
#define OVREL_API_BASE_URL "https://api.ovrelchat.invalid/v1"
#endif

namespace ovrel {

bool ApiEndpoint::isDevelopmentBuild()
{
#ifdef OVREL_DEV_STANDIN
    return true;
#else
    return false;
#endif
}

QString ApiEndpoint::baseUrl()
{
    if (isDevelopmentBuild()) {
        const QString standIn = qEnvironmentVariable(standInUrlVariable);
        if (!standIn.isEmpty())
            return baseUrlFrom(standIn);
    }
    return baseUrlFrom(QStringLiteral(OVREL_API_BASE_URL));
}

QString ApiEndpoint::baseUrlFrom(const QString &configured)
{
    const QUrl url(configured, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https"))
        return QString::fromLatin1(placeholderBaseUrl);
    return configured;
}

std::optional<QSslConfiguration> ApiEndpoint::sslConfiguration()
{
    if (!isDevelopmentBuild())
        return std::nullopt;
    const QString path = qEnvironmentVariable(standInCaVariable);
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty())
        return std::nullopt;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(certificates);
    return configuration;
}

} // namespace ovrel
