#pragma once

#include "features/sync/outbox_store.h"

#include <QHash>
#include <QStringList>

namespace ovrel {

// The store's state: the next local sequence and the records by identity key, in the order the
// keys were first inserted (replacing a record keeps its place).
struct MemoryOutboxPersistence
{
    qint64 nextLocalSequence = 1;
    QHash<QString, OutboxRecord> records;
    QStringList order;
};

// The outbox kept in memory, for test runs. Each operation runs completely when it is called;
// its result or failure comes through the returned task. Times keep their full precision.
class MemoryOutboxStore final : public OutboxStore
{
public:
    MemoryOutboxStore() = default;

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

    // Account id, U+0000, device id, U+0000, mutation id: identifiers hold no U+0000.
    static QString identityKey(const QString &accountId, const QString &deviceId, const QString &mutationId);

private:
    void requireOpen() const;
    void put(const OutboxRecord &record);
    // The named records, all in the expected state, found before anything changes.
    QList<OutboxRecord> requiredRecords(const OutboxPartition &partition, const QStringList &mutationIds,
                                        OutboxState expected) const;

    MemoryOutboxPersistence m_persistence;
    bool m_closed = false;
};

} // namespace ovrel
