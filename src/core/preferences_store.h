#pragma once

#include <QCoro/QCoroTask>
#include <QString>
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

// A stored integer's text: decimal digits with an optional leading "-", within 64 bits.
std::optional<qint64> parseStoredInteger(const QString &text);

} // namespace ovrel
