#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

namespace ovrel {

// The preferences store could not be read or written. `detail` is a diagnostic, never shown.
class PreferencesStoreError : public std::runtime_error
{
public:
    explicit PreferencesStoreError(const std::string &detail) : std::runtime_error(detail) {}
};

// A small key-value store for settings that survive restarts (device id, sync checkpoints).
// Values are text or integers; a key holds one value at a time. Every failure is a
// PreferencesStoreError.
class PreferencesStore
{
public:
    virtual ~PreferencesStore() = default;

    virtual QCoro::Task<std::optional<QString>> getString(QString key) = 0;
    virtual QCoro::Task<void> setString(QString key, QString value) = 0;
    // None when nothing is stored or the stored value is not a decimal integer.
    virtual QCoro::Task<std::optional<qint64>> getInteger(QString key) = 0;
    virtual QCoro::Task<void> setInteger(QString key, qint64 value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
};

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

// Kept in memory, for tests. Reads and writes can be made to fail.
class InMemoryPreferencesStore final : public PreferencesStore
{
public:
    QCoro::Task<std::optional<QString>> getString(QString key) override;
    QCoro::Task<void> setString(QString key, QString value) override;
    QCoro::Task<std::optional<qint64>> getInteger(QString key) override;
    QCoro::Task<void> setInteger(QString key, qint64 value) override;
    QCoro::Task<void> remove(QString key) override;

    void setReadsFail(bool fail) { m_readsFail = fail; }
    // Covers set and remove.
    void setWritesFail(bool fail) { m_writesFail = fail; }
    int writeCount() const { return m_writeCount; }
    const QHash<QString, QString> &values() const { return m_values; }

private:
    void checkRead() const;
    void checkWrite();

    QHash<QString, QString> m_values;
    bool m_readsFail = false;
    bool m_writesFail = false;
    int m_writeCount = 0;
};

} // namespace ovrel
