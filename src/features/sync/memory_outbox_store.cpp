/*
 * Holds outbox records in a hash by identity key, beside a list of the same keys in insertion
 * order; inserts and replacements go through put, so the two stay in step. A record enters as
 * pending, becomes sending in claimNextBatch, and is then completed by storeResults or sent back
 * by returnToPending or recoverSending. Those operations build all their replacement records
 * before storing the first, so a throw on the way leaves the stored records as they were. After
 * close, the other operations fail in requireOpen.
 */
#include "features/sync/memory_outbox_store.h"

#include <QHash>
#include <algorithm>

namespace ovrel {

// The separators keep different triples apart: account "a" with device "bc" and account "ab" with
// device "c" would otherwise both begin with "abc" and could share one key.
QString MemoryOutboxStore::identityKey(const QString &accountId, const QString &deviceId,
                                       const QString &mutationId)
{
    return accountId + QChar(u'\0') + deviceId + QChar(u'\0') + mutationId;
}

void MemoryOutboxStore::requireOpen() const
{
    if (m_closed)
        throw OutboxStoreException(OutboxStoreFailureKind::closed);
}

void MemoryOutboxStore::put(const OutboxRecord &record)
{
    const QString key = identityKey(record.accountId(), record.deviceId(), record.mutationId());
    // A key may stand in the order list only once: deleteSettled removes a single occurrence, and
    // the loops over the list dereference the lookup of each key without checking that it was
    // found.
    if (!m_persistence.records.contains(key))
        m_persistence.order.append(key);
    m_persistence.records.insert(key, record);
}

QList<OutboxRecord> MemoryOutboxStore::requiredRecords(const OutboxPartition &partition,
                                                       const QStringList &mutationIds,
                                                       OutboxState expected) const
{
    // A repeated id would be found twice, and storeResults would then complete the same sending
    // record twice, with the later result replacing the earlier.
    requireUniqueMutationIds(mutationIds, mutationIdentitiesMessage);
    QList<OutboxRecord> found;
    found.reserve(mutationIds.size());
    for (const auto &id : mutationIds) {
        const auto it =
            m_persistence.records.constFind(identityKey(partition.accountId, partition.deviceId, id));
        // An unknown id, an id of another partition and a record in another state all fail alike,
        // and one such id fails the whole call.
        if (it == m_persistence.records.constEnd() || it->state() != expected)
            throw OutboxStoreException(OutboxStoreFailureKind::invalidTransition);
        // The result follows the order of mutationIds, which storeResults relies on to pair
        // records with results by index.
        found.append(*it);
    }
    return found;
}

QCoro::Task<void> MemoryOutboxStore::enqueueBatch(QList<OutboxRecord> records)
{
    requireOpen();
    validateEnqueueBatch(records);
    // All keys are checked before the first put, so a duplicate in third place leaves the first
    // two unstored and uses up no sequence number.
    for (const auto &record : records) {
        if (m_persistence.records.contains(
                identityKey(record.accountId(), record.deviceId(), record.mutationId())))
            throw OutboxStoreException(OutboxStoreFailureKind::duplicate);
    }
    // Numbers follow the order of the list: with the counter at 5, three records get 5, 6 and 7
    // and the counter ends at 8. Deleting never lowers it, so a number is not given out twice.
    for (const auto &record : records)
        put(record.withLocalSequence(m_persistence.nextLocalSequence++));
    co_return;
}

QCoro::Task<std::optional<OutboxBatch>> MemoryOutboxStore::claimNextBatch(OutboxPartition partition,
                                                                          int limit, QDateTime now)
{
    requireOpen();
    outbox_claim::checkLimit(limit);
    QList<OutboxRecord> candidates;
    for (const auto &key : std::as_const(m_persistence.order)) {
        const OutboxRecord &record = *m_persistence.records.constFind(key);
        if (record.accountId() == partition.accountId && record.deviceId() == partition.deviceId &&
            record.state() == OutboxState::pending)
            candidates.append(record);
    }
    // The run is taken from the front of this list, so the sort decides which records go first.
    // Dereferencing the sequence relies on enqueueBatch having numbered each record before it was
    // stored.
    std::sort(candidates.begin(), candidates.end(), [](const OutboxRecord &a, const OutboxRecord &b) {
        return *a.localSequence() < *b.localSequence();
    });
    const qsizetype length = outbox_claim::runLength(candidates, limit, now);
    if (length == 0)
        co_return std::nullopt;
    QList<OutboxRecord> claimed;
    claimed.reserve(length);
    for (qsizetype i = 0; i < length; ++i)
        claimed.append(candidates[i].markSending(now));
    // The batch is built before anything is stored: if its constructor throws, the records are
    // still pending.
    OutboxBatch batch(claimed);
    for (const auto &record : std::as_const(claimed))
        put(record);
    co_return batch;
}

QCoro::Task<void> MemoryOutboxStore::storeResults(OutboxPartition partition,
                                                  QList<SyncMutationResult> results, QDateTime now)
{
    requireOpen();
    QStringList ids;
    ids.reserve(results.size());
    for (const auto &result : results)
        ids.append(result.mutationId());
    const QList<OutboxRecord> records = requiredRecords(partition, ids, OutboxState::sending);
    QList<OutboxRecord> completed;
    completed.reserve(records.size());
    // Both lists have the same length and order, since the ids were taken from the results one by
    // one.
    for (qsizetype i = 0; i < records.size(); ++i)
        completed.append(records[i].complete(results[i], now));
    for (const auto &record : std::as_const(completed))
        put(record);
    co_return;
}

QCoro::Task<void> MemoryOutboxStore::returnToPending(OutboxPartition partition, QStringList mutationIds,
                                                     QDateTime nextAttemptAt, QDateTime now)
{
    requireOpen();
    const QList<OutboxRecord> records = requiredRecords(partition, mutationIds, OutboxState::sending);
    QList<OutboxRecord> returned;
    returned.reserve(records.size());
    for (const auto &record : records)
        returned.append(record.returnToPending(nextAttemptAt, now));
    for (const auto &record : std::as_const(returned))
        put(record);
    co_return;
}

QCoro::Task<int> MemoryOutboxStore::recoverSending(OutboxPartition partition, QDateTime now)
{
    requireOpen();
    QList<OutboxRecord> recovered;
    for (const auto &key : std::as_const(m_persistence.order)) {
        const OutboxRecord &record = *m_persistence.records.constFind(key);
        // Passing now as the next attempt time as well adds no waiting time. The changed records
        // are collected first because put replaces the hash entry that the loop's reference points
        // to.
        if (record.accountId() == partition.accountId && record.deviceId() == partition.deviceId &&
            record.state() == OutboxState::sending)
            recovered.append(record.returnToPending(now, now));
    }
    for (const auto &record : std::as_const(recovered))
        put(record);
    co_return static_cast<int>(recovered.size());
}

QCoro::Task<void> MemoryOutboxStore::deleteAcknowledged(OutboxPartition partition, QStringList mutationIds)
{
    return deleteSettled(std::move(partition), std::move(mutationIds), OutboxState::acknowledged);
}

QCoro::Task<void> MemoryOutboxStore::deleteSettled(OutboxPartition partition, QStringList mutationIds,
                                                   OutboxState state)
{
    requireOpen();
    // Records still waiting or in flight cannot be deleted this way, even when they are in the
    // state the caller names.
    if (state == OutboxState::pending || state == OutboxState::sending)
        throw OutboxStoreException(OutboxStoreFailureKind::invalidTransition);
    const QList<OutboxRecord> records = requiredRecords(partition, mutationIds, state);
    for (const auto &record : records) {
        const QString key = identityKey(record.accountId(), record.deviceId(), record.mutationId());
        m_persistence.records.remove(key);
        // The key must leave both containers, or a later loop over the list would look up a record
        // that is gone.
        m_persistence.order.removeOne(key);
    }
    co_return;
}

QCoro::Task<QList<OutboxRecord>> MemoryOutboxStore::listForAccount(QString accountId)
{
    requireOpen();
    QList<OutboxRecord> records;
    for (const auto &key : std::as_const(m_persistence.order)) {
        const OutboxRecord &record = *m_persistence.records.constFind(key);
        if (record.accountId() == accountId)
            records.append(record);
    }
    std::sort(records.begin(), records.end(), [](const OutboxRecord &a, const OutboxRecord &b) {
        return *a.localSequence() < *b.localSequence();
    });
    co_return records;
}

QCoro::Task<void> MemoryOutboxStore::clearAccount(QString accountId)
{
    requireOpen();
    // The remaining keys go into a new list, so the one being walked does not change under the
    // loop and other accounts keep their order.
    QStringList kept;
    for (const auto &key : std::as_const(m_persistence.order)) {
        if (m_persistence.records.constFind(key)->accountId() == accountId)
            m_persistence.records.remove(key);
        else
            kept.append(key);
    }
    m_persistence.order = kept;
    co_return;
}

QCoro::Task<void> MemoryOutboxStore::close()
{
    // Only the flag changes; the records stay in memory. Closing again is harmless because
    // requireOpen is not called here.
    m_closed = true;
    co_return;
}

} // namespace ovrel
