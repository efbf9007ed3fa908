#pragma once

#include "core/async.h"
#include "features/sync/memory_outbox_store.h"
#include "features/sync/sync_coordinator.h"
#include "support/fake_clock.h"
#include "support/in_memory_preferences_store.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <variant>
#include <vector>

namespace ovrel::test {

inline const QString kAccount = QStringLiteral("account-1");
inline const QString kOtherAccount = QStringLiteral("account-2");
inline const QString kDevice = QStringLiteral("5a1f3c2e-7b9d-4e6f-8a0b-1c2d3e4f5a6b");

// A step of the event loop, then the call: the store answers on a later turn, like the database.
struct NextTurn
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QTimer::singleShot(0, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

// Any store that answers on a later turn of the event loop; chosen operations can be held or
// made to fail.
class DeferredOutboxStore final : public OutboxStore
{
public:
    explicit DeferredOutboxStore(std::shared_ptr<OutboxStore> inner) : m_inner(std::move(inner)) {}

    QCoro::Task<void> enqueueBatch(QList<OutboxRecord> records) override;
    QCoro::Task<std::optional<OutboxBatch>> claimNextBatch(OutboxPartition partition, int limit,
                                                           QDateTime now) override;
    QCoro::Task<void> storeResults(OutboxPartition partition, QList<SyncMutationResult> results,
                                   QDateTime now) override;
    QCoro::Task<void> returnToPending(OutboxPartition partition, QStringList mutationIds,
                                      QDateTime nextAttemptAt, QDateTime now) override;
    QCoro::Task<int> recoverSending(OutboxPartition partition, QDateTime now) override;
    QCoro::Task<void> deleteAcknowledged(OutboxPartition partition, QStringList mutationIds) override;
    QCoro::Task<void> deleteSettled(OutboxPartition partition, QStringList mutationIds,
                                    OutboxState state) override;
    QCoro::Task<QList<OutboxRecord>> listForAccount(QString accountId) override;
    QCoro::Task<void> clearAccount(QString accountId) override;
    QCoro::Task<void> close() override;

    // The n-th listForAccount (1-based) waits for `listGate`.
    std::optional<int> gatedList;
    Gate listGate;
    int listCalls = 0;
    bool returnToPendingFails = false;
    std::shared_ptr<OutboxStore> inner() const { return m_inner; }

private:
    std::shared_ptr<OutboxStore> m_inner;
};

// One hint stream the test drives: hints, an end, a failure.
struct FakeHintStreamState
{
    qint64 lastEventId = 0;
    bool opened = false;
    bool cancelled = false;
    std::deque<std::variant<SyncHint, std::exception_ptr, std::monostate>> items; // monostate: the end
    std::coroutine_handle<> waiting;

    void push(std::variant<SyncHint, std::exception_ptr, std::monostate> item)
    {
        items.push_back(std::move(item));
        wake();
    }
    void wake()
    {
        if (auto handle = std::exchange(waiting, nullptr))
            QTimer::singleShot(0, [handle] { handle.resume(); });
    }
};

// The sync API of a small service: it applies each batch once per idempotency key and answers a
// repeat REPLAYED. Scripts, when given, answer in place of it; gates hold a call.
class FakeSyncTransport final : public SyncTransport
{
public:
    QCoro::Task<SyncStatus> getStatus() override;
    QCoro::Task<SyncChangePage> listChanges(std::optional<QString> cursor) override;
    QCoro::Task<SyncMutationBatchResult> applyMutations(ApplyMutationsRequest request) override;
    std::unique_ptr<SyncHintStream> streamEvents(qint64 lastEventId) override;

    // The service's own answer to a push.
    SyncMutationBatchResult serviceAnswer(const ApplyMutationsRequest &request);

    std::deque<std::function<SyncStatus()>> statusScript;
    std::deque<std::function<SyncChangePage(const std::optional<QString> &)>> changeScript;
    std::deque<std::function<SyncMutationBatchResult(const ApplyMutationsRequest &)>> applyScript;
    Gate *changesGate = nullptr;
    Gate *applyGate = nullptr;

    int statusCalls = 0;
    QList<std::optional<QString>> cursors;
    QList<ApplyMutationsRequest> pushes;
    // Mutation ids in the order the service applied them (a replay adds nothing).
    QStringList applied;
    std::map<QString, SyncMutationBatchResult> answeredKeys;
    std::vector<std::shared_ptr<FakeHintStreamState>> streams;
};

// A change page with these sequences.
SyncChangePage page(QList<qint64> changes, const QString &nextCursor, bool hasMore = false);

// Timers the test fires by hand.
class FakeScheduler final : public SyncScheduler
{
public:
    struct Entry
    {
        std::chrono::milliseconds delay;
        std::function<void()> callback;
        bool cancelled = false;
        bool fired = false;
    };

    std::unique_ptr<SyncTimer> schedule(std::chrono::milliseconds delay,
                                        std::function<void()> callback) override;

    // The one armed timer, or null.
    std::shared_ptr<Entry> armed() const;
    std::optional<std::chrono::milliseconds> armedDelay() const;
    void fire();

    std::vector<std::shared_ptr<Entry>> entries;
};

// A pending record of this device: a PERSONA update of "r-<id>".
OutboxRecord pendingRecord(const QString &mutationId, const QString &batchId,
                           const QString &accountId = kAccount,
                           const QDateTime &createdAt = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC));
QList<OutboxRecord> pendingRecords(const QStringList &mutationIds, const QString &batchId,
                                   const QString &accountId = kAccount);

// A coordinator over a deferred memory store, the fake service, a fake clock, scheduler and random.
class SyncCoordinatorTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        coordinator.reset();
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    SyncCoordinator &sync()
    {
        if (!coordinator)
            coordinator = makeCoordinator(store);
        return *coordinator;
    }

    std::unique_ptr<SyncCoordinator> makeCoordinator(std::shared_ptr<OutboxStore> over)
    {
        SyncCoordinatorOptions options;
        options.checkpoints = checkpoints;
        options.clock = clock;
        options.scheduler = scheduler;
        options.random = [this] { return random; };
        auto made = std::make_unique<SyncCoordinator>(std::move(over), transport, std::move(options));
        QObject::connect(made.get(), &SyncCoordinator::changed, [this, raw = made.get()] {
            notifiedEpochs.push_back(raw->syncEpoch());
            notifiedStates.push_back(raw->state());
        });
        return made;
    }

    // Starts the account and waits for its first run.
    void startAndSettle(const QString &accountId = kAccount)
    {
        run(sync().start(accountId));
        settle();
    }

    std::shared_ptr<Observed<QList<OutboxSubmissionResult>>> enqueue(QList<OutboxRecord> records)
    {
        return start(sync().enqueueBatch(std::move(records)));
    }

    QList<OutboxRecord> stored(const QString &accountId = kAccount)
    {
        return run(memory->listForAccount(accountId));
    }
    // "m1 PENDING a1" for each record.
    QString describeStored(const QString &accountId = kAccount);

    std::shared_ptr<MemoryOutboxStore> memory = std::make_shared<MemoryOutboxStore>();
    std::shared_ptr<DeferredOutboxStore> store = std::make_shared<DeferredOutboxStore>(memory);
    std::shared_ptr<FakeSyncTransport> transport = std::make_shared<FakeSyncTransport>();
    std::shared_ptr<InMemoryPreferencesStore> preferences = std::make_shared<InMemoryPreferencesStore>();
    std::shared_ptr<PreferencesSyncCheckpointStore> checkpoints =
        std::make_shared<PreferencesSyncCheckpointStore>(preferences);
    std::shared_ptr<FakeClock> clock =
        std::make_shared<FakeClock>(QDateTime(QDate(2026, 12, 15), QTime(4, 0, 0), Qt::UTC));
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    double random = 0.5;
    std::vector<qint64> notifiedEpochs;
    std::vector<CloudSyncState> notifiedStates;
    std::unique_ptr<SyncCoordinator> coordinator;
};

} // namespace ovrel::test
