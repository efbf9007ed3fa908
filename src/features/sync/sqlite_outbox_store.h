#pragma once

#include "features/sync/outbox_database.h"
#include "features/sync/outbox_store.h"

#include <QFuture>
#include <exception>
#include <memory>

namespace ovrel {

class RestoredRecords;
class SqliteOutboxCompletion;

// The outbox of the running program, in the table native_outbox_entries. Every operation is one
// job on the database thread; those that change rows run in one immediate transaction, so a
// failed operation leaves every row as it was. Rows are re-checked whenever they are read; one
// that fails is reported as corruption and left unchanged.
class SqliteOutboxStore final : public OutboxStore
{
public:
    explicit SqliteOutboxStore(OutboxDatabaseOptions options);
    ~SqliteOutboxStore() override;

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
    // The first call closes the database and completes once it is closed; later calls do nothing.
    QCoro::Task<void> close() override;
    void open() override;

private:
    void requireOpen() const;
    // Failures found at the call are delivered after every operation called before, so all
    // operations complete in call order.
    template <typename T> QCoro::Task<T> refuse(std::exception_ptr failure);
    template <typename T> QCoro::Task<T> track(QFuture<T> job);

    std::unique_ptr<OutboxDatabase> m_database;
    bool m_closed = false;
    // The completion of the last operation called (after close: of the close itself).
    std::shared_ptr<SqliteOutboxCompletion> m_tail;
    // Rows restored before, so a batch read again to store its results is not checked twice over.
    std::shared_ptr<RestoredRecords> m_restored;
};

} // namespace ovrel
