#pragma once

#include "core/clock.h"
#include "features/sync/cloud_sync_state.h"
#include "features/sync/outbox_models.h"
#include "features/sync/outbox_store.h"
#include "features/sync/sync_checkpoint_store.h"
#include "features/sync/sync_transport.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ovrel {

// One armed one-shot timer; destroying it cancels the call (also from inside the call).
class SyncTimer
{
public:
    virtual ~SyncTimer() = default;
};

// Where the coordinator's one-shot timers come from; tests fire them by hand.
class SyncScheduler
{
public:
    virtual ~SyncScheduler() = default;
    virtual std::unique_ptr<SyncTimer> schedule(std::chrono::milliseconds delay,
                                                std::function<void()> callback) = 0;
};

// Precise one-shot QTimers on the event loop.
class QtSyncScheduler final : public SyncScheduler
{
public:
    std::unique_ptr<SyncTimer> schedule(std::chrono::milliseconds delay,
                                        std::function<void()> callback) override;
};

struct SyncCoordinatorOptions
{
    // By default the checkpoint in the user's settings.
    std::shared_ptr<SyncCheckpointStore> checkpoints{};
    std::shared_ptr<const Clock> clock{};
    std::shared_ptr<SyncScheduler> scheduler{};
    // Doubles in [0, 1); by default from the system's cryptographic generator.
    std::function<double()> random{};
};

// The per-account sync engine: runs one at a time (a request during a run queues exactly one
// more), pulls the change feed to its end, keeps the checkpoint, pushes the outbox in batches in
// queue order, hands each waiting writer its verdict, retries with back-off, and follows the
// change hints. Emits changed() on every change of state and at the end of every run that is
// still current, until disposed. Every change of account, stop and the disposal raise the
// generation, so whatever superseded work still does counts for nothing.
class SyncCoordinator : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds retryDelay{3000};
    static constexpr std::chrono::milliseconds baseBackoff{1000};
    static constexpr std::chrono::milliseconds maximumBackoff{60000};
    static constexpr int batchSize = 100;
    static constexpr int maximumPages = 1000;

    SyncCoordinator(std::shared_ptr<OutboxStore> store, std::shared_ptr<SyncTransport> transport,
                    SyncCoordinatorOptions options = {}, QObject *parent = nullptr);
    // Completes every waiter with accountChanged, like dispose().
    ~SyncCoordinator() override;

    CloudSyncState state() const { return m_state; }
    qint64 syncEpoch() const { return m_syncEpoch; }
    bool isDisposed() const { return m_disposed; }

    // Completes when the new account's first run has ended (or is queued behind one in progress).
    QCoro::Task<void> start(QString accountId);
    QCoro::Task<void> stop();
    // Stops any run of the account, then deletes its outbox records and its checkpoint.
    QCoro::Task<void> clearAccount(QString accountId);
    // Cancels a pending retry and runs now; completes when the run has ended, or at once when one
    // is in progress (one more then follows it). Nothing when disposed or nobody is signed in.
    QCoro::Task<void> retryNow();
    // Stores one new batch and gives one result per record, in order, once each is known: the
    // verdict, pending (stays queued), or accountChanged. Fails with SyncStateError when disposed
    // or when a mutation is already awaited, and with the store's failures.
    QCoro::Task<QList<OutboxSubmissionResult>> enqueueBatch(QList<OutboxRecord> records);
    void dispose();

    // The wait before a failed batch is tried again: 1 s doubled per earlier attempt, at most
    // 60 s, times 0.8 to 1.2 by `random`.
    static std::chrono::milliseconds outboxRetryDelay(qint64 highestAttemptCount, double random);

    struct Completion;

Q_SIGNALS:
    void changed();

private:
    struct Waiter
    {
        OutboxRecord record;
        quint64 generation = 0;
        // The number of the first run that began after the record was stored.
        std::optional<quint64> storedBeforeRun;
        std::shared_ptr<Completion> completion;
    };
    struct Run
    {
        quint64 generation = 0;
        quint64 number = 0;
        QString accountId;
        QString deviceId;
        bool changed = false;
        bool blocked = false;
        bool superseded = false;
        std::optional<OutboxBatch> inHand;
    };
    struct Subscription
    {
        std::unique_ptr<SyncHintStream> stream;
        quint64 generation = 0;
    };

    bool isCurrent(quint64 generation) const
    {
        return !m_disposed && m_accountId && m_generation == generation;
    }
    OutboxPartition partitionOf(const Run &run) const { return {run.accountId, run.deviceId}; }
    QDateTime now() const;

    QCoro::Task<void> synchronize(quint64 generation);
    QCoro::Task<void> runSteps(Run &run);
    QCoro::Task<void> handleFailure(Run &run, std::exception_ptr failure);
    void closeRun(const Run &run);
    QCoro::Task<void> pullChanges(Run &run);
    QCoro::Task<void> pullChangesWithCursorRecovery(Run &run);
    QCoro::Task<void> persistCheckpointAndDeleteAcknowledged(Run &run);
    QCoro::Task<void> settleDeliveredVerdicts(Run &run);
    QCoro::Task<void> scheduleNextOutboxAttempt(Run &run);

    void completeSubmissionResults(const OutboxBatch &batch, const QList<SyncMutationResult> &results);
    void completePending(const OutboxBatch &batch);
    void completePendingOfRun(const Run &run);
    void completeAllAccountChanged();
    void complete(QString mutationId, const OutboxSubmissionResult &result);

    void scheduleRetry(std::chrono::milliseconds delay = retryDelay);
    void cancelRetry();
    void ensureEventStream();
    void clearSubscription();
    QCoro::Task<void> listenToHints(std::shared_ptr<Subscription> subscription);

    void setState(CloudSyncState state);
    // The end of a current run: the state, and a notification even when it did not change.
    void finishRun(CloudSyncState state);
    void notify();

    std::shared_ptr<OutboxStore> m_store;
    std::shared_ptr<SyncTransport> m_transport;
    std::shared_ptr<SyncCheckpointStore> m_checkpoints;
    std::shared_ptr<const Clock> m_clock;
    std::shared_ptr<SyncScheduler> m_scheduler;
    std::function<double()> m_random;

    CloudSyncState m_state = CloudSyncState::offline;
    qint64 m_syncEpoch = 0;
    std::optional<QString> m_accountId;
    std::optional<QString> m_cursor;
    qint64 m_lastEventId = 0;
    quint64 m_generation = 0;
    quint64 m_recoveryGeneration = 0;
    quint64 m_runNumber = 0;
    // Pulled changes of a failed run, announced by the next run of the generation that ends well.
    std::optional<quint64> m_unannouncedChangesOf;
    bool m_running = false;
    std::optional<QString> m_runAccountId;
    bool m_rerunRequested = false;
    bool m_disposed = false;

    std::unique_ptr<SyncTimer> m_retryTimer;
    std::shared_ptr<Subscription> m_subscription;
    std::map<QString, Waiter> m_waiters;
    // clearAccount waits here for a run of its account to end.
    std::vector<std::coroutine_handle<>> m_runEndWaiters;
};

} // namespace ovrel
