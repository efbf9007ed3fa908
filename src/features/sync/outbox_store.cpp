#include "features/sync/outbox_store.h"

#include <QSet>

namespace ovrel {

QString toString(OutboxStoreFailureKind kind)
{
    switch (kind) {
    case OutboxStoreFailureKind::invalidBatch:
        return QStringLiteral("invalidBatch");
    case OutboxStoreFailureKind::invalidTransition:
        return QStringLiteral("invalidTransition");
    case OutboxStoreFailureKind::duplicate:
        return QStringLiteral("duplicate");
    case OutboxStoreFailureKind::closed:
        return QStringLiteral("closed");
    case OutboxStoreFailureKind::corruption:
        return QStringLiteral("corruption");
    }
    return {};
}

OutboxStoreException::OutboxStoreException(OutboxStoreFailureKind kind, std::optional<QString> message)
    : m_kind(kind), m_message(std::move(message))
{
    m_what = toString().toStdString();
}

QString OutboxStoreException::toString() const
{
    QString text = QStringLiteral("OutboxStoreException(OutboxStoreFailureKind.") + ovrel::toString(m_kind);
    if (m_message)
        text += QStringLiteral(", ") + *m_message;
    return text + QLatin1Char(')');
}

namespace {

[[noreturn]] void invalidBatch(const char *message)
{
    throw OutboxStoreException(OutboxStoreFailureKind::invalidBatch, QString::fromLatin1(message));
}

} // namespace

void validateEnqueueBatch(const QList<OutboxRecord> &records)
{
    if (records.isEmpty() || records.size() > 100)
        invalidBatch("Batch size must be between 1 and 100");
    const OutboxRecord &first = records.front();
    QSet<QString> seen;
    seen.reserve(records.size());
    for (const auto &record : records) {
        if (record.accountId() != first.accountId() || record.deviceId() != first.deviceId() ||
            record.batchCorrelationId() != first.batchCorrelationId() || record.localSequence() ||
            record.state() != OutboxState::pending || record.attemptCount() != 0 || record.nextAttemptAt() ||
            seen.contains(record.mutationId()))
            invalidBatch("New records must form one unique pending batch");
        seen.insert(record.mutationId());
    }
}

namespace outbox_claim {

void checkLimit(int limit)
{
    if (limit < 1 || limit > 100)
        invalidBatch("Invalid claim limit");
}

qsizetype runLength(const QList<OutboxRecord> &candidates, int limit, const QDateTime &now)
{
    if (candidates.isEmpty())
        return 0;
    const OutboxRecord &head = candidates.front();
    if (head.nextAttemptAt() && *head.nextAttemptAt() > now)
        return 0; // nothing of this device goes out before its head is due
    qsizetype length = 0;
    while (length < candidates.size() && candidates[length].batchCorrelationId() == head.batchCorrelationId())
        ++length;
    for (qsizetype i = 0; i < length; ++i) {
        const auto &due = candidates[i].nextAttemptAt();
        if (due && *due > now)
            throw OutboxStoreException(OutboxStoreFailureKind::corruption,
                                       QStringLiteral("One persisted batch has inconsistent retry times"));
    }
    if (length > limit)
        invalidBatch("Persisted batch exceeds the coordinator limit");
    return length;
}

} // namespace outbox_claim

void requireUniqueMutationIds(const QStringList &mutationIds, const char *message)
{
    if (mutationIds.isEmpty())
        invalidBatch(message);
    QSet<QString> seen;
    seen.reserve(mutationIds.size());
    for (const auto &id : mutationIds) {
        if (seen.contains(id))
            invalidBatch(message);
        seen.insert(id);
    }
}

} // namespace ovrel
