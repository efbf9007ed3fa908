#include "features/auth/device_descriptor_provider.h"

#include "core/uuid.h"
#include "platform/settings_preferences_store.h"

#include <QRegularExpression>

namespace ovrel {
namespace {

bool isStoredDeviceId(const QString &text)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(
            QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text).hasMatch();
}

} // namespace

QString PersistedDeviceDescriptorProvider::deviceIdKey()
{
    return QStringLiteral("ovrelchat.device.id");
}

PersistedDeviceDescriptorProvider::PersistedDeviceDescriptorProvider()
    : m_preferences(std::make_shared<SettingsPreferencesStore>())
{
}

PersistedDeviceDescriptorProvider::PersistedDeviceDescriptorProvider(
    std::shared_ptr<PreferencesStore> preferences)
    : m_preferences(std::move(preferences))
{
}

QCoro::Task<DeviceDescriptor> PersistedDeviceDescriptorProvider::resolve()
{
    // Held for the whole call: the provider may be dropped while the store answers.
    const std::shared_ptr<PreferencesStore> preferences = m_preferences;
    std::optional<QString> deviceId = co_await preferences->getString(deviceIdKey());
    if (!deviceId || !isStoredDeviceId(*deviceId)) {
        const QString fresh = randomUuidV4();
        co_await preferences->setString(deviceIdKey(), fresh);
        deviceId = fresh;
    }
    co_return DeviceDescriptor{*deviceId, AuthClientPlatform::windows, QStringLiteral("Windows 电脑"),
                               QStringLiteral(OVREL_APP_VERSION)};
}

} // namespace ovrel
