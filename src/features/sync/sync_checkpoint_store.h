#pragma once

#include "core/preferences_store.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace ovrel {

// Where one account's pull of the change feed stands.
struct SyncCheckpoint
{
    std::optional<QString> cursor;
    qint64 lastEventId = 0;

    bool operator==(const SyncCheckpoint &) const = default;
};

class SyncCheckpointStore
{
public:
    virtual ~SyncCheckpointStore() = default;
    virtual QCoro::Task<SyncCheckpoint> read(QString accountId) = 0;
    virtual QCoro::Task<void> write(QString accountId, SyncCheckpoint checkpoint) = 0;
    virtual QCoro::Task<void> clear(QString accountId) = 0;
};

// The checkpoint in the preferences store: the cursor under "ovrelchat.sync.cursor." and the last
// event id under "ovrelchat.sync.last-event-id.", each followed by the account id. A cursor
// outside 1 to 2048 characters reads as none, a missing or negative last event id as 0.
// Failures of the preferences store pass through.
class PreferencesSyncCheckpointStore final : public SyncCheckpointStore
{
public:
    explicit PreferencesSyncCheckpointStore(std::shared_ptr<PreferencesStore> preferences);

    static QString cursorKey(const QString &accountId);
    static QString lastEventIdKey(const QString &accountId);

    QCoro::Task<SyncCheckpoint> read(QString accountId) override;
    QCoro::Task<void> write(QString accountId, SyncCheckpoint checkpoint) override;
    QCoro::Task<void> clear(QString accountId) override;

private:
    std::shared_ptr<PreferencesStore> m_preferences;
};

} // namespace ovrel
