#pragma once

#include "core/preferences_store.h"

#include <QHash>

namespace ovrel {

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
