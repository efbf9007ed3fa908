#include "features/auth/auth_models.h"

#include "core/json.h"
#include "core/wire_enum.h"

#include <array>
#include <utility>

namespace ovrel {

namespace {

constexpr std::array<std::pair<AuthClientPlatform, const char *>, 3> platforms{{
    {AuthClientPlatform::android, "ANDROID"},
    {AuthClientPlatform::web, "WEB"},
    {AuthClientPlatform::windows, "WINDOWS"},
}};

} // namespace

QString toWire(AuthClientPlatform platform)
{
    const QString wire = wire::wireOf(platforms, platform);
    return wire.isEmpty() ? QStringLiteral("WINDOWS") : wire;
}

std::optional<AuthClientPlatform> parseAuthClientPlatform(const QString &wire)
{
    return wire::parseWire(platforms, wire);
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
