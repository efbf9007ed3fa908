/*
 * Builds the records and server results that the outbox tests feed in, and turns what comes back
 * (records, batches or exceptions) into short texts, so that a test compares one string instead of
 * many fields. Mutations and results both derive the resource id by putting "r-" before the
 * mutation id, so a result built for "m1" fits the record built for "m1". The database helpers
 * supply a file path in a folder of its own and plain SQL access to such a file, past the store.
 */
#include "outbox_fixture.h"

#include "features/sync/outbox_database.h"

#include <QDir>

namespace ovrel::test {

QDateTime at(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

SyncMutation updateMutation(const QString &mutationId, qint64 baseVersion)
{
    boost::json::object patch;
    // The null is a member inside the patch, so payloads built from it also carry a null through
    // the canonical form.
    patch["content"] = {{"name", "Lin"}, {"description", nullptr}};
    return SyncMutation({.mutationId = mutationId,
                         .resourceType = QStringLiteral("PERSONA"),
                         .resourceId = QStringLiteral("r-") + mutationId,
                         .operation = QStringLiteral("UPDATE"),
                         .baseVersion = baseVersion,
                         .patch = patch});
}

QList<OutboxRecord> pendingBatch(const QString &batchId, const QStringList &mutationIds,
                                 const QString &accountId, const QString &deviceId,
                                 const QDateTime &createdAt)
{
    QList<OutboxRecord> records;
    // Input order becomes record order. Ids are not compared, so a repeated id gives two records
    // with the same mutation id.
    for (const auto &id : mutationIds) {
        records.append(OutboxRecord::pending({.accountId = accountId,
                                              .deviceId = deviceId,
                                              .batchCorrelationId = batchId,
                                              .mutation = updateMutation(id),
                                              .createdAt = createdAt}));
    }
    return records;
}

SyncMutationResult appliedResult(const QString &mutationId, qint64 version)
{
    // The resource repeats the id and version of the result: for "m1" and 2 it holds "r-m1" and 2.
    boost::json::object resource{{"id", ("r-" + mutationId).toStdString()}, {"version", version}};
    return SyncMutationResult({.mutationId = mutationId,
                               .status = SyncMutationResultStatus::applied,
                               .resourceId = QStringLiteral("r-") + mutationId,
                               .resultVersion = version,
                               .currentResource = resource});
}

SyncMutationResult conflictResult(const QString &mutationId)
{
    return SyncMutationResult({.mutationId = mutationId,
                               .status = SyncMutationResultStatus::conflict,
                               .resourceId = QStringLiteral("r-") + mutationId,
                               .error = PublicSyncProblem({.status = 409,
                                                           .code = QStringLiteral("VERSION_CONFLICT"),
                                                           .title = QStringLiteral("版本冲突"),
                                                           .retryable = false})});
}

// Rethrows the failure so that the catch clauses can sort it by type. The first matching clause
// wins, so std::exception has to stay last or it would swallow the specific types derived from it.
// The pointer must not be null.
QString describeFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const OutboxStoreException &e) {
        return e.toString();
    } catch (const SyncStateError &e) {
        return QStringLiteral("SyncStateError(") + e.message() + QLatin1Char(')');
    } catch (const SyncFormatError &e) {
        return QStringLiteral("SyncFormatError(") + e.message() + QLatin1Char(')');
    } catch (const ArgumentError &e) {
        return QStringLiteral("ArgumentError(") + e.name() + QStringLiteral(": ") + e.message() +
               QLatin1Char(')');
    } catch (const OutboxDatabaseError &e) {
        return QStringLiteral("OutboxDatabaseError(") + e.message() + QLatin1Char(')');
    } catch (const SqliteError &e) {
        return QStringLiteral("SqliteError(") + e.message() + QLatin1Char(')');
    } catch (const std::exception &e) {
        return QStringLiteral("std::exception(") + QString::fromUtf8(e.what()) + QLatin1Char(')');
    }
}

QString describeRecords(const QList<OutboxRecord> &records)
{
    QStringList parts;
    for (const auto &record : records) {
        // A record that no store has numbered shows "-" as its sequence: a fresh one reads "m1#-
        // PENDING a0".
        QString text =
            record.mutationId() + QLatin1Char('#') +
            (record.localSequence() ? QString::number(*record.localSequence()) : QStringLiteral("-")) +
            QLatin1Char(' ') + toWire(record.state()) + QStringLiteral(" a") +
            QString::number(record.attemptCount());
        if (record.nextAttemptAt())
            text += QStringLiteral(" due") + QString::number(record.nextAttemptAt()->toSecsSinceEpoch());
        if (record.resultVersion())
            text += QStringLiteral(" v") + QString::number(*record.resultVersion());
        if (record.currentResource())
            text += QStringLiteral(" res");
        if (record.error())
            text += QStringLiteral(" !") + record.error()->code();
        if (record.deviceId() != deviceA)
            text += QLatin1Char(' ') + record.deviceId();
        parts.append(text);
    }
    return parts.isEmpty() ? QStringLiteral("(none)") : parts.join(QStringLiteral(", "));
}

QString describeBatch(const std::optional<OutboxBatch> &batch)
{
    // No batch at all gives a different text from a batch's records, so a test can tell "nothing
    // to claim" from a wrong claim.
    if (!batch)
        return QStringLiteral("(nothing)");
    return batch->batchCorrelationId() + QStringLiteral(": ") + describeRecords(batch->records());
}

// The folder member is declared before the path, so it exists when the path is built from it. Only
// the path is made here, not the file; QTemporaryDir removes the folder and its content on
// destruction.
TemporaryDatabase::TemporaryDatabase()
    : m_path(QDir(m_dir.path()).filePath(QString::fromLatin1(OutboxDatabase::fileName)))
{
}

RawDatabase::RawDatabase(const QString &path) : m_connection(path)
{
    // Lets a statement wait for a lock that another connection holds instead of failing at once.
    m_connection.setBusyTimeout(5000);
}

void RawDatabase::exec(const QString &sql)
{
    // The UTF-8 copy is a temporary that lives until the end of this statement, so the pointer
    // stays valid during the call.
    m_connection.exec(sql.toUtf8().constData());
}

qint64 RawDatabase::integer(const QString &sql)
{
    return m_connection.queryInteger(sql.toUtf8().constData());
}

QByteArray RawDatabase::text(const QString &sql)
{
    return m_connection.queryText(sql.toUtf8().constData());
}

} // namespace ovrel::test
