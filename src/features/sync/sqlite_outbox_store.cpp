#include "features/sync/sqlite_outbox_store.h"

#include "features/sync/outbox_entry.h"
#include "features/sync/sync_text.h"

#include <QAbstractEventDispatcher>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <coroutine>
#include <mutex>
#include <utility>
#include <vector>

namespace ovrel {

// The moment an operation's outcome is known, and the callers waiting for it: the operation's own
// caller first, then later ones (a refused operation, a second close), each resumed on its own
// thread by one queued call in that order. A watcher object per wait would cost the caller's
// thread several wake-ups per operation.
class SqliteOutboxCompletion
{
public:
    // Once, on any thread.
    void finish()
    {
        std::vector<Waiter> waiters;
        {
            const std::lock_guard lock(m_mutex);
            m_finished = true;
            waiters.swap(m_waiters);
        }
        for (const auto &waiter : waiters) {
            // A waiting thread that has ended has nobody left to resume.
            if (waiter.dispatcher) {
                const std::coroutine_handle<> caller = waiter.caller;
                QMetaObject::invokeMethod(
                    waiter.dispatcher, [caller] { caller.resume(); }, Qt::QueuedConnection);
            }
        }
    }

    bool finished() const
    {
        const std::lock_guard lock(m_mutex);
        return m_finished;
    }

    // False when it finished meanwhile: the caller goes on at once.
    bool suspend(std::coroutine_handle<> caller, QAbstractEventDispatcher *dispatcher)
    {
        const std::lock_guard lock(m_mutex);
        if (m_finished)
            return false;
        m_waiters.push_back({caller, dispatcher});
        return true;
    }

private:
    struct Waiter
    {
        std::coroutine_handle<> caller;
        QPointer<QAbstractEventDispatcher> dispatcher;
    };

    mutable std::mutex m_mutex;
    bool m_finished = false;
    std::vector<Waiter> m_waiters;
};

namespace {

void bindPartition(SqliteStatement &statement, const OutboxPartition &partition)
{
    statement.bindText(1, toWtf8(partition.accountId));
    statement.bindText(2, toWtf8(partition.deviceId));
}

// The partition's rows in one state, in ascending local sequence, not yet restored.
QList<OutboxEntry> entriesInState(SqliteConnection &db, const OutboxPartition &partition, OutboxState state)
{
    auto query = db.statement(outbox_sql::selectByState);
    bindPartition(*query, partition);
    query->bindText(3, outboxStateBytes(state));
    QList<OutboxEntry> entries;
    while (query->step())
        entries.append(readOutboxEntry(*query));
    return entries;
}

// Writes the changeable columns of a stored record read in `readState`; exactly one row must
// change, so a row that is no longer in the state it was read in is never overwritten.
void writeBack(SqliteConnection &db, const OutboxRecord &record, OutboxState readState)
{
    auto update = db.statement(outbox_sql::update);
    bindOutboxUpdate(*update, record, readState);
    update->step();
    if (db.changes() != 1)
        throw OutboxStoreException(OutboxStoreFailureKind::invalidTransition);
}

// The named records of the partition, each in the expected state, in the order of the ids.
QList<OutboxRecord> requiredRecords(SqliteConnection &db, RestoredRecords &restored,
                                    const OutboxPartition &partition, const QStringList &mutationIds,
                                    OutboxState expected)
{
    requireUniqueMutationIds(mutationIds, mutationIdentitiesMessage);
    QList<OutboxRecord> records;
    records.reserve(mutationIds.size());
    for (const auto &id : mutationIds) {
        std::optional<OutboxEntry> entry;
        {
            auto query = db.statement(outbox_sql::selectByIdentity);
            bindPartition(*query, partition);
            query->bindText(3, toWtf8(id));
            if (query->step()) {
                entry = readOutboxEntry(*query);
                if (query->step())
                    throw OutboxDatabaseError(QStringLiteral("More than one outbox row for one mutation"));
            }
        }
        if (!entry)
            throw OutboxStoreException(OutboxStoreFailureKind::invalidTransition);
        OutboxRecord record = restored.restore(*entry);
        if (record.state() != expected)
            throw OutboxStoreException(OutboxStoreFailureKind::invalidTransition);
        records.append(std::move(record));
    }
    return records;
}

// Waits for a completion; resumes on the waiting thread.
class CompletionAwaiter
{
public:
    explicit CompletionAwaiter(std::shared_ptr<SqliteOutboxCompletion> completion)
        : m_completion(std::move(completion))
    {
    }

    bool await_ready() const { return m_completion->finished(); }

    bool await_suspend(std::coroutine_handle<> caller)
    {
        if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
            return m_completion->suspend(caller, dispatcher);
        // A thread without an event loop can only wait.
        while (!m_completion->finished())
            QThread::yieldCurrentThread();
        return false;
    }

    void await_resume() const {}

private:
    std::shared_ptr<SqliteOutboxCompletion> m_completion;
};

template <typename T>
QCoro::Task<T> awaitJob(QFuture<T> job, std::shared_ptr<SqliteOutboxCompletion> completion)
{
    CompletionAwaiter finished(std::move(completion));
    co_await finished;
    if constexpr (std::is_void_v<T>)
        job.waitForFinished(); // rethrows the job's failure
    else
        co_return job.result();
}

// A failure found at the call, delivered once everything called before has completed.
template <typename T>
QCoro::Task<T> failAfter(std::shared_ptr<SqliteOutboxCompletion> earlier, std::exception_ptr failure)
{
    CompletionAwaiter finished(std::move(earlier));
    co_await finished; // that operation's failure belongs to its own caller
    std::rethrow_exception(failure);
}

// Completes once everything called before has completed, whatever its outcome.
QCoro::Task<void> afterEarlier(std::shared_ptr<SqliteOutboxCompletion> earlier)
{
    CompletionAwaiter finished(std::move(earlier));
    co_await finished;
}

QCoro::Task<void> closeThenFinish(QCoro::Task<void> closing, std::shared_ptr<SqliteOutboxCompletion> closed)
{
    try {
        co_await std::move(closing);
    } catch (...) {
        // Letting go of the database does not fail.
    }
    closed->finish();
}

} // namespace

SqliteOutboxStore::SqliteOutboxStore(OutboxDatabaseOptions options)
    : m_database(std::make_unique<OutboxDatabase>(std::move(options))),
      m_tail(std::make_shared<SqliteOutboxCompletion>()), m_restored(std::make_shared<RestoredRecords>())
{
    m_tail->finish(); // nothing called yet
}

SqliteOutboxStore::~SqliteOutboxStore() = default;

void SqliteOutboxStore::open()
{
    if (!m_closed)
        m_database->open();
}

void SqliteOutboxStore::requireOpen() const
{
    if (m_closed)
        throw OutboxStoreException(OutboxStoreFailureKind::closed);
}

template <typename T> QCoro::Task<T> SqliteOutboxStore::refuse(std::exception_ptr failure)
{
    return failAfter<T>(m_tail, std::move(failure));
}

template <typename T> QCoro::Task<T> SqliteOutboxStore::track(QFuture<T> job)
{
    auto completion = std::make_shared<SqliteOutboxCompletion>();
    job.then(QtFuture::Launch::Sync, [completion](QFuture<T>) { completion->finish(); });
    m_tail = completion;
    return awaitJob(std::move(job), std::move(completion));
}

QCoro::Task<void> SqliteOutboxStore::enqueueBatch(QList<OutboxRecord> records)
{
    try {
        requireOpen();
        validateEnqueueBatch(records);
    } catch (...) {
        return refuse<void>(std::current_exception());
    }
    auto job = [records = std::move(records)](SqliteConnection &db) {
        for (const auto &record : records) {
            {
                auto exists = db.statement(outbox_sql::existsIdentity);
                exists->bindText(1, toWtf8(record.accountId()));
                exists->bindText(2, toWtf8(record.deviceId()));
                exists->bindText(3, toWtf8(record.mutationId()));
                if (exists->step())
                    throw OutboxStoreException(OutboxStoreFailureKind::duplicate);
            }
            auto insert = db.statement(outbox_sql::insert);
            bindOutboxInsert(*insert, record);
            insert->step();
        }
    };
    return track(m_database->transaction<void>(std::move(job)));
}

QCoro::Task<std::optional<OutboxBatch>> SqliteOutboxStore::claimNextBatch(OutboxPartition partition,
                                                                          int limit, QDateTime now)
{
    using Claimed = std::optional<OutboxBatch>;
    try {
        requireOpen();
        outbox_claim::checkLimit(limit);
    } catch (...) {
        return refuse<Claimed>(std::current_exception());
    }
    auto job = [partition = std::move(partition), limit, now,
                restored = m_restored](SqliteConnection &db) -> Claimed {
        // Every pending row of the partition is restored, so a corrupt one fails the claim even
        // when it would not be part of the batch.
        QList<OutboxRecord> candidates;
        for (const auto &entry : entriesInState(db, partition, OutboxState::pending))
            candidates.append(restored->restore(entry));
        const qsizetype length = outbox_claim::runLength(candidates, limit, now);
        if (length == 0)
            return std::nullopt;
        QList<OutboxRecord> claimed;
        claimed.reserve(length);
        for (qsizetype i = 0; i < length; ++i) {
            claimed.append(candidates[i].markSending(now));
            writeBack(db, claimed.back(), OutboxState::pending);
        }
        return OutboxBatch(std::move(claimed));
    };
    return track(m_database->transaction<Claimed>(std::move(job)));
}

QCoro::Task<void> SqliteOutboxStore::storeResults(OutboxPartition partition,
                                                  QList<SyncMutationResult> results, QDateTime now)
{
    QStringList ids;
    try {
        requireOpen();
        ids.reserve(results.size());
        for (const auto &result : results)
            ids.append(result.mutationId());
        requireUniqueMutationIds(ids, "Mutation results must be non-empty and unique");
    } catch (...) {
        return refuse<void>(std::current_exception());
    }
    auto job = [partition = std::move(partition), results = std::move(results), ids, now,
                restored = m_restored](SqliteConnection &db) {
        const QList<OutboxRecord> records =
            requiredRecords(db, *restored, partition, ids, OutboxState::sending);
        for (qsizetype i = 0; i < records.size(); ++i)
            writeBack(db, records[i].complete(results[i], now), OutboxState::sending);
    };
    return track(m_database->transaction<void>(std::move(job)));
}

QCoro::Task<void> SqliteOutboxStore::returnToPending(OutboxPartition partition, QStringList mutationIds,
                                                     QDateTime nextAttemptAt, QDateTime now)
{
    try {
        requireOpen();
    } catch (...) {
        return refuse<void>(std::current_exception());
    }
    auto job = [partition = std::move(partition), mutationIds = std::move(mutationIds), nextAttemptAt, now,
                restored = m_restored](SqliteConnection &db) {
        for (const auto &record :
             requiredRecords(db, *restored, partition, mutationIds, OutboxState::sending))
            writeBack(db, record.returnToPending(nextAttemptAt, now), OutboxState::sending);
    };
    return track(m_database->transaction<void>(std::move(job)));
}

QCoro::Task<int> SqliteOutboxStore::recoverSending(OutboxPartition partition, QDateTime now)
{
    try {
        requireOpen();
    } catch (...) {
        return refuse<int>(std::current_exception());
    }
    auto job = [partition = std::move(partition), now, restored = m_restored](SqliteConnection &db) -> int {
        if (entriesInState(db, partition, OutboxState::sending).isEmpty())
            return 0; // no transaction begun
        // Read again inside the immediate transaction, so that what is written back is what the
        // transaction sees.
        std::function<int(SqliteConnection &)> recover = [&partition, &now, &restored](SqliteConnection &c) {
            const QList<OutboxEntry> entries = entriesInState(c, partition, OutboxState::sending);
            for (const auto &entry : entries)
                writeBack(c, restored->restore(entry).returnToPending(now, now), OutboxState::sending);
            return static_cast<int>(entries.size());
        };
        return OutboxDatabase::inTransaction<int>(db, recover);
    };
    return track(m_database->run<int>(std::move(job)));
}

QCoro::Task<void> SqliteOutboxStore::deleteAcknowledged(OutboxPartition partition, QStringList mutationIds)
{
    return deleteSettled(std::move(partition), std::move(mutationIds), OutboxState::acknowledged);
}

QCoro::Task<void> SqliteOutboxStore::deleteSettled(OutboxPartition partition, QStringList mutationIds,
                                                   OutboxState state)
{
    try {
        requireOpen();
        if (state == OutboxState::pending || state == OutboxState::sending)
            throw OutboxStoreException(OutboxStoreFailureKind::invalidTransition);
    } catch (...) {
        return refuse<void>(std::current_exception());
    }
    auto job = [partition = std::move(partition), mutationIds = std::move(mutationIds), state,
                restored = m_restored](SqliteConnection &db) {
        for (const auto &record : requiredRecords(db, *restored, partition, mutationIds, state)) {
            auto remove = db.statement(outbox_sql::deleteBySequence);
            remove->bindInt64(1, *record.localSequence());
            remove->step();
            restored->forget(*record.localSequence());
        }
    };
    return track(m_database->transaction<void>(std::move(job)));
}

QCoro::Task<QList<OutboxRecord>> SqliteOutboxStore::listForAccount(QString accountId)
{
    try {
        requireOpen();
    } catch (...) {
        return refuse<QList<OutboxRecord>>(std::current_exception());
    }
    auto job = [accountId = std::move(accountId), restored = m_restored](SqliteConnection &db) {
        QList<OutboxEntry> entries;
        {
            auto query = db.statement(outbox_sql::selectByAccount);
            query->bindText(1, toWtf8(accountId));
            while (query->step())
                entries.append(readOutboxEntry(*query));
        }
        QList<OutboxRecord> records;
        records.reserve(entries.size());
        for (const auto &entry : entries)
            records.append(restored->restore(entry));
        return records;
    };
    return track(m_database->run<QList<OutboxRecord>>(std::move(job)));
}

QCoro::Task<void> SqliteOutboxStore::clearAccount(QString accountId)
{
    try {
        requireOpen();
    } catch (...) {
        return refuse<void>(std::current_exception());
    }
    auto job = [accountId = std::move(accountId), restored = m_restored](SqliteConnection &db) {
        auto remove = db.statement(outbox_sql::deleteByAccount);
        remove->bindText(1, toWtf8(accountId));
        remove->step();
        restored->clear();
    };
    return track(m_database->run<void>(std::move(job)));
}

QCoro::Task<void> SqliteOutboxStore::close()
{
    if (m_closed)
        return afterEarlier(m_tail);
    m_closed = true;
    auto closed = std::make_shared<SqliteOutboxCompletion>();
    QCoro::Task<void> closing = closeThenFinish(m_database->close(), closed);
    // Operations called from now on fail with `closed` once the database is closed.
    m_tail = closed;
    return closing;
}

} // namespace ovrel
