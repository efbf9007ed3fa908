#include "features/sync/outbox_database.h"

#include <QCoro/QCoroFuture>

namespace ovrel {

OutboxDatabase::OutboxDatabase(OutboxDatabaseOptions options)
{
    auto migrationObserver = std::move(options.migrationObserver);
    auto statementObserver = std::move(options.statementObserver);
    auto prepareConnection = [migrationObserver, statementObserver](SqliteConnection &db) {
        if (statementObserver)
            db.setStatementObserver(statementObserver);
        prepare(db, migrationObserver);
    };
    m_connection = openOutboxConnection(options.path, std::move(prepareConnection));
}

void OutboxDatabase::open()
{
    if (m_connection)
        m_connection->open();
}

OutboxDatabase::~OutboxDatabase()
{
    if (m_connection)
        m_connection->release(); // the connection ends its thread when its last owner goes
}

QCoro::Task<void> OutboxDatabase::close()
{
    if (!m_connection)
        co_return;
    std::shared_ptr<OutboxConnection> connection = std::move(m_connection);
    if (connection->release() == 0)
        co_await OutboxConnection::shutdown(std::move(connection));
}

void OutboxDatabase::control(SqliteConnection &db, const char *sql)
{
    db.statement(sql)->step();
}

void OutboxDatabase::rollback(SqliteConnection &db)
{
    if (!db.inTransaction())
        return; // SQLite already rolled back (for example after a full disk)
    try {
        db.exec("ROLLBACK TRANSACTION");
    } catch (...) {
        // The original failure is the one worth reporting.
    }
}

void OutboxDatabase::prepare(SqliteConnection &db, const std::function<void(OutboxMigrationStep)> &observer)
{
    // One process owns the file for as long as it is open: the outbox's rules assume that nobody
    // else moves its rows (a second copy recovering this copy's batch in flight would have it
    // pushed twice). Set before the first access, the log's index lives in this process's memory
    // and the exclusive lock, taken by the first access, is never given back; a copy started
    // while another holds it fails at once to open the outbox. The operating system releases the
    // lock when the process ends, however it ends.
    db.setBusyTimeout(lockTimeoutMilliseconds);
    db.queryText("PRAGMA locking_mode=EXCLUSIVE");
    // WAL with synchronous FULL: a commit that returned survives a power cut, at one sync per
    // commit. The answer is the mode in force; a file system without WAL support keeps the
    // rollback journal, which is durable too.
    db.queryText("PRAGMA journal_mode=WAL");
    db.exec("PRAGMA synchronous=FULL");
    db.setBusyTimeout(busyTimeoutMilliseconds);

    auto notify = [&observer](OutboxMigrationStep step) {
        if (observer)
            observer(step);
    };
    auto unsupported = [](qint64 version) {
        return OutboxDatabaseError(QStringLiteral("Unsupported outbox database version: ") +
                                   QString::number(version));
    };

    qint64 version = db.queryInteger("PRAGMA user_version;");
    if (version == schemaVersion)
        return;
    if (version != 0)
        throw unsupported(version);
    // Table, index and version in one transaction (user_version is transactional): a crash
    // midway leaves version 0 and no table, and the next open simply migrates again. Read
    // once more inside the transaction, which is what it changes.
    std::function<void(SqliteConnection &)> migrate = [&](SqliteConnection &c) {
        version = c.queryInteger("PRAGMA user_version;");
        if (version == schemaVersion)
            return;
        if (version != 0)
            throw unsupported(version);
        c.exec(createTableSql);
        notify(OutboxMigrationStep::tableCreated);
        c.exec(createIndexSql);
        notify(OutboxMigrationStep::indexCreated);
        c.exec("PRAGMA user_version = 1");
        notify(OutboxMigrationStep::versionSet);
    };
    inTransaction<void>(db, migrate);
}

} // namespace ovrel
