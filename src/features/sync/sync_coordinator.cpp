/*
 * Drives the outbox and the change feed of one account at a time. A run asks the transport for its
 * status, puts records left SENDING back, pulls changes, saves the checkpoint and then sends
 * batches until none is due or a verdict blocks. One run is active at a time; requests made
 * meanwhile set a flag, and closeRun starts the next run from it. The generation rises with start,
 * stop and dispose, and coroutines compare it after a co_await, because the account or the
 * coordinator itself may be gone by then. Callers of enqueueBatch wait in m_waiters for a verdict,
 * a pending result or an account change.
 */
#include "features/sync/sync_coordinator.h"

#include "core/async.h"
#include "core/failure_log.h"
#include "core/log_categories.h"
#include "features/sync/sync_failures.h"
#include "platform/settings_preferences_store.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

namespace ovrel {

// The one-shot delivery of one waiter's result. The waiting coroutine resumes on a later turn of
// the event loop, never inside the coordinator's own loops over its waiters.
struct SyncCoordinator::Completion
{
    std::optional<OutboxSubmissionResult> result;
    std::coroutine_handle<> waiting;

    void complete(const OutboxSubmissionResult &value, const std::shared_ptr<Completion> &self)
    {
        // The first result wins, so a waiter completed twice still sees one answer.
        if (result)
            return;
        result = value;
        // The captured pointer keeps the completion alive until the timer fires, although its
        // waiter has already left m_waiters. If nobody waits by then, the handle is null and
        // nothing happens; a later co_await finds the result and goes on without suspending.
        QTimer::singleShot(0, [self] {
            if (auto handle = std::exchange(self->waiting, nullptr))
                handle.resume();
        });
    }

    struct Awaiter
    {
        std::shared_ptr<Completion> completion;
        bool await_ready() const noexcept { return completion->result.has_value() && !completion->waiting; }
        void await_suspend(std::coroutine_handle<> handle) { completion->waiting = handle; }
        OutboxSubmissionResult await_resume() const { return *completion->result; }
    };
};

namespace {

// The lifetime of this object is the lifetime of the wait: destroying it stops the timer, so a
// callback that has not fired yet never runs.
class QtSyncTimer final : public SyncTimer
{
public:
    QtSyncTimer(std::chrono::milliseconds delay, std::function<void()> callback) : m_timer(new QTimer)
    {
        m_timer->setSingleShot(true);
        // Qt's default coarse timer may be off by about 5 %, also to the early side, which is half
        // a second for a delay of 10 s.
        m_timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(callback));
        m_timer->start(delay);
    }
    // May run inside the timer's own timeout: the QTimer goes later.
    ~QtSyncTimer() override
    {
        m_timer->stop();
        m_timer->deleteLater();
    }

private:
    QTimer *m_timer;
};

// Resumes clearAccount once the run it waits for has ended.
struct RunEnd
{
    // Belongs to the coordinator and is used only while suspending. After resuming, the
    // coordinator may be gone, so nothing here touches the list again.
    std::vector<std::coroutine_handle<>> *waiters;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { waiters->push_back(handle); }
    void await_resume() const noexcept {}
};

// Splits failures in two: those of the transport, whose kind decides what happens next, and the
// others, such as store errors, for which the result is null.
const SyncTransportException *asTransportFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SyncTransportException &error) {
        // The exception object lives as long as the exception_ptr that holds it.
        return &error;
    } catch (...) {
        return nullptr;
    }
}

// ACKNOWLEDGED is left out on purpose of these checks: such records are deleted once the
// checkpoint is written, whether or not somebody still waits for them.
bool isSettled(OutboxState state)
{
    return state == OutboxState::conflict || state == OutboxState::rejected;
}

} // namespace

// The caller has to keep the returned object, since dropping it cancels the callback.
std::unique_ptr<SyncTimer> QtSyncScheduler::schedule(std::chrono::milliseconds delay,
                                                     std::function<void()> callback)
{
    return std::make_unique<QtSyncTimer>(delay, std::move(callback));
}

// A dependency left empty in the options gets a default here, so the members can be used later
// without null checks. The random source yields values from 0 up to 1 for the jitter in
// outboxRetryDelay.
SyncCoordinator::SyncCoordinator(std::shared_ptr<OutboxStore> store, std::shared_ptr<SyncTransport> transport,
                                 SyncCoordinatorOptions options, QObject *parent)
    : QObject(parent), m_store(std::move(store)), m_transport(std::move(transport)),
      m_checkpoints(options.checkpoints ? std::move(options.checkpoints)
                                        : std::make_shared<PreferencesSyncCheckpointStore>(
                                              std::make_shared<SettingsPreferencesStore>())),
      m_clock(options.clock ? std::move(options.clock) : std::make_shared<SystemClock>()),
      m_scheduler(options.scheduler ? std::move(options.scheduler) : std::make_shared<QtSyncScheduler>()),
      m_random(options.random ? std::move(options.random)
                              : [] { return QRandomGenerator::system()->generateDouble(); })
{
}

SyncCoordinator::~SyncCoordinator()
{
    // Ends the waits of enqueueBatch with an account change. Those coroutines, like the ones
    // below, resume on a later turn of the event loop, when their QPointer to this object is
    // already null.
    dispose();
    // A clearAccount waiting for a run of this coordinator would otherwise never resume.
    for (auto handle : std::exchange(m_runEndWaiters, {}))
        QTimer::singleShot(0, [handle] { handle.resume(); });
}

QDateTime SyncCoordinator::now() const
{
    return m_clock->now().toUTC();
}

// Doubles the base delay with each attempt and spreads it by 0.8 to 1.2. An attempt count of 3
// gives exponent 2, so four times the base, and a random value of 0.5 leaves that unchanged. The
// exponent stays within 0 to 20, which covers a count of 0 and keeps the power finite. The maximum
// is applied before the jitter and again after it, because a factor of 1.2 could otherwise exceed
// it.
std::chrono::milliseconds SyncCoordinator::outboxRetryDelay(qint64 highestAttemptCount, double random)
{
    const qint64 exponent = std::clamp<qint64>(highestAttemptCount - 1, 0, 20);
    const double base = std::min(double(baseBackoff.count()) * std::pow(2.0, double(exponent)),
                                 double(maximumBackoff.count()));
    // std::clamp would let NaN through, and rounding NaN has no defined result; here it counts as
    // 0, the shortest jitter.
    const double r = std::isnan(random) ? 0.0 : std::clamp(random, 0.0, 1.0);
    const long long delay = std::llround(base * (0.8 + 0.4 * r));
    return std::chrono::milliseconds(std::min<long long>(delay, maximumBackoff.count()));
}

// --- the public operations ---

QCoro::Task<void> SyncCoordinator::start(QString accountId)
{
    // Starting the account that is already current does not begin a new run; retryNow is the call
    // for that.
    if (m_disposed || m_accountId == accountId)
        co_return;
    // Raised before the members are reset, so coroutines still suspended for the previous account
    // find themselves outdated when they resume.
    ++m_generation;
    completeAllAccountChanged();
    m_accountId = accountId;
    m_cursor.reset();
    m_lastEventId = 0;
    // Zero marks the recovery of SENDING records as not yet done for this generation.
    m_recoveryGeneration = 0;
    m_unannouncedChangesOf.reset();
    cancelRetry();
    clearSubscription();
    const quint64 generation = m_generation;

    QPointer<SyncCoordinator> self(this);
    std::exception_ptr failure;
    try {
        setState(CloudSyncState::syncing);
        auto reading = m_checkpoints->read(accountId);
        const SyncCheckpoint checkpoint = co_await std::move(reading);
        // The checkpoint just read belongs to the account of this call. If another start or a stop
        // came in between, storing it would give the new account a foreign cursor.
        if (!self || !isCurrent(generation))
            co_return;
        m_cursor = checkpoint.cursor;
        m_lastEventId = checkpoint.lastEventId;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logFailure(lcSync(), "sync checkpoint not read", failure);
        if (self && isCurrent(generation)) {
            setState(CloudSyncState::offline);
            // The timer leads to synchronize and not to another read of the checkpoint, so the
            // retry pulls without a cursor, like an account that has none stored.
            scheduleRetry();
        }
        co_return;
    }
    co_await synchronize(generation);
}

QCoro::Task<void> SyncCoordinator::stop()
{
    // A run in progress is not awaited here. It notices the new generation at its next check and
    // ends by itself; until then m_running stays set.
    ++m_generation;
    completeAllAccountChanged();
    m_accountId.reset();
    m_cursor.reset();
    m_lastEventId = 0;
    m_rerunRequested = false;
    m_unannouncedChangesOf.reset();
    cancelRetry();
    // Cancelling a hint stream takes effect at once; what it still delivers is dropped.
    clearSubscription();
    if (!m_disposed)
        setState(CloudSyncState::offline);
    co_return;
}

QCoro::Task<void> SyncCoordinator::clearAccount(QString accountId)
{
    QPointer<SyncCoordinator> self(this);
    const std::shared_ptr<OutboxStore> store = m_store;
    const std::shared_ptr<SyncCheckpointStore> checkpoints = m_checkpoints;
    if (m_accountId == accountId)
        co_await stop();
    // A superseded run of the account may still have a store operation of its own to issue.
    while (self && m_running && m_runAccountId == accountId) {
        // The condition is tested again after each wake-up, because the resume comes on a later
        // turn of the event loop and a new run of the same account may have begun by then. If the
        // coordinator is gone, the loop ends and the copies held above finish the work.
        RunEnd end{&m_runEndWaiters};
        co_await end;
    }
    co_await store->clearAccount(accountId);
    co_await checkpoints->clear(accountId);
}

QCoro::Task<void> SyncCoordinator::retryNow()
{
    if (m_disposed || !m_accountId)
        co_return;
    // scheduleRetry keeps a timer that is already pending, so the old one must go first; otherwise
    // it would fire a needless extra run and block a newer delay.
    cancelRetry();
    co_await synchronize(m_generation);
}

QCoro::Task<QList<OutboxSubmissionResult>> SyncCoordinator::enqueueBatch(QList<OutboxRecord> records)
{
    if (m_disposed)
        throw SyncStateError(QStringLiteral("SyncCoordinator is disposed"));
    validateEnqueueBatch(records);
    const std::shared_ptr<OutboxStore> store = m_store;
    const std::optional<QString> account = m_accountId;
    const quint64 generation = m_generation;

    // Records of an account that is not current are just stored. No run of this coordinator would
    // look at them now, so the caller gets one pending result per record instead of a wait that
    // nothing ends.
    if (!account || records.front().accountId() != *account) {
        co_await store->enqueueBatch(records);
        QList<OutboxSubmissionResult> results;
        for (qsizetype i = 0; i < records.size(); ++i)
            results.append(OutboxSubmissionResult::pending());
        co_return results;
    }

    // The whole batch is checked before the first waiter is registered, so this throw leaves
    // m_waiters as it was.
    for (const OutboxRecord &record : records) {
        if (m_waiters.count(record.mutationId()))
            throw SyncStateError(QStringLiteral("Mutation submission is already being observed"));
    }
    std::vector<std::shared_ptr<Completion>> completions;
    for (const OutboxRecord &record : records) {
        auto completion = std::make_shared<Completion>();
        // Registered before the records are stored, because a run already under way could claim
        // them and have a verdict before this coroutine resumes. The empty storedBeforeRun keeps
        // completePendingOfRun away from the waiter until the store has succeeded.
        m_waiters.emplace(record.mutationId(), Waiter{record, generation, std::nullopt, completion});
        completions.push_back(std::move(completion));
    }
    // This batch's waiters that are still registered as this batch's.
    const auto registered = [this, &records, &completions](const auto &each) {
        // Goes through the records and not the map, since the callback may erase the entry it is
        // given. Comparing the completion as well as the id matters because this waiter may have
        // been completed during a suspension and the same id registered again by another call.
        for (qsizetype i = 0; i < records.size(); ++i) {
            const auto it = m_waiters.find(records[i].mutationId());
            if (it != m_waiters.end() && it->second.completion == completions[std::size_t(i)])
                each(it);
        }
    };

    QPointer<SyncCoordinator> self(this);
    std::exception_ptr failure;
    try {
        co_await store->enqueueBatch(records);
    } catch (...) {
        failure = std::current_exception();
    }
    // From here m_waiters and the lambda above must not be touched. The results come from the
    // completions, which this coroutine owns and which dispose filled before the object went away.
    if (!self) {
        QList<OutboxSubmissionResult> results;
        for (const auto &completion : completions)
            results.append(completion->result.value_or(OutboxSubmissionResult::accountChanged()));
        co_return results;
    }
    if (failure) {
        // The caller learns of the failure through the exception, so its waiters are removed
        // without a result, and the same ids can be submitted again.
        registered([this](auto it) { m_waiters.erase(it); });
        std::rethrow_exception(failure);
    }
    // A run under way may already have passed its last claim when these records were stored, so
    // only the next run counts as having seen them. If run 4 is the latest, the value is 5:
    // closing run 4 leaves these waiters alone, closing run 5 may complete them as pending.
    registered([this](auto it) { it->second.storedBeforeRun = m_runNumber + 1; });

    if (m_disposed || m_accountId != account || m_generation != generation)
        registered([this](auto it) { complete(it->first, OutboxSubmissionResult::accountChanged()); });
    else
        fireAndForget(lcSync(), retryNow());

    QList<OutboxSubmissionResult> results;
    // Awaiting in record order puts the results in that order, whichever record is settled first.
    // The completions are held here, so this also works after the coordinator is gone.
    for (const auto &completion : completions) {
        Completion::Awaiter awaiter{completion};
        results.append(co_await awaiter);
    }
    co_return results;
}

void SyncCoordinator::dispose()
{
    if (m_disposed)
        return;
    // Set first, so that notify, scheduleRetry and ensureEventStream refuse whatever the steps
    // below or a run still winding down ask of them.
    m_disposed = true;
    ++m_generation;
    completeAllAccountChanged();
    cancelRetry();
    clearSubscription();
    disconnect(this, &SyncCoordinator::changed, nullptr, nullptr);
}

// --- one run ---

QCoro::Task<void> SyncCoordinator::synchronize(quint64 generation)
{
    if (!isCurrent(generation))
        co_return;
    // Several requests during one run collapse into one rerun. This also carries the start of a
    // new account past the outdated run of the old one, since closeRun uses the generation that is
    // current when it runs.
    if (m_running) {
        m_rerunRequested = true;
        co_return;
    }
    m_running = true;
    // Lives in this coroutine's frame, and the steps hold references to it. They are awaited here,
    // so the frame outlasts them. The account id is copied because m_accountId may change while
    // the run is suspended.
    Run run;
    run.generation = generation;
    run.number = ++m_runNumber;
    run.accountId = *m_accountId;
    m_runAccountId = run.accountId;
    setState(CloudSyncState::syncing);

    QPointer<SyncCoordinator> self(this);
    std::exception_ptr failure;
    try {
        co_await runSteps(run);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        logFailure(lcSync(), "sync run failed", failure);
        // C++ does not allow co_await in a catch handler, which is why the failure is carried out
        // of the block above and handled here.
        co_await handleFailure(run, failure);
        if (!self)
            co_return;
    }
    // Reached by superseded runs too; without it m_running would stay set and later calls of
    // synchronize would just queue.
    closeRun(run);
}

// Steps that end early when the run is superseded (run.superseded) and throw when it fails.
QCoro::Task<void> SyncCoordinator::runSteps(Run &run)
{
    QPointer<SyncCoordinator> self(this);
    // Tests the pointer before the generation, because isCurrent may not be called on a destroyed
    // coordinator. The outcome is kept in the run so that handleFailure can see it.
    const auto superseded = [&] {
        run.superseded = !self || !isCurrent(run.generation);
        return run.superseded;
    };
    const std::shared_ptr<OutboxStore> store = m_store;
    const std::shared_ptr<SyncTransport> transport = m_transport;

    auto reading = transport->getStatus();
    const SyncStatus status = co_await std::move(reading);
    if (superseded())
        co_return;
    run.deviceId = status.deviceId;

    // Done once per generation and before anything is claimed, so records left SENDING by an
    // earlier run are sent again ahead of younger ones. The marker is set only after success, and
    // handleFailure resets it to 0 when a batch may still be SENDING.
    if (m_recoveryGeneration != run.generation) {
        auto recovering = store->recoverSending(partitionOf(run), now());
        co_await std::move(recovering);
        if (superseded())
            co_return;
        m_recoveryGeneration = run.generation;
    }

    co_await pullChangesWithCursorRecovery(run);
    if (superseded())
        co_return;
    co_await persistCheckpointAndDeleteAcknowledged(run);
    if (superseded())
        co_return;
    co_await settleDeliveredVerdicts(run);
    if (superseded())
        co_return;

    // The flag may already be set by settleDeliveredVerdicts; then nothing is claimed in this run.
    while (!run.blocked) {
        auto claiming = store->claimNextBatch(partitionOf(run), batchSize, now());
        std::optional<OutboxBatch> batch = co_await std::move(claiming);
        if (superseded())
            co_return; // a claimed batch stays SENDING; the next generation puts it back
        if (!batch)
            break;
        // From here until its results are stored, the batch is SENDING in the store and
        // handleFailure is responsible for it.
        run.inHand = batch;

        std::optional<SyncMutationBatchResult> answer;
        std::exception_ptr sendFailure;
        try {
            auto sending = transport->applyMutations(
                ApplyMutationsRequest{batch->deviceId(), batch->batchCorrelationId(), batch->mutations()});
            answer = co_await std::move(sending);
        } catch (...) {
            sendFailure = std::current_exception();
        }
        if (sendFailure) {
            const SyncTransportException *error = asTransportFailure(sendFailure);
            // Only a conflict reported for the batch as a whole is turned into results here. Other
            // failures leave with the batch still in hand, so that handleFailure can put it back.
            if (!error || error->kind() != SyncFailureKind::conflict)
                std::rethrow_exception(sendFailure);
            if (superseded())
                co_return;
            // The problem sent with the failure comes first. If there is none, one is built from
            // the status, or from 409 if that is missing too, and each record of the batch gets
            // the same one.
            const PublicSyncProblem problem = error->problem().value_or(
                PublicSyncProblem({error->status().value_or(409), QStringLiteral("SYNC_BATCH_CONFLICT"),
                                   QStringLiteral("同步批次发生冲突"), false}));
            QList<SyncMutationResult> conflicts;
            for (const OutboxRecord &record : batch->records()) {
                SyncMutationResult::Fields fields;
                fields.mutationId = record.mutationId();
                fields.status = SyncMutationResultStatus::conflict;
                fields.resourceId = record.resourceId();
                fields.error = problem;
                conflicts.append(SyncMutationResult(std::move(fields)));
            }
            auto storing =
                store->storeResults(OutboxPartition{batch->accountId(), batch->deviceId()}, conflicts, now());
            co_await std::move(storing);
            if (superseded())
                co_return;
            completeSubmissionResults(*batch, conflicts);
            run.inHand.reset();
            run.blocked = true;
            break;
        }
        if (superseded())
            co_return;

        // The answer has to match the batch position by position in count, mutation id and
        // resource id, as results are later paired by index. On a mismatch nothing is stored, and
        // the protocol failure sends the batch back to pending.
        const QList<SyncMutationResult> &results = answer->results();
        bool matches = results.size() == batch->records().size();
        for (qsizetype i = 0; matches && i < results.size(); ++i) {
            matches = results[i].mutationId() == batch->records()[i].mutationId() &&
                      results[i].resourceId() == batch->records()[i].resourceId();
        }
        if (!matches)
            throw SyncTransportException(SyncFailureKind::protocol);

        auto storing =
            store->storeResults(OutboxPartition{batch->accountId(), batch->deviceId()}, results, now());
        co_await std::move(storing);
        // Only the existence of the object is checked before delivery. The verdicts are stored by
        // now, so the batch leaves the run's hand even if the generation has changed.
        if (!self)
            co_return;
        completeSubmissionResults(*batch, results);
        run.inHand.reset();
        if (superseded())
            co_return;

        // Pulling again after each batch moves the checkpoint on before the records just
        // acknowledged are deleted and the next batch is claimed.
        co_await pullChangesWithCursorRecovery(run);
        if (superseded())
            co_return;
        co_await persistCheckpointAndDeleteAcknowledged(run);
        if (superseded())
            co_return;
        // One conflict or rejection ends the loop. The record stays in the outbox until a later
        // run finds its verdict delivered and deletes it.
        run.blocked = std::any_of(results.begin(), results.end(), [](const SyncMutationResult &result) {
            return result.status() == SyncMutationResultStatus::conflict ||
                   result.status() == SyncMutationResultStatus::rejected;
        });
    }

    // The epoch rises at most once per run, however many pages came in, and includes changes that
    // a failed run of the same generation left unannounced. It must rise before finishRun, so that
    // receivers of changed() already see the new value.
    if (run.changed || m_unannouncedChangesOf == run.generation) {
        ++m_syncEpoch;
        run.changed = false;
        m_unannouncedChangesOf.reset();
    }
    finishRun(run.blocked ? CloudSyncState::conflict : CloudSyncState::synced);
    ensureEventStream();
    if (!run.blocked) {
        co_await scheduleNextOutboxAttempt(run);
        superseded();
    }
}

QCoro::Task<void> SyncCoordinator::handleFailure(Run &run, std::exception_ptr failure)
{
    // A failure of an outdated run says nothing about the current account, so neither state nor
    // timer may change.
    if (run.superseded || !isCurrent(run.generation))
        co_return;
    // Changes pulled before the failure are announced by the next run that ends well.
    if (run.changed)
        m_unannouncedChangesOf = run.generation;

    const SyncTransportException *error = asTransportFailure(failure);
    if (!error) {
        // The store itself failed, so it is unknown here whether the batch left SENDING; the next
        // run recovers first.
        if (run.inHand)
            m_recoveryGeneration = 0;
        finishRun(CloudSyncState::offline);
        scheduleRetry();
        co_return;
    }

    const SyncFailureKind kind = error->kind();
    std::optional<std::chrono::milliseconds> backoff;
    if (run.inHand && kind == SyncFailureKind::authentication) {
        // The batch stays SENDING; it must be put back before younger ones are sent.
        m_recoveryGeneration = 0;
    } else if (run.inHand && kind != SyncFailureKind::conflict) {
        const OutboxBatch batch = *run.inHand;
        qint64 attempts = 0;
        QStringList ids;
        for (const OutboxRecord &record : batch.records()) {
            // The batch gets one common delay, set by its most often tried record: counts of 1, 1
            // and 4 give the delay for 4.
            attempts = std::max(attempts, record.attemptCount());
            ids.append(record.mutationId());
        }
        backoff = outboxRetryDelay(attempts, m_random());
        QPointer<SyncCoordinator> self(this);
        const std::shared_ptr<OutboxStore> store = m_store;
        // Read once, so the new attempt time is exactly the backoff after the time passed as now.
        const QDateTime at = now();
        bool returned = true;
        try {
            auto returning = store->returnToPending(OutboxPartition{batch.accountId(), batch.deviceId()}, ids,
                                                    at.addMSecs(backoff->count()), at);
            co_await std::move(returning);
        } catch (...) {
            logFailure(lcSync(), "outbox batch not returned to pending", std::current_exception());
            returned = false;
        }
        if (!self || !isCurrent(run.generation)) {
            run.superseded = true;
            co_return;
        }
        // Callers do not have to wait through the backoff: they get pending once the batch is back
        // in the outbox.
        if (returned)
            completePending(batch);
        else
            m_recoveryGeneration = 0;
    }
    finishRun(kind == SyncFailureKind::conflict ? CloudSyncState::conflict : CloudSyncState::offline);
    // Conflict and authentication failures get no timer, so the next run needs another trigger,
    // such as retryNow. Other failures wait for the backoff of the batch, or for retryDelay when
    // none was in hand.
    if (kind != SyncFailureKind::conflict && kind != SyncFailureKind::authentication)
        scheduleRetry(backoff.value_or(retryDelay));
}

void SyncCoordinator::closeRun(const Run &run)
{
    // Must be cleared before synchronize is called below, which would otherwise only set the rerun
    // flag again.
    m_running = false;
    m_runAccountId.reset();
    if (m_rerunRequested && !m_disposed && m_accountId) {
        m_rerunRequested = false;
        fireAndForget(lcSync(), synchronize(m_generation));
    } else {
        // Skipped when a rerun follows, since that run may still bring verdicts for the same
        // waiters.
        completePendingOfRun(run);
    }
    for (auto handle : std::exchange(m_runEndWaiters, {}))
        QTimer::singleShot(0, [handle] { handle.resume(); });
}

QCoro::Task<void> SyncCoordinator::pullChanges(Run &run)
{
    QPointer<SyncCoordinator> self(this);
    const std::shared_ptr<SyncTransport> transport = m_transport;
    int pages = 0;
    while (self && isCurrent(run.generation)) {
        const std::optional<QString> sent = m_cursor;
        auto listing = transport->listChanges(sent);
        const SyncChangePage page = co_await std::move(listing);
        if (!self || !isCurrent(run.generation))
            co_return;
        // The count is checked after the page has arrived, so maximumPages pages are accepted and
        // the one after that fails the run.
        if (++pages > maximumPages)
            throw SyncTransportException(SyncFailureKind::protocol);
        // A page that promises more but returns the cursor just sent would make this loop ask for
        // the same page again and again.
        if (page.hasMore && sent && page.nextCursor == *sent)
            throw SyncTransportException(SyncFailureKind::protocol);
        // Moves on page by page, so a retry after a failure on a later page continues from the
        // last page received.
        m_cursor = page.nextCursor;
        for (const SyncChange &change : page.changes)
            m_lastEventId = std::max(m_lastEventId, change.sequence);
        if (!page.changes.isEmpty())
            run.changed = true;
        if (!page.hasMore)
            co_return;
    }
}

QCoro::Task<void> SyncCoordinator::pullChangesWithCursorRecovery(Run &run)
{
    QPointer<SyncCoordinator> self(this);
    bool invalidCursor = false;
    try {
        co_await pullChanges(run);
    } catch (const SyncTransportException &error) {
        // The cursor is given up once: the second pull below runs outside the try block, so
        // another invalidCursor fails the run instead of looping.
        if (error.kind() != SyncFailureKind::invalidCursor)
            throw;
        invalidCursor = true;
    }
    if (!invalidCursor || !self || !isCurrent(run.generation))
        co_return;
    const std::shared_ptr<SyncCheckpointStore> checkpoints = m_checkpoints;
    co_await checkpoints->clear(run.accountId);
    if (!self || !isCurrent(run.generation))
        co_return;
    m_cursor.reset();
    m_lastEventId = 0;
    co_await pullChanges(run);
}

QCoro::Task<void> SyncCoordinator::persistCheckpointAndDeleteAcknowledged(Run &run)
{
    QPointer<SyncCoordinator> self(this);
    if (!isCurrent(run.generation))
        co_return;
    const std::shared_ptr<SyncCheckpointStore> checkpoints = m_checkpoints;
    const std::shared_ptr<OutboxStore> store = m_store;
    // Written before the deletion below: if saving fails, the exception leaves the acknowledged
    // records in place for a later run.
    auto writing = checkpoints->write(run.accountId, SyncCheckpoint{m_cursor, m_lastEventId});
    co_await std::move(writing);
    if (!self || !isCurrent(run.generation))
        co_return;
    const QList<OutboxRecord> records = co_await store->listForAccount(run.accountId);
    if (!self || !isCurrent(run.generation))
        co_return;
    QStringList acknowledged;
    for (const OutboxRecord &record : records) {
        if (record.deviceId() == run.deviceId && record.state() == OutboxState::acknowledged)
            acknowledged.append(record.mutationId());
    }
    if (!acknowledged.isEmpty()) {
        auto deleting = store->deleteAcknowledged(partitionOf(run), acknowledged);
        co_await std::move(deleting);
    }
}

// A CONFLICT or REJECTED record of this device blocks the push until its verdict has been
// delivered; then it is deleted, so later changes reach the service again.
QCoro::Task<void> SyncCoordinator::settleDeliveredVerdicts(Run &run)
{
    QPointer<SyncCoordinator> self(this);
    const std::shared_ptr<OutboxStore> store = m_store;
    const QList<OutboxRecord> records = co_await store->listForAccount(run.accountId);
    if (!self || !isCurrent(run.generation))
        co_return;
    QStringList conflicts;
    QStringList rejections;
    for (const OutboxRecord &record : records) {
        if (record.deviceId() != run.deviceId || !isSettled(record.state()))
            continue;
        // A waiter still registered means that the verdict has not been delivered, so the record
        // stays and blocks this run.
        if (m_waiters.count(record.mutationId()))
            run.blocked = true;
        else
            (record.state() == OutboxState::conflict ? conflicts : rejections).append(record.mutationId());
    }
    // Conflicts and rejections are deleted separately because deleteSettled takes one state per
    // call.
    if (!conflicts.isEmpty()) {
        auto deleting = store->deleteSettled(partitionOf(run), conflicts, OutboxState::conflict);
        co_await std::move(deleting);
        if (!self || !isCurrent(run.generation))
            co_return;
    }
    if (!rejections.isEmpty()) {
        auto deleting = store->deleteSettled(partitionOf(run), rejections, OutboxState::rejected);
        co_await std::move(deleting);
    }
}

QCoro::Task<void> SyncCoordinator::scheduleNextOutboxAttempt(Run &run)
{
    QPointer<SyncCoordinator> self(this);
    if (!isCurrent(run.generation))
        co_return;
    const std::shared_ptr<OutboxStore> store = m_store;
    const QList<OutboxRecord> records = co_await store->listForAccount(run.accountId);
    if (!self || !isCurrent(run.generation))
        co_return;
    for (const OutboxRecord &record : records) {
        if (record.deviceId() != run.deviceId || record.state() != OutboxState::pending)
            continue;
        // The first pending record of this device in list order decides, even if a later one is
        // due sooner. An attempt time 3 s ahead gives 3000 ms; one in the past or none gives 0, so
        // the timer fires on the next turn.
        const qint64 wait =
            record.nextAttemptAt() ? std::max<qint64>(0, now().msecsTo(*record.nextAttemptAt())) : 0;
        scheduleRetry(std::chrono::milliseconds(wait));
        co_return;
    }
}

// --- waiters ---

void SyncCoordinator::complete(QString mutationId, const OutboxSubmissionResult &result)
{
    const auto it = m_waiters.find(mutationId);
    if (it == m_waiters.end())
        return;
    // Copied out first, because erasing destroys the waiter that holds it. The id is free again
    // before the waiting coroutine resumes.
    const std::shared_ptr<Completion> completion = it->second.completion;
    m_waiters.erase(it);
    completion->complete(result, completion);
}

void SyncCoordinator::completeSubmissionResults(const OutboxBatch &batch,
                                                const QList<SyncMutationResult> &results)
{
    for (qsizetype i = 0; i < batch.records().size() && i < results.size(); ++i) {
        const auto it = m_waiters.find(batch.records()[i].mutationId());
        if (it == m_waiters.end())
            continue;
        const OutboxRecord &awaited = it->second.record;
        // A waiter whose record differs in account, device or resource is passed over and goes on
        // waiting.
        if (awaited.accountId() != batch.accountId() || awaited.deviceId() != batch.deviceId() ||
            awaited.resourceId() != results[i].resourceId())
            continue;
        complete(it->first, OutboxSubmissionResult::fromServer(results[i]));
    }
}

void SyncCoordinator::completePending(const OutboxBatch &batch)
{
    for (const OutboxRecord &record : batch.records())
        complete(record.mutationId(), OutboxSubmissionResult::pending());
}

// Only waiters whose record was stored before this run began: a record stored while the run
// was closing has not been looked at yet.
void SyncCoordinator::completePendingOfRun(const Run &run)
{
    // The ids are gathered first, since complete erases from m_waiters and would invalidate the
    // iterator of a loop over it.
    QStringList ids;
    for (const auto &[id, waiter] : m_waiters) {
        if (waiter.generation == run.generation && waiter.storedBeforeRun &&
            *waiter.storedBeforeRun <= run.number)
            ids.append(id);
    }
    for (const QString &id : ids)
        complete(id, OutboxSubmissionResult::pending());
}

void SyncCoordinator::completeAllAccountChanged()
{
    QStringList ids;
    for (const auto &entry : m_waiters)
        ids.append(entry.first);
    for (const QString &id : ids)
        complete(id, OutboxSubmissionResult::accountChanged());
}

// --- timer and hint stream ---

void SyncCoordinator::scheduleRetry(std::chrono::milliseconds delay)
{
    // A pending timer wins over a new request, whatever the two delays are; cancelRetry makes room
    // for another.
    if (m_disposed || !m_accountId || m_retryTimer)
        return;
    const quint64 generation = m_generation;
    QPointer<SyncCoordinator> self(this);
    m_retryTimer = m_scheduler->schedule(delay, [self, generation] {
        if (!self)
            return;
        // Moved out before the run starts, so that the run can schedule its own timer. The fired
        // one lives until this callback returns.
        std::unique_ptr<SyncTimer> fired = std::move(self->m_retryTimer);
        if (self->isCurrent(generation))
            fireAndForget(lcSync(), self->synchronize(generation));
    });
}

void SyncCoordinator::cancelRetry()
{
    m_retryTimer.reset();
}

void SyncCoordinator::ensureEventStream()
{
    if (m_disposed || !m_accountId || m_subscription)
        return;
    auto subscription = std::make_shared<Subscription>();
    subscription->stream = m_transport->streamEvents(m_lastEventId);
    subscription->generation = m_generation;
    m_subscription = subscription;
    fireAndForget(lcSync(), listenToHints(std::move(subscription)));
}

void SyncCoordinator::clearSubscription()
{
    // The member is emptied before the cancel, so a listener woken by it finds that the stream is
    // no longer the current one.
    if (auto subscription = std::exchange(m_subscription, nullptr))
        subscription->stream->cancel();
}

QCoro::Task<void> SyncCoordinator::listenToHints(std::shared_ptr<Subscription> subscription)
{
    QPointer<SyncCoordinator> self(this);
    // The pointer is compared as well as the generation, because another stream may have been
    // opened while this coroutine was suspended.
    const auto stillOurs = [&] {
        return self && self->m_subscription == subscription && self->isCurrent(subscription->generation);
    };
    for (;;) {
        std::optional<SyncHint> hint;
        std::exception_ptr failure;
        try {
            auto reading = subscription->stream->next();
            hint = co_await std::move(reading);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!stillOurs()) {
            subscription->stream->cancel();
            co_return;
        }
        if (failure) {
            logFailure(lcSync(), "sync hints ended", failure);
            // Emptied so that ensureEventStream can open a new stream at the end of a later
            // successful run.
            m_subscription.reset();
            subscription->stream->cancel();
            const SyncTransportException *error = asTransportFailure(failure);
            const bool conflict = error && error->kind() == SyncFailureKind::conflict;
            setState(conflict ? CloudSyncState::conflict : CloudSyncState::offline);
            if (!conflict && !(error && error->kind() == SyncFailureKind::authentication))
                scheduleRetry();
            co_return;
        }
        // No hint and no failure means that the stream has ended; a retry is scheduled, and its
        // run opens the next stream.
        if (!hint) {
            m_subscription.reset();
            setState(CloudSyncState::offline);
            scheduleRetry();
            co_return;
        }
        // A hint carries no changes itself: it raises the last event id and asks for a run, which
        // pulls them. The run is not awaited, so reading goes on, and hints that arrive during it
        // lead to a single rerun.
        m_lastEventId = std::max(m_lastEventId, hint->sequenceHint);
        fireAndForget(lcSync(), synchronize(subscription->generation));
    }
}

// --- state ---

void SyncCoordinator::setState(CloudSyncState state)
{
    if (state == m_state)
        return;
    m_state = state;
    notify();
}

void SyncCoordinator::finishRun(CloudSyncState state)
{
    // Unlike setState, this notifies even if the state is the same, because the epoch may have
    // risen while the state stayed synced.
    m_state = state;
    notify();
}

void SyncCoordinator::notify()
{
    if (!m_disposed)
        Q_EMIT changed();
}

} // namespace ovrel

#include "moc_sync_coordinator.cpp"
