#include "support/in_memory_preferences_store.h"

namespace ovrel {

void InMemoryPreferencesStore::checkRead() const
{
    if (m_readsFail)
        throw PreferencesStoreError("preferences could not be read");
}

void InMemoryPreferencesStore::checkWrite()
{
    if (m_writesFail)
        throw PreferencesStoreError("preferences could not be written");
    ++m_writeCount;
}

QCoro::Task<std::optional<QString>> InMemoryPreferencesStore::getString(QString key)
{
    checkRead();
    const auto found = m_values.constFind(key);
    co_return found == m_values.cend() ? std::nullopt : std::optional<QString>(*found);
}

QCoro::Task<void> InMemoryPreferencesStore::setString(QString key, QString value)
{
    checkWrite();
    m_values.insert(key, value);
    co_return;
}

QCoro::Task<std::optional<qint64>> InMemoryPreferencesStore::getInteger(QString key)
{
    checkRead();
    const auto found = m_values.constFind(key);
    co_return found == m_values.cend() ? std::nullopt : parseStoredInteger(*found);
}

QCoro::Task<void> InMemoryPreferencesStore::setInteger(QString key, qint64 value)
{
    checkWrite();
    m_values.insert(key, QString::number(value));
    co_return;
}

QCoro::Task<void> InMemoryPreferencesStore::remove(QString key)
{
    checkWrite();
    m_values.remove(key);
    co_return;
}

} // namespace ovrel
