#include "platform/settings_preferences_store.h"

#include <QSettings>

namespace ovrel {
namespace {

const char *statusName(QSettings::Status status)
{
    switch (status) {
    case QSettings::NoError:
        return "no error";
    case QSettings::AccessError:
        return "access error";
    case QSettings::FormatError:
        return "format error";
    }
    return "unknown error";
}

} // namespace

// A fresh QSettings per operation: its status reports only that operation's fault (QSettings keeps
// the first error it met for its whole life). Qt caches the parsed file, so this stays cheap.
struct SettingsPreferencesStore::Location
{
    std::optional<QString> iniPath;

    std::unique_ptr<QSettings> open() const
    {
        if (iniPath)
            return std::make_unique<QSettings>(*iniPath, QSettings::IniFormat);
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                           QStringLiteral("OvrelChat"), QStringLiteral("OvrelChat"));
    }
};

SettingsPreferencesStore::SettingsPreferencesStore() : m_location(std::make_unique<Location>()) {}

SettingsPreferencesStore::SettingsPreferencesStore(const QString &iniPath)
    : m_location(std::make_unique<Location>(Location{iniPath}))
{
}

SettingsPreferencesStore::~SettingsPreferencesStore() = default;

std::optional<QString> SettingsPreferencesStore::readText(const QString &key)
{
    const auto settings = m_location->open();
    const QVariant value = settings->value(key);
    if (settings->status() != QSettings::NoError)
        throw PreferencesStoreError(std::string("preferences could not be read: ") +
                                    statusName(settings->status()));
    if (!value.isValid())
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toString();
    default:
        // A value of another kind (a list, say) was not written by this program.
        return std::nullopt;
    }
}

void SettingsPreferencesStore::writeAndSync(const QString &key, const std::optional<QString> &value)
{
    const auto settings = m_location->open();
    if (value)
        settings->setValue(key, *value);
    else
        settings->remove(key);
    settings->sync();
    if (settings->status() != QSettings::NoError)
        throw PreferencesStoreError(std::string("preferences could not be written: ") +
                                    statusName(settings->status()));
}

QCoro::Task<std::optional<QString>> SettingsPreferencesStore::getString(QString key)
{
    co_return readText(key);
}

QCoro::Task<void> SettingsPreferencesStore::setString(QString key, QString value)
{
    writeAndSync(key, value);
    co_return;
}

QCoro::Task<std::optional<qint64>> SettingsPreferencesStore::getInteger(QString key)
{
    const auto text = readText(key);
    co_return text ? parseStoredInteger(*text) : std::nullopt;
}

QCoro::Task<void> SettingsPreferencesStore::setInteger(QString key, qint64 value)
{
    writeAndSync(key, QString::number(value));
    co_return;
}

QCoro::Task<void> SettingsPreferencesStore::remove(QString key)
{
    writeAndSync(key, std::nullopt);
    co_return;
}

} // namespace ovrel
