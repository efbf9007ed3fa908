#pragma once

#include "features/sync/outbox_models.h"
#include "features/sync/outbox_store.h"
#include "platform/sqlite_handle.h"
#include "support/task_runner.h"

#include <QDateTime>
#include <QString>
#include <QTemporaryDir>
#include <boost/json/object.hpp>
#include <exception>
#include <functional>
#include <optional>
#include <ostream>

// Readable failure messages for texts.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace ovrel::test {

// Whole seconds keep the two stores comparable: SQLite stores whole seconds.
QDateTime at(qint64 seconds);

inline const QString accountA = QStringLiteral("account-a");
inline const QString accountB = QStringLiteral("account-b");
inline const QString deviceA = QStringLiteral("device-a");
inline const QString deviceB = QStringLiteral("device-b");

// A PERSONA update of resource "r-<id>" with a small patch.
SyncMutation updateMutation(const QString &mutationId, qint64 baseVersion = 1);

// New pending records of one batch: one per mutation id, created at `createdAt`.
QList<OutboxRecord> pendingBatch(const QString &batchId, const QStringList &mutationIds,
                                 const QString &accountId = accountA, const QString &deviceId = deviceA,
                                 const QDateTime &createdAt = at(1000));

SyncMutationResult appliedResult(const QString &mutationId, qint64 version);
SyncMutationResult conflictResult(const QString &mutationId);

// The text of an operation's failure: OutboxStoreException's own text form, or the type and
// message of the other failures, or "ok".
QString describeFailure(std::exception_ptr failure);

// Runs the task on the event loop and renders how it ended.
template <typename T> QString failureOf(QCoro::Task<T> task)
{
    try {
        run(std::move(task));
        return QStringLiteral("ok");
    } catch (...) {
        return describeFailure(std::current_exception());
    }
}

// "m1#1 SENDING a1" for each record: mutation id, local sequence, state, attempt count, then
// when present the next attempt time in seconds ("due1100"), the result version ("v2"), a
// current resource ("res"), the problem's code ("!VERSION_CONFLICT") and a device other than
// deviceA.
QString describeRecords(const QList<OutboxRecord> &records);
QString describeBatch(const std::optional<OutboxBatch> &batch);

// A database file in a fresh temporary folder.
class TemporaryDatabase
{
public:
    TemporaryDatabase();
    const QString &path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// Direct SQL on a database file, as another program (or a damaged disk) would change it.
class RawDatabase
{
public:
    explicit RawDatabase(const QString &path);
    void exec(const QString &sql);
    qint64 integer(const QString &sql);
    QByteArray text(const QString &sql);
    SqliteConnection &connection() { return m_connection; }

private:
    SqliteConnection m_connection;
};

} // namespace ovrel::test
