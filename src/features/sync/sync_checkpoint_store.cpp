/*
 * Keeps an account's sync position as two separate preference entries, a cursor string and an
 * integer event id, whose keys both end in the account id. Writing and clearing touch the cursor
 * entry first and the event id second, each as its own awaited step. Reading turns a value it
 * cannot use into the empty default instead of failing.
 */
#include "features/sync/sync_checkpoint_store.h"

namespace ovrel {

PreferencesSyncCheckpointStore::PreferencesSyncCheckpointStore(std::shared_ptr<PreferencesStore> preferences)
    : m_preferences(std::move(preferences))
{
}

QString PreferencesSyncCheckpointStore::cursorKey(const QString &accountId)
{
    return QStringLiteral("ovrelchat.sync.cursor.") + accountId;
}

QString PreferencesSyncCheckpointStore::lastEventIdKey(const QString &accountId)
{
    return QStringLiteral("ovrelchat.sync.last-event-id.") + accountId;
}

// Each coroutine holds the store for its whole run: the checkpoint store may go first.
QCoro::Task<SyncCheckpoint> PreferencesSyncCheckpointStore::read(QString accountId)
{
    const std::shared_ptr<PreferencesStore> preferences = m_preferences;
    SyncCheckpoint checkpoint;
    std::optional<QString> cursor = co_await preferences->getString(cursorKey(accountId));
    if (cursor && !cursor->isEmpty() && cursor->size() <= 2048)
        checkpoint.cursor = std::move(cursor);
    const std::optional<qint64> lastEventId = co_await preferences->getInteger(lastEventIdKey(accountId));
    // Zero stands for no event seen, so a stored -5 and a missing entry give the same checkpoint.
    checkpoint.lastEventId = lastEventId && *lastEventId > 0 ? *lastEventId : 0;
    co_return checkpoint;
}

QCoro::Task<void> PreferencesSyncCheckpointStore::write(QString accountId, SyncCheckpoint checkpoint)
{
    const std::shared_ptr<PreferencesStore> preferences = m_preferences;
    // Without a cursor the old entry has to go, or the next read would pair a stale cursor with
    // the new event id.
    if (checkpoint.cursor)
        co_await preferences->setString(cursorKey(accountId), *checkpoint.cursor);
    else
        co_await preferences->remove(cursorKey(accountId));
    co_await preferences->setInteger(lastEventIdKey(accountId), checkpoint.lastEventId);
}

QCoro::Task<void> PreferencesSyncCheckpointStore::clear(QString accountId)
{
    const std::shared_ptr<PreferencesStore> preferences = m_preferences;
    co_await preferences->remove(cursorKey(accountId));
    co_await preferences->remove(lastEventIdKey(accountId));
}

} // namespace ovrel
