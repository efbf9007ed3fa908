#pragma once

#include "features/sync/outbox_models.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>
#include <string>

namespace ovrel {

enum class OutboxStoreFailureKind
{
    invalidBatch,
    invalidTransition,
    duplicate,
    closed,
    corruption
};

// "invalidBatch" and so on.
QString toString(OutboxStoreFailureKind kind);

// The failure of a store operation. The message is an English diagnostic; no screen shows it.
class OutboxStoreException : public std::exception
{
public:
    explicit OutboxStoreException(OutboxStoreFailureKind kind, std::optional<QString> message = std::nullopt);

    OutboxStoreFailureKind kind() const { return m_kind; }
    const std::optional<QString> &message() const { return m_message; }
    // "OutboxStoreException(OutboxStoreFailureKind.corruption, <message>)", without ", <message>"
    // when there is none.
    QString toString() const;
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    OutboxStoreFailureKind m_kind;
    std::optional<QString> m_message;
    std::string m_what;
};

// The queue of one installation within one account; account and device ids are compared exactly.
struct OutboxPartition
{
    QString accountId{};
    QString deviceId{};
};

// The outbox of local changes. Every operation is asynchronous: its failure is delivered through
// the task, never thrown at the call. Operations take effect in the order they are called.
class OutboxStore
{
public:
    virtual ~OutboxStore() = default;

    // 1 to 100 new pending records of one batch (validateEnqueueBatch); `duplicate` when one of
    // them is stored already. Assigns increasing local sequences in list order. All or nothing.
    virtual QCoro::Task<void> enqueueBatch(QList<OutboxRecord> records) = 0;
    // The next due batch of the partition (claim rules below), marked sending; none when the
    // queue is empty or its head is not yet due. All or nothing.
    virtual QCoro::Task<std::optional<OutboxBatch>> claimNextBatch(OutboxPartition partition, int limit,
                                                                   QDateTime now) = 0;
    // Completes each named sending record with its result, in the order of the results.
    virtual QCoro::Task<void> storeResults(OutboxPartition partition, QList<SyncMutationResult> results,
                                           QDateTime now) = 0;
    // The named sending records go back to pending, due at `nextAttemptAt`.
    virtual QCoro::Task<void> returnToPending(OutboxPartition partition, QStringList mutationIds,
                                              QDateTime nextAttemptAt, QDateTime now) = 0;
    // Every sending record of the partition back to pending, due now; how many changed.
    virtual QCoro::Task<int> recoverSending(OutboxPartition partition, QDateTime now) = 0;
    // Deletes the named acknowledged records.
    virtual QCoro::Task<void> deleteAcknowledged(OutboxPartition partition, QStringList mutationIds) = 0;
    // Deletes the named records, all in the final `state` (acknowledged, conflict or rejected);
    // invalidTransition for any other state. Lets a verdict that has been delivered stop blocking
    // the partition's queue.
    virtual QCoro::Task<void> deleteSettled(OutboxPartition partition, QStringList mutationIds,
                                            OutboxState state) = 0;
    // Every record of the account, all devices and states, in ascending local sequence.
    virtual QCoro::Task<QList<OutboxRecord>> listForAccount(QString accountId) = 0;
    // Deletes every record of the account.
    virtual QCoro::Task<void> clearAccount(QString accountId) = 0;
    // Any number of calls; afterwards every other operation fails with `closed`.
    virtual QCoro::Task<void> close() = 0;
    // Opens what the store keeps its records in now rather than at the first operation: the
    // file's lock is then held from here on. Does nothing when it is open already, or closed.
    virtual void open() {}
};

// The batch rules of enqueueBatch, shared by both stores and the coordinator: 1 to 100 records
// ("Batch size must be between 1 and 100"), all of the first record's account, device and batch
// correlation id, without local sequence, pending, never attempted, no next attempt time, with
// distinct mutation ids ("New records must form one unique pending batch"). Throws
// OutboxStoreException(invalidBatch).
void validateEnqueueBatch(const QList<OutboxRecord> &records);

// The claim rules, written once for both stores.
namespace outbox_claim {

// invalidBatch "Invalid claim limit" outside 1 to 100.
void checkLimit(int limit);

// `candidates` are the partition's pending records in ascending local sequence. Gives how many
// leading candidates form the batch: 0 when there are none or the head is not yet due; else the
// run of the head's batch correlation id. Throws corruption "One persisted batch has inconsistent
// retry times" when a record of the run is not due, invalidBatch "Persisted batch exceeds the
// coordinator limit" when the run is longer than the limit.
qsizetype runLength(const QList<OutboxRecord> &candidates, int limit, const QDateTime &now);

} // namespace outbox_claim

// invalidBatch with `message` when the ids are empty or repeat.
void requireUniqueMutationIds(const QStringList &mutationIds, const char *message);
inline constexpr const char *mutationIdentitiesMessage = "Mutation identities must be non-empty and unique";

} // namespace ovrel
