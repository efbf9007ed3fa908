/*
 * Checks how a provider picks the device id it reports and whether it saves one. Each row of a
 * table seeds a fresh in-memory preferences store, resolves a descriptor, and compares the
 * returned id and the store's write count with what the row expects. A stored id is either passed
 * through as it is or replaced by a new lower-case version 4 UUID, which is also saved. Two short
 * tests then make the store fail on writing and on reading, and expect the store's own error type
 * to come out.
 */
#include "core/uuid.h"
#include "features/auth/device_descriptor_provider.h"
#include "support/in_memory_preferences_store.h"
#include "support/task_runner.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace ovrel;

namespace {

// Spelled out here rather than taken from the provider, so a change of the key under which ids are
// saved makes the kept rows fail.
const QString kKey = QStringLiteral("ovrelchat.device.id");

bool isLowerCaseV4(const QString &id)
{
    // The anchored pattern must cover the whole text, so an id followed by a newline does not
    // match.
    static const QRegularExpression v4(QRegularExpression::anchoredPattern(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    return v4.match(id).hasMatch();
}

} // namespace

TEST(PersistedDeviceDescriptorProvider, DeviceIdTable)
{
    struct Case
    {
        const char *name;
        std::optional<QString> stored;
        bool kept; // the stored text is used unchanged and nothing is written
    };
    // The third group starts with the version digit: 4c5d and 1c5d are kept, 6c5d is replaced. The
    // fourth starts with the variant digit, where 8 passes and 7 does not.
    const Case cases[] = {
        {"none stored", std::nullopt, false},
        {"not a uuid", QStringLiteral("device-1"), false},
        {"empty", QStringLiteral(""), false},
        {"upper-case version 4", QStringLiteral("0F8E2F3C-6A1B-4C5D-8E9F-0A1B2C3D4E5F"), true},
        {"version 1", QStringLiteral("0f8e2f3c-6a1b-1c5d-8e9f-0a1b2c3d4e5f"), true},
        {"version 6", QStringLiteral("0f8e2f3c-6a1b-6c5d-8e9f-0a1b2c3d4e5f"), false},
        {"bad variant", QStringLiteral("0f8e2f3c-6a1b-4c5d-7e9f-0a1b2c3d4e5f"), false},
        {"trailing newline", QStringLiteral("0f8e2f3c-6a1b-4c5d-8e9f-0a1b2c3d4e5f\n"), false},
        {"surrounding blanks", QStringLiteral(" 0f8e2f3c-6a1b-4c5d-8e9f-0a1b2c3d4e5f"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto preferences = std::make_shared<InMemoryPreferencesStore>();
        if (c.stored)
            test::run(preferences->setString(kKey, *c.stored));
        // Seeding the store is itself a write, so the baseline is taken after it.
        const int writesBefore = preferences->writeCount();
        PersistedDeviceDescriptorProvider provider(preferences);

        const DeviceDescriptor device = test::run(provider.resolve());
        if (c.kept) {
            EXPECT_EQ(device.deviceId, *c.stored);
            EXPECT_EQ(preferences->writeCount(), writesBefore);
        } else {
            EXPECT_TRUE(isLowerCaseV4(device.deviceId)) << device.deviceId.toStdString();
            EXPECT_EQ(preferences->values().value(kKey), device.deviceId);
        }
        EXPECT_EQ(device.platform, AuthClientPlatform::windows);
        EXPECT_EQ(device.deviceName, QStringLiteral("Windows 电脑"));
        EXPECT_EQ(device.appVersion, QStringLiteral("0.1.0"));

        // Later calls read the same id.
        EXPECT_EQ(test::run(provider.resolve()).deviceId, device.deviceId);
    }
}

TEST(PersistedDeviceDescriptorProvider, FailingPreferencesWritePassesThroughUnchanged)
{
    auto preferences = std::make_shared<InMemoryPreferencesStore>();
    preferences->setWritesFail(true);
    PersistedDeviceDescriptorProvider provider(preferences);
    EXPECT_THROW(test::run(provider.resolve()), PreferencesStoreError);
}

TEST(PersistedDeviceDescriptorProvider, FailingPreferencesReadPassesThroughUnchanged)
{
    auto preferences = std::make_shared<InMemoryPreferencesStore>();
    preferences->setReadsFail(true);
    PersistedDeviceDescriptorProvider provider(preferences);
    EXPECT_THROW(test::run(provider.resolve()), PreferencesStoreError);
}
