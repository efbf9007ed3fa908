#pragma once

#include "core/preferences_store.h"
#include "features/auth/auth_models.h"

#include <QCoro/QCoroTask>
#include <memory>

namespace ovrel {

class DeviceDescriptorProvider
{
public:
    virtual ~DeviceDescriptorProvider() = default;
    virtual QCoro::Task<DeviceDescriptor> resolve() = 0;
};

// The device id lives in the preferences store under "ovrelchat.device.id" and is made anew (a
// random version-4 UUID) only when it is missing or malformed. Failures of the preferences store
// pass through unchanged.
class PersistedDeviceDescriptorProvider final : public DeviceDescriptorProvider
{
public:
    static QString deviceIdKey();

    // On the user's native settings.
    PersistedDeviceDescriptorProvider();
    explicit PersistedDeviceDescriptorProvider(std::shared_ptr<PreferencesStore> preferences);

    QCoro::Task<DeviceDescriptor> resolve() override;

private:
    std::shared_ptr<PreferencesStore> m_preferences;
};

} // namespace ovrel
