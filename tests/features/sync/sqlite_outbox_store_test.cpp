#include "features/sync/outbox_entry.h"
#include "features/sync/sqlite_outbox_store.h"
#include "outbox_fixture.h"

#include <QFile>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>

namespace ovrel::test {
namespace {

OutboxPartition partitionOf(const QString &device = deviceA)
{
    return {accountA, device};
}

std::unique_ptr<SqliteOutboxStore> openStore(const QString &path,
                                             std::function<void(const QByteArray &)> observer = {})
{
    OutboxDatabaseOptions options;
    options.path = path;
    options.statementObserver = std::move(observer);
    return std::make_unique<SqliteOutboxStore>(options);
}

QString corruption(const char *message)
{
    return QStringLiteral("OutboxStoreException(OutboxStoreFailureKind.corruption, ") +
           QLatin1String(message) + QLatin1Char(')');
}

// Statements seen by a store's connection, collected on the database thread.
class StatementLog
{
public:
    std::function<void(const QByteArray &)> observer()
    {
        return [this](const QByteArray &sql) {
            std::lock_guard lock(m_mutex);
            m_statements.append(QString::fromUtf8(sql));
        };
    }
    // The statements since the last call, each cut to its first words.
    QStringList take()
    {
        std::lock_guard lock(m_mutex);
        QStringList shortened;
        for (const auto &sql : std::as_const(m_statements)) {
            const QStringList words = sql.split(QLatin1Char(' '));
            shortened.append(words
                                 .mid(0, words.first() == "PRAGMA" || words.first() == "BEGIN" ||
                                                 words.first() == "COMMIT" || words.first() == "ROLLBACK"
                                             ? 4
                                             : 2)
                                 .join(QLatin1Char(' ')));
        }
        m_statements.clear();
        return shortened;
    }

private:
    std::mutex m_mutex;
    QStringList m_statements;
};

class SqliteOutboxStoreTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (m_store)
            run(m_store->close());
    }

    // Direct SQL while the store is closed: an open store holds the file under its lock.
    void alter(const char *sql)
    {
        run(m_store->close());
        RawDatabase(m_database.path()).exec(QString::fromUtf8(sql));
        m_store = openStore(m_database.path());
    }
    QByteArray peek(const char *sql)
    {
        run(m_store->close());
        const QByteArray text = RawDatabase(m_database.path()).text(QString::fromUtf8(sql));
        m_store = openStore(m_database.path());
        return text;
    }

    TemporaryDatabase m_database;
    std::unique_ptr<SqliteOutboxStore> m_store = openStore(m_database.path());
};

TEST_F(SqliteOutboxStoreTest, RowsAlteredOutsideTheProgramFailWithTheirCheck)
{
    const struct
    {
        const char *name;
        const char *sql;
        QString expected;
    } cases[] = {
        {"an unknown state", "UPDATE native_outbox_entries SET state = 'LOST'",
         corruption("Unsupported outbox state: LOST")},
        {"a space in the payload",
         "UPDATE native_outbox_entries SET canonical_payload = "
         "replace(canonical_payload, '\"base_version\":1', '\"base_version\": 1')",
         corruption("Mutation payload is not canonical JSON")},
        {"a payload unlike its columns",
         "UPDATE native_outbox_entries SET canonical_payload = "
         "replace(canonical_payload, '\"base_version\":1', '\"base_version\":2')",
         corruption("Outbox columns do not match payload")},
        {"a changed patch",
         "UPDATE native_outbox_entries SET canonical_payload = replace(canonical_payload, 'Lin', 'Lim')",
         corruption("Outbox request fingerprint mismatch")},
        {"a changed fingerprint", "UPDATE native_outbox_entries SET request_fingerprint = zeroblob(32)",
         corruption("Outbox request fingerprint mismatch")},
        {"fingerprint version 2", "UPDATE native_outbox_entries SET fingerprint_version = 2",
         corruption("Unsupported fingerprint version: 2")},
        {"a negative attempt count", "UPDATE native_outbox_entries SET attempt_count = -1",
         corruption("Invalid attempt count: -1")},
        {"local sequence 0", "UPDATE native_outbox_entries SET local_sequence = 0",
         corruption("Invalid local sequence: 0")},
        {"an empty device id", "UPDATE native_outbox_entries SET device_id = ''",
         corruption("Invalid identifier")},
        {"error_json with a space after a colon",
         "UPDATE native_outbox_entries SET error_json = "
         "'{\"code\": \"X\",\"retryable\":false,\"status\":409,\"title\":\"t\"}'",
         corruption("Invalid error_json")},
        {"error_json with a lower-case code",
         "UPDATE native_outbox_entries SET error_json = "
         "'{\"code\":\"x\",\"retryable\":false,\"status\":409,\"title\":\"t\"}'",
         corruption("Invalid wire token")},
        {"error_json with status 399",
         "UPDATE native_outbox_entries SET error_json = "
         "'{\"code\":\"X\",\"retryable\":false,\"status\":399,\"title\":\"t\"}'",
         corruption("Missing or invalid status")},
        {"a list as current resource", "UPDATE native_outbox_entries SET current_resource_json = '[1]'",
         corruption("Invalid current_resource_json")},
        {"unsorted current resource",
         "UPDATE native_outbox_entries SET current_resource_json = '{\"b\":1,\"a\":2}'",
         corruption("Invalid current_resource_json")},
        {"a text attempt count", "UPDATE native_outbox_entries SET attempt_count = 'many'",
         "OutboxDatabaseError(Column attempt_count holds a value of the wrong type)"},
        {"a text fingerprint", "UPDATE native_outbox_entries SET request_fingerprint = 'abc'",
         "OutboxDatabaseError(Column request_fingerprint holds a value of the wrong type)"},
        {"a sound current resource",
         "UPDATE native_outbox_entries SET current_resource_json = '{\"a\":2,\"b\":1}'", "ok"},
    };
    const char *rowText = "SELECT quote(canonical_payload) || quote(state) FROM native_outbox_entries";
    for (const auto &c : cases) {
        TemporaryDatabase database;
        auto store = openStore(database.path());
        ASSERT_EQ(failureOf(store->enqueueBatch(pendingBatch("b1", {"m1"}))), "ok");
        run(store->close());
        QByteArray before;
        {
            RawDatabase raw(database.path());
            raw.exec(QString::fromUtf8(c.sql));
            before = raw.text(rowText);
        }
        store = openStore(database.path());
        EXPECT_EQ(failureOf(store->listForAccount(accountA)).toStdString(), c.expected.toStdString())
            << c.name;
        EXPECT_EQ(failureOf(store->listForAccount(accountA)).toStdString(), c.expected.toStdString())
            << c.name << ", read again";
        run(store->close());
        EXPECT_EQ(RawDatabase(database.path()).text(rowText), before);
    }
}

TEST_F(SqliteOutboxStoreTest, ACorruptRowBlocksOnlyItsOwnDevicesClaim)
{
    ASSERT_EQ(failureOf(m_store->enqueueBatch(pendingBatch("b1", {"m1"}))), "ok");
    ASSERT_EQ(failureOf(m_store->enqueueBatch(pendingBatch("b2", {"m2"}, accountA, deviceB))), "ok");
    ASSERT_EQ(failureOf(m_store->enqueueBatch(pendingBatch("b3", {"m3"}, accountA, deviceB))), "ok");
    // The last pending row of device B, not part of its next batch.
    alter("UPDATE native_outbox_entries SET canonical_payload = canonical_payload || ' ' WHERE "
          "mutation_id = 'm3'");

    EXPECT_EQ(failureOf(m_store->claimNextBatch(partitionOf(deviceB), 100, at(2000))),
              corruption("Mutation payload is not canonical JSON"));
    EXPECT_EQ(peek("SELECT group_concat(state) FROM native_outbox_entries WHERE device_id = 'device-b'"),
              "PENDING,PENDING");
    const auto batch = run(m_store->claimNextBatch(partitionOf(deviceA), 100, at(2000)));
    EXPECT_EQ(describeBatch(batch), "b1: m1#1 SENDING a1");
}

TEST_F(SqliteOutboxStoreTest, CorruptSendingRowsFailRecoveryAndResults)
{
    ASSERT_EQ(failureOf(m_store->enqueueBatch(pendingBatch("b1", {"m1", "m2"}))), "ok");
    ASSERT_TRUE(run(m_store->claimNextBatch(partitionOf(), 100, at(2000))));
    alter("UPDATE native_outbox_entries SET fingerprint_version = 3 WHERE mutation_id = 'm2'");
    const QString expected = corruption("Unsupported fingerprint version: 3");
    EXPECT_EQ(failureOf(m_store->recoverSending(partitionOf(), at(2100))), expected);
    EXPECT_EQ(failureOf(m_store->storeResults(partitionOf(), {appliedResult("m1", 2), appliedResult("m2", 2)},
                                              at(2100))),
              expected);
    EXPECT_EQ(failureOf(m_store->returnToPending(partitionOf(), {"m2"}, at(3000), at(2100))), expected);
    // All or nothing: the sound record was not changed either.
    EXPECT_EQ(peek("SELECT group_concat(state) FROM native_outbox_entries"), "SENDING,SENDING");
}

TEST(SqliteOutboxDatabase, AnUnknownSchemaVersionRefusesToOpenAndEveryOperationFails)
{
    TemporaryDatabase database;
    {
        RawDatabase raw(database.path());
        raw.exec("PRAGMA user_version = 2");
    }
    auto store = openStore(database.path());
    const char *expected = "OutboxDatabaseError(Unsupported outbox database version: 2)";
    EXPECT_EQ(failureOf(store->enqueueBatch(pendingBatch("b1", {"m1"}))), expected);
    EXPECT_EQ(failureOf(store->listForAccount(accountA)), expected);
    EXPECT_EQ(failureOf(store->claimNextBatch(partitionOf(), 100, at(1))), expected);
    EXPECT_EQ(failureOf(store->recoverSending(partitionOf(), at(1))), expected);
    EXPECT_EQ(failureOf(store->clearAccount(accountA)), expected);
    EXPECT_EQ(failureOf(store->close()), "ok");
    RawDatabase raw(database.path());
    EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_master"), 0);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 2);
}

TEST_F(SqliteOutboxStoreTest, SequenceNumbersAreNotReusedAfterTheHighestRowIsDeleted)
{
    ASSERT_EQ(failureOf(m_store->enqueueBatch(pendingBatch("b1", {"m1"}))), "ok");
    ASSERT_EQ(failureOf(m_store->enqueueBatch(pendingBatch("b2", {"m2"}))), "ok");
    for (const char *id : {"m1", "m2"}) {
        ASSERT_TRUE(run(m_store->claimNextBatch(partitionOf(), 100, at(2000))));
        ASSERT_EQ(failureOf(m_store->storeResults(partitionOf(), {appliedResult(id, 2)}, at(2000))), "ok");
    }
    ASSERT_EQ(failureOf(m_store->deleteAcknowledged(partitionOf(), {"m2"})), "ok");
    ASSERT_EQ(failureOf(m_store->enqueueBatch(pendingBatch("b3", {"m3"}))), "ok");
    EXPECT_EQ(describeRecords(run(m_store->listForAccount(accountA))),
              "m1#1 ACKNOWLEDGED a1 v2 res, m3#3 PENDING a0");
    // Also across a restart, and after the account was cleared.
    run(m_store->close());
    m_store = openStore(m_database.path());
    ASSERT_EQ(failureOf(m_store->clearAccount(accountA)), "ok");
    ASSERT_EQ(failureOf(m_store->enqueueBatch(pendingBatch("b4", {"m4"}))), "ok");
    EXPECT_EQ(describeRecords(run(m_store->listForAccount(accountA))), "m4#4 PENDING a0");
}

QCoro::Task<void> noteCompletion(QCoro::Task<QString> operation, int index, std::vector<int> *order,
                                 QString *outcome)
{
    *outcome = co_await std::move(operation);
    order->push_back(index);
}

QCoro::Task<QString> listed(QCoro::Task<QList<OutboxRecord>> task)
{
    std::exception_ptr failure;
    try {
        co_return describeRecords(co_await std::move(task));
    } catch (...) {
        failure = std::current_exception();
    }
    co_return describeFailure(failure);
}

QCoro::Task<QString> done(QCoro::Task<void> task)
{
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure ? describeFailure(failure) : QStringLiteral("ok");
}

TEST_F(SqliteOutboxStoreTest, OperationsIssuedBackToBackCompleteInCallOrder)
{
    std::vector<QCoro::Task<QString>> operations;
    operations.push_back(done(m_store->enqueueBatch(pendingBatch("b1", {"m1", "m2"}))));
    operations.push_back(listed(m_store->listForAccount(accountA)));
    operations.push_back(done(m_store->claimNextBatch(partitionOf(), 100, at(2000)).then([](auto) {})));
    operations.push_back(done(m_store->storeResults(partitionOf(), {appliedResult("m1", 2)}, at(2001))));
    operations.push_back(listed(m_store->listForAccount(accountA)));
    operations.push_back(done(m_store->deleteAcknowledged(partitionOf(), {"m1"})));
    operations.push_back(done(m_store->claimNextBatch(partitionOf(), 0, at(2000)).then([](auto) {})));
    operations.push_back(done(m_store->clearAccount(accountA)));
    operations.push_back(listed(m_store->listForAccount(accountA)));
    operations.push_back(done(m_store->close()));
    operations.push_back(listed(m_store->listForAccount(accountA)));
    operations.push_back(done(m_store->close()));

    std::vector<int> order;
    std::vector<QString> outcomes(operations.size());
    std::vector<std::shared_ptr<Observed<void>>> watchers;
    for (std::size_t i = 0; i < operations.size(); ++i)
        watchers.push_back(start(noteCompletion(std::move(operations[i]), int(i), &order, &outcomes[i])));
    ASSERT_TRUE(waitUntil([&] { return order.size() == operations.size(); }));

    // Failures found at the call (the claim limit, the closed store) wait their turn too.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(outcomes[1], "m1#1 PENDING a0, m2#2 PENDING a0");
    EXPECT_EQ(outcomes[4], "m1#1 ACKNOWLEDGED a1 v2 res, m2#2 SENDING a1");
    EXPECT_EQ(outcomes[6], "OutboxStoreException(OutboxStoreFailureKind.invalidBatch, Invalid claim limit)");
    EXPECT_EQ(outcomes[8], "(none)");
    EXPECT_EQ(outcomes[10], "OutboxStoreException(OutboxStoreFailureKind.closed)");
    m_store.reset();
}

QCoro::Task<void> noteThread(QCoro::Task<void> operation, std::vector<QThread *> *threads)
{
    try {
        co_await std::move(operation);
    } catch (...) {
        // Whether it failed does not matter here.
    }
    threads->push_back(QThread::currentThread());
}

// The jobs finish on the database thread; whoever called must go on on its own thread, whether the
// job succeeded, failed there, or was refused at the call.
TEST_F(SqliteOutboxStoreTest, CallersGoOnOnTheirOwnThreadHoweverTheOperationEnds)
{
    std::vector<QThread *> threads;
    run(noteThread(m_store->enqueueBatch(pendingBatch("b1", {"m1"})), &threads));
    run(noteThread(m_store->storeResults(partitionOf(), {appliedResult("m1", 2)}, at(2000)), &threads));
    run(noteThread(m_store->claimNextBatch(partitionOf(), 0, at(2000)).then([](auto) {}), &threads));
    run(noteThread(m_store->claimNextBatch(partitionOf(), 100, at(2000)).then([](auto) {}), &threads));
    run(noteThread(m_store->close(), &threads));
    run(noteThread(m_store->clearAccount(accountA), &threads));
    run(noteThread(m_store->close(), &threads));
    EXPECT_EQ(threads, std::vector<QThread *>(7, QThread::currentThread()));
}

QStringList queryPlan(SqliteConnection &db, const char *sql)
{
    const std::string explain = std::string("EXPLAIN QUERY PLAN ") + sql;
    auto plan = db.statement(explain.c_str());
    plan->bindText(1, "account-a");
    plan->bindText(2, "device-a");
    plan->bindText(3, "PENDING");
    QStringList details;
    while (plan->step())
        details.append(QString::fromUtf8(plan->columnText(3).toByteArray()));
    return details;
}

TEST_F(SqliteOutboxStoreTest, TheClaimAndRecoveryQueryIsAnsweredFromTheIndexWithoutSorting)
{
    ASSERT_EQ(failureOf(m_store->enqueueBatch(pendingBatch("b1", {"m1"}))), "ok");
    run(m_store->close());
    RawDatabase raw(m_database.path());
    EXPECT_EQ(queryPlan(raw.connection(), outbox_sql::selectByState),
              QStringList{"SEARCH native_outbox_entries USING INDEX native_outbox_ready_idx "
                          "(account_id=? AND device_id=? AND state=?)"});
    const QStringList identity = queryPlan(raw.connection(), outbox_sql::selectByIdentity);
    ASSERT_EQ(identity.size(), 1);
    EXPECT_TRUE(
        identity.front().startsWith("SEARCH native_outbox_entries USING INDEX native_outbox_ready_idx "
                                    "(account_id=? AND device_id=?"))
        << identity.front().toStdString();
}

TEST_F(SqliteOutboxStoreTest, RowsHoldWholeSecondsAndTheResultOfTheirCompletion)
{
    const QDateTime created = QDateTime::fromMSecsSinceEpoch(1'000'750, Qt::UTC);
    ASSERT_EQ(failureOf(m_store->enqueueBatch(pendingBatch("b1", {"m1"}, accountA, deviceA, created))), "ok");
    ASSERT_TRUE(run(m_store->claimNextBatch(partitionOf(), 100, at(2000))));
    ASSERT_EQ(failureOf(m_store->returnToPending(
                  partitionOf(), {"m1"}, QDateTime::fromMSecsSinceEpoch(2'500'999, Qt::UTC), at(2001))),
              "ok");
    EXPECT_EQ(describeRecords(run(m_store->listForAccount(accountA))), "m1#1 PENDING a1 due2500");
    ASSERT_TRUE(run(m_store->claimNextBatch(partitionOf(), 100, at(2500))));
    ASSERT_EQ(failureOf(m_store->storeResults(partitionOf(), {appliedResult("m1", 2)}, at(2600))), "ok");

    const QList<OutboxRecord> records = run(m_store->listForAccount(accountA));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].createdAt(), at(1000));
    EXPECT_EQ(records[0].createdAt().timeSpec(), Qt::UTC);
    EXPECT_EQ(
        peek("SELECT state || ' ' || created_at || ' ' || updated_at || ' ' || "
             "ifnull(next_attempt_at, 'NULL') || ' ' || result_version || ' ' || current_resource_json || "
             "' ' || ifnull(error_json, 'NULL') || ' ' || fingerprint_version || ' ' || "
             "length(request_fingerprint) FROM native_outbox_entries"),
        R"(ACKNOWLEDGED 1000 2600 NULL 2 {"id":"r-m1","version":2} NULL 1 32)");
}

TEST(SqliteOutboxDatabase, PendingRecordsSurviveARestart)
{
    TemporaryDatabase database;
    auto first = openStore(database.path());
    ASSERT_EQ(failureOf(first->enqueueBatch(pendingBatch("b1", {"m1", "m2"}))), "ok");
    const QList<OutboxRecord> before = run(first->listForAccount(accountA));
    run(first->close());
    auto second = openStore(database.path());
    EXPECT_EQ(run(second->listForAccount(accountA)), before);
    run(second->close());
}

TEST(SqliteOutboxDatabase, APatchOfHardNumbersSurvivesEnqueueRestartAndClaim)
{
    // Doubles whose shortest text a reader that rounds wrongly reads one unit off, which made the
    // stored payload fail its canonical check on every later read.
    boost::json::object patch{{"temperature", 982.8439066551693},
                              {"top_p", 1.180573368176524e-10},
                              {"scale", 1231e100},
                              {"big", 72057594037927936.0}};
    const SyncMutation mutation({.mutationId = QStringLiteral("m1"),
                                 .resourceType = QStringLiteral("PERSONA"),
                                 .resourceId = QStringLiteral("p1"),
                                 .operation = QStringLiteral("UPDATE"),
                                 .baseVersion = 1,
                                 .patch = patch});
    TemporaryDatabase database;
    auto first = openStore(database.path());
    ASSERT_EQ(failureOf(first->enqueueBatch({OutboxRecord::pending({.accountId = accountA,
                                                                    .deviceId = deviceA,
                                                                    .batchCorrelationId = "b1",
                                                                    .mutation = mutation,
                                                                    .createdAt = at(1000)})})),
              "ok");
    run(first->close());
    auto second = openStore(database.path());
    ASSERT_EQ(failureOf(second->listForAccount(accountA)), "ok");
    const auto batch = run(second->claimNextBatch(partitionOf(), 100, at(2000)));
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->records().at(0).mutation(), mutation);
    EXPECT_EQ(batch->records().at(0).mutation().canonicalPayload(), mutation.canonicalPayload());
    // The stored resource is read back as written: 2^56 stays that double, not another integer.
    boost::json::object resource{{"id", "p1"}, {"version", 2}, {"weight", 72057594037927936.0}};
    ASSERT_EQ(failureOf(second->storeResults(partitionOf(),
                                             {SyncMutationResult({.mutationId = QStringLiteral("m1"),
                                                                  .status = SyncMutationResultStatus::applied,
                                                                  .resourceId = QStringLiteral("p1"),
                                                                  .resultVersion = 2,
                                                                  .currentResource = resource})},
                                             at(2100))),
              "ok");
    const QList<OutboxRecord> stored = run(second->listForAccount(accountA));
    ASSERT_EQ(stored.size(), 1);
    ASSERT_TRUE(stored[0].currentResource());
    EXPECT_EQ(stored[0].currentResource()->at("weight"), boost::json::value(72057594037927936.0));
    run(second->close());
}

// A store opens its file at its first operation, or earlier when asked: the program asks once its
// first page is on screen, so the file's lock is held while it runs even before it is used.
TEST(SqliteOutboxDatabase, TheFileOpensAtTheFirstOperationOrWhenAskedAndOnlyOnce)
{
    TemporaryDatabase database;
    StatementLog log;
    auto store = openStore(database.path(), log.observer());
    EXPECT_FALSE(QFile::exists(database.path()));
    EXPECT_TRUE(log.take().isEmpty());

    store->open();
    // The migration's commit ends the opening.
    QStringList opening;
    ASSERT_TRUE(waitUntil([&] {
        opening += log.take();
        return opening.contains(QStringLiteral("COMMIT TRANSACTION"));
    }));
    EXPECT_EQ(opening.value(0), QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"));
    EXPECT_TRUE(opening.contains(QStringLiteral("CREATE TABLE")));
    EXPECT_TRUE(QFile::exists(database.path() + "-wal"));
    {
        RawDatabase other(database.path());
        other.connection().setBusyTimeout(0);
        EXPECT_THROW(other.exec(QStringLiteral("SELECT count(*) FROM native_outbox_entries")), SqliteError);
    }
    store->open();
    EXPECT_EQ(run(store->listForAccount(accountA)).size(), 0);
    EXPECT_EQ(log.take(), QStringList{"SELECT local_sequence,"});
    run(store->close());
    store->open(); // closed: nothing opens again
    EXPECT_EQ(failureOf(store->listForAccount(accountA)),
              "OutboxStoreException(OutboxStoreFailureKind.closed)");
    EXPECT_TRUE(log.take().isEmpty());
}

TEST(SqliteOutboxDatabase, ChangesRunInImmediateTransactionsAndReadsInNone)
{
    TemporaryDatabase database;
    StatementLog log;
    auto store = openStore(database.path(), log.observer());
    ASSERT_EQ(failureOf(store->enqueueBatch(pendingBatch("b1", {"m1"}))), "ok");
    EXPECT_EQ(log.take(), (QStringList{"PRAGMA locking_mode=EXCLUSIVE", "PRAGMA journal_mode=WAL",
                                       "PRAGMA synchronous=FULL", "PRAGMA user_version;", "BEGIN IMMEDIATE",
                                       "PRAGMA user_version;", "CREATE TABLE", "CREATE INDEX",
                                       "PRAGMA user_version = 1", "COMMIT TRANSACTION", "BEGIN IMMEDIATE",
                                       "SELECT 1", "INSERT INTO", "COMMIT TRANSACTION"}));
    EXPECT_EQ(failureOf(store->enqueueBatch(pendingBatch("b2", {"m1"}))),
              "OutboxStoreException(OutboxStoreFailureKind.duplicate)");
    EXPECT_EQ(log.take(), (QStringList{"BEGIN IMMEDIATE", "SELECT 1", "ROLLBACK TRANSACTION"}));
    run(store->listForAccount(accountA));
    EXPECT_EQ(log.take(), QStringList{"SELECT local_sequence,"});
    EXPECT_EQ(run(store->recoverSending(partitionOf(), at(1))), 0);
    EXPECT_EQ(log.take(), QStringList{"SELECT local_sequence,"});
    ASSERT_TRUE(run(store->claimNextBatch(partitionOf(), 100, at(2000))));
    EXPECT_EQ(log.take(), (QStringList{"BEGIN IMMEDIATE", "SELECT local_sequence,",
                                       "UPDATE native_outbox_entries", "COMMIT TRANSACTION"}));
    EXPECT_EQ(failureOf(store->claimNextBatch(partitionOf(), 0, at(2000))),
              "OutboxStoreException(OutboxStoreFailureKind.invalidBatch, Invalid claim limit)");
    EXPECT_EQ(run(store->recoverSending(partitionOf(), at(2100))), 1);
    EXPECT_EQ(log.take(), (QStringList{"SELECT local_sequence,", "BEGIN IMMEDIATE", "SELECT local_sequence,",
                                       "UPDATE native_outbox_entries", "COMMIT TRANSACTION"}));
    ASSERT_EQ(failureOf(store->clearAccount(accountA)), "ok");
    EXPECT_EQ(log.take(), QStringList{"DELETE FROM"});
    run(store->close());
    // Reopening a migrated file migrates nothing.
    StatementLog second;
    auto reopened = openStore(database.path(), second.observer());
    run(reopened->listForAccount(accountA));
    EXPECT_EQ(second.take(),
              (QStringList{"PRAGMA locking_mode=EXCLUSIVE", "PRAGMA journal_mode=WAL",
                           "PRAGMA synchronous=FULL", "PRAGMA user_version;", "SELECT local_sequence,"}));
    run(reopened->close());
    EXPECT_EQ(RawDatabase(database.path()).text("PRAGMA journal_mode"), "wal");
}

TEST(SqliteOutboxDatabase, StoresOfOneFileShareOneDatabaseThread)
{
    TemporaryDatabase database;
    StatementLog log;
    auto first = openStore(database.path(), log.observer());
    auto second = openStore(database.path()); // joins the first one's connection
    ASSERT_EQ(failureOf(second->enqueueBatch(pendingBatch("b1", {"m1"}))), "ok");
    EXPECT_TRUE(log.take().contains("INSERT INTO"));
    run(first->close());
    EXPECT_EQ(failureOf(first->listForAccount(accountA)),
              "OutboxStoreException(OutboxStoreFailureKind.closed)");
    EXPECT_EQ(describeRecords(run(second->listForAccount(accountA))), "m1#1 PENDING a0");
    EXPECT_TRUE(QFile::exists(database.path() + "-wal"));
    run(second->close());
    // The last close ended the connection: SQLite folds the log back into the file.
    EXPECT_FALSE(QFile::exists(database.path() + "-wal"));

    StatementLog third;
    auto reopened = openStore(database.path(), third.observer());
    EXPECT_EQ(describeRecords(run(reopened->listForAccount(accountA))), "m1#1 PENDING a0");
    EXPECT_TRUE(third.take().contains("PRAGMA journal_mode=WAL")); // a connection of its own
    run(reopened->close());
}

TEST(SqliteOutboxDatabase, NoOtherConnectionReadsOrChangesTheFileWhileAStoreHoldsIt)
{
    TemporaryDatabase database;
    auto store = openStore(database.path());
    ASSERT_EQ(failureOf(store->enqueueBatch(pendingBatch("b1", {"m1"}))), "ok");
    ASSERT_TRUE(run(store->claimNextBatch(partitionOf(), 100, at(2000))));
    {
        // Another program on the same file: it can neither read the rows nor move them.
        RawDatabase other(database.path());
        other.connection().setBusyTimeout(0); // it would only wait for a lock that never comes free
        for (const char *sql : {"SELECT count(*) FROM native_outbox_entries",
                                "UPDATE native_outbox_entries SET state = 'PENDING'"}) {
            try {
                other.exec(QString::fromUtf8(sql));
                ADD_FAILURE() << sql << " ran";
            } catch (const SqliteError &error) {
                EXPECT_EQ(error.code() & 0xff, SQLITE_BUSY) << sql;
            }
        }
    }
    // The first store goes on with its batch.
    EXPECT_EQ(failureOf(store->storeResults(partitionOf(), {appliedResult("m1", 2)}, at(2200))), "ok");
    run(store->close());
    EXPECT_EQ(RawDatabase(database.path()).text("SELECT group_concat(state) FROM native_outbox_entries"),
              "ACKNOWLEDGED");
}

int modeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

TEST(SqliteOutboxDatabase, TheFilesAreReadableByTheirOwnerOnly)
{
    // The usual umask, under which SQLite alone would make the file readable by everyone.
    const mode_t umaskBefore = ::umask(022);
    TemporaryDatabase database;
    auto store = openStore(database.path());
    ASSERT_EQ(failureOf(store->enqueueBatch(pendingBatch("b1", {"m1"}))), "ok");
    EXPECT_EQ(modeOf(database.path()), 0600);
    EXPECT_EQ(modeOf(database.path() + "-wal"), 0600);
    run(store->close());

    // A file that an earlier version left open to everyone is made private when it is opened.
    ::chmod(QFile::encodeName(database.path()).constData(), 0644);
    store = openStore(database.path());
    EXPECT_EQ(describeRecords(run(store->listForAccount(accountA))), "m1#1 PENDING a0");
    EXPECT_EQ(modeOf(database.path()), 0600);
    run(store->close());
    ::umask(umaskBefore);
}

TEST(SqliteOutboxDatabase, CloseIsIdempotentAndDestroyingAnOpenStoreEndsItsThread)
{
    TemporaryDatabase database;
    {
        auto store = openStore(database.path());
        ASSERT_EQ(failureOf(store->enqueueBatch(pendingBatch("b1", {"m1"}))), "ok");
        auto pending = start(store->listForAccount(accountA));
        // Destroyed without close while an operation is queued: the operation still completes.
        store.reset();
        ASSERT_TRUE(waitUntil([&] { return pending->done; }));
        EXPECT_EQ(describeRecords(pending->get()), "m1#1 PENDING a0");
    }
    EXPECT_FALSE(QFile::exists(database.path() + "-wal"));
    auto store = openStore(database.path());
    auto firstClose = start(store->close());
    auto secondClose = start(store->close());
    ASSERT_TRUE(waitUntil([&] { return firstClose->done && secondClose->done; }));
    EXPECT_NO_THROW(firstClose->get());
    EXPECT_NO_THROW(secondClose->get());
}

} // namespace
} // namespace ovrel::test
