#pragma once

#include "features/sync/cloud_sync_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

namespace ovrel {

class SyncCoordinator;

// What the root and the shell use of the sync coordinator: its state, the start for the signed-in
// account, the stop on sign-out, the clearing of a deleted account and the disposal at the end.
// Emits changed() whenever the state changes.
class SyncControl : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual CloudSyncState state() const = 0;
    virtual QCoro::Task<void> start(QString accountId) = 0;
    virtual QCoro::Task<void> stop() = 0;
    // Stops the sync when it runs for that account, then deletes its outbox rows and checkpoint.
    virtual QCoro::Task<void> clearAccount(QString accountId) = 0;
    virtual void dispose() = 0;
    // The coordinator itself, for the pages that list its changes and the mutation writer; none
    // while the program has no sync service.
    virtual SyncCoordinator *coordinator() { return nullptr; }

Q_SIGNALS:
    void changed();
};

} // namespace ovrel
