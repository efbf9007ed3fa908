#pragma once

#include "features/sync/outbox_connection.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>

namespace ovrel {

// A failure of the outbox database itself rather than of SQLite: an unknown schema version, a
// column of the wrong type or length. Passed to callers unchanged.
class OutboxDatabaseError : public std::runtime_error
{
public:
    explicit OutboxDatabaseError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

enum class OutboxMigrationStep
{
    tableCreated,
    indexCreated,
    versionSet
};

struct OutboxDatabaseOptions
{
    QString path{};
    // Test seams, called on the database thread: after each step of the first-open migration,
    // and with the text of every statement as it starts.
    std::function<void(OutboxMigrationStep)> migrationObserver{};
    std::function<void(const QByteArray &)> statementObserver{};
};

// The outbox database: one table and one index, schema version 1 in "PRAGMA user_version",
// created on first open. Durable commits: WAL with synchronous FULL. The file is held under an
// exclusive lock while it is open: another process cannot read or change it, and a store opened
// on a file that another process holds fails every operation with SQLite's "database is locked".
class OutboxDatabase
{
public:
    static constexpr int schemaVersion = 1;
    // How long opening waits for the lock: long enough for this process's previous connection to
    // the file to finish closing, short enough that a second copy learns at once.
    static constexpr int lockTimeoutMilliseconds = 1000;
    static constexpr int busyTimeoutMilliseconds = 5000;
    static constexpr const char *databaseName = "ovrelchat_outbox";
    static constexpr const char *fileName = "ovrelchat_outbox.sqlite";
    static constexpr const char *createTableSql =
        "CREATE TABLE IF NOT EXISTS native_outbox_entries ("
        "local_sequence INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
        "account_id TEXT NOT NULL, "
        "device_id TEXT NOT NULL, "
        "mutation_id TEXT NOT NULL, "
        "resource_type TEXT NOT NULL, "
        "resource_id TEXT NOT NULL, "
        "operation TEXT NOT NULL, "
        "base_version INTEGER NOT NULL, "
        "canonical_payload TEXT NOT NULL, "
        "request_fingerprint BLOB NOT NULL, "
        "fingerprint_version INTEGER NOT NULL, "
        "batch_correlation_id TEXT NOT NULL, "
        "state TEXT NOT NULL, "
        "attempt_count INTEGER NOT NULL, "
        "next_attempt_at INTEGER NULL, "
        "created_at INTEGER NOT NULL, "
        "updated_at INTEGER NOT NULL, "
        "result_version INTEGER NULL, "
        "current_resource_json TEXT NULL, "
        "error_json TEXT NULL)";
    static constexpr const char *createIndexSql =
        "CREATE INDEX native_outbox_ready_idx ON native_outbox_entries "
        "(account_id, device_id, state, local_sequence)";

    // Connects to the file's database thread (shared within the process); opening and the
    // migration run there before the first job.
    explicit OutboxDatabase(OutboxDatabaseOptions options);
    ~OutboxDatabase();
    // Opens the file now (on the database thread) rather than at the first job.
    void open();
    OutboxDatabase(const OutboxDatabase &) = delete;
    OutboxDatabase &operator=(const OutboxDatabase &) = delete;

    // A job outside any transaction (single statements).
    template <typename R> QFuture<R> run(std::function<R(SqliteConnection &)> job)
    {
        if (!m_connection)
            return closedFuture<R>();
        return m_connection->submit<R>(std::move(job));
    }

    // A job inside "BEGIN IMMEDIATE" ... "COMMIT TRANSACTION"; any failure, of the job or of the
    // commit, ends in "ROLLBACK TRANSACTION" and is passed on.
    template <typename R> QFuture<R> transaction(std::function<R(SqliteConnection &)> job)
    {
        auto wrapped = [job = std::move(job)](SqliteConnection &db) -> R {
            return inTransaction<R>(db, job);
        };
        return run<R>(std::move(wrapped));
    }

    template <typename R>
    static R inTransaction(SqliteConnection &db, const std::function<R(SqliteConnection &)> &job)
    {
        control(db, "BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<R>) {
                job(db);
                control(db, "COMMIT TRANSACTION");
            } else {
                R result = job(db);
                control(db, "COMMIT TRANSACTION");
                return result;
            }
        } catch (...) {
            rollback(db);
            throw;
        }
    }

    // Lets go of the database thread; the last database of the file ends it. Completes once this
    // database is closed; later calls do nothing.
    QCoro::Task<void> close();

    // Connection settings and the first-open migration, run on the database thread.
    static void prepare(SqliteConnection &db, const std::function<void(OutboxMigrationStep)> &observer);

private:
    // Runs a transaction statement prepared once per connection, not parsed again for every
    // transaction as a plain exec would.
    static void control(SqliteConnection &db, const char *sql);
    static void rollback(SqliteConnection &db);
    template <typename R> static QFuture<R> closedFuture()
    {
        QPromise<R> promise;
        promise.start();
        promise.setException(
            std::make_exception_ptr(SqliteError(sqliteMisuseCode, QStringLiteral("Database is closed"))));
        promise.finish();
        return promise.future();
    }

    std::shared_ptr<OutboxConnection> m_connection;
};

} // namespace ovrel
