#pragma once

#include <QSslConfiguration>
#include <QString>
#include <optional>

namespace ovrel {

// The service's API base URL, fixed when the program is built.
class ApiEndpoint
{
public:
    static QString baseUrl();

    // The rule behind baseUrl(): a configured text that does not parse or is not https is replaced
    // by a host under .invalid, so every request fails at name resolution instead of going elsewhere.
    static QString baseUrlFrom(const QString &configured);

    // The TLS configuration of every client: none (the system's trust store) in a release build.
    // A development build against the stand-in service also trusts the certificate named by
    // OVRELCHAT_STANDIN_CA.
    static std::optional<QSslConfiguration> sslConfiguration();

    // Whether this build may be pointed at the stand-in service (OVREL_DEV_STANDIN).
    static bool isDevelopmentBuild();

    static constexpr const char *placeholderBaseUrl = "https://api.ovrelchat.invalid/v1";
    // Read by development builds only.
    static constexpr const char *standInUrlVariable = "OVRELCHAT_STANDIN_URL";
    static constexpr const char *standInCaVariable = "OVRELCHAT_STANDIN_CA";
};

} // namespace ovrel
