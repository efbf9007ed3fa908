#pragma once

#include "core/preferences_store.h"

#include <QString>
#include <memory>

namespace ovrel {

// On QSettings (the registry on Windows). Every write is flushed at once, so a write that the
// platform refuses fails here instead of being lost later.
class SettingsPreferencesStore final : public PreferencesStore
{
public:
    // The user's native settings of this application.
    SettingsPreferencesStore();
    // An INI file at `path`, for tests.
    explicit SettingsPreferencesStore(const QString &iniPath);
    ~SettingsPreferencesStore() override;

    QCoro::Task<std::optional<QString>> getString(QString key) override;
    QCoro::Task<void> setString(QString key, QString value) override;
    QCoro::Task<std::optional<qint64>> getInteger(QString key) override;
    QCoro::Task<void> setInteger(QString key, qint64 value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    struct Location;

    std::optional<QString> readText(const QString &key);
    void writeAndSync(const QString &key, const std::optional<QString> &value);

    std::unique_ptr<Location> m_location;
};

} // namespace ovrel
