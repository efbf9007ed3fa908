#pragma once

#include <QString>

namespace ovrel {

// The service's API base URL, fixed when the program is built.
class ApiEndpoint
{
public:
    static QString baseUrl();

    // The rule behind baseUrl(): a configured text that does not parse or is not https is replaced
    // by a host under .invalid, so every request fails at name resolution instead of going elsewhere.
    static QString baseUrlFrom(const QString &configured);

    static constexpr const char *placeholderBaseUrl = "https://api.ovrelchat.invalid/v1";
};

} // namespace ovrel
