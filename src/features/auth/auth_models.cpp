#include "features/auth/auth_models.h"

#include "core/json.h"

namespace ovrel {

QString toWire(AuthClientPlatform platform)
{
    switch (platform) {
    case AuthClientPlatform::android:
        return QStringLiteral("ANDROID");
    case AuthClientPlatform::web:
        return QStringLiteral("WEB");
    case AuthClientPlatform::windows:
        return QStringLiteral("WINDOWS");
    }
    return QStringLiteral("WINDOWS");
}

std::optional<AuthClientPlatform> parseAuthClientPlatform(const QString &wire)
{
    if (wire == u"ANDROID")
        return AuthClientPlatform::android;
    if (wire == u"WEB")
        return AuthClientPlatform::web;
    if (wire == u"WINDOWS")
        return AuthClientPlatform::windows;
    return std::nullopt;
}

boost::json::object DeviceDescriptor::toJson() const
{
    boost::json::object out;
    out["device_id"] = json::fromQString(deviceId);
    out["platform"] = json::fromQString(toWire(platform));
    out["device_name"] = json::fromQString(deviceName);
    out["app_version"] = json::fromQString(appVersion);
    return out;
}

} // namespace ovrel
