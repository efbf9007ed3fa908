// The program can end at any moment (a crash, a killed process, a power cut). These tests end a
// child process with _exit in the middle of its work and look at what the next start finds. And
// only one process at a time may use the file: a second one is shut out while the first runs.

#include "features/sync/sqlite_outbox_store.h"
#include "outbox_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <unistd.h>

namespace ovrel::test {
namespace {

constexpr const char *roleVariable = "OVREL_OUTBOX_CHILD_ROLE";
constexpr const char *databaseVariable = "OVREL_OUTBOX_CHILD_DATABASE";
constexpr int reachedTheEnd = 42;
constexpr int diedInTheMigration = 43;

std::unique_ptr<SqliteOutboxStore>
openObservedStore(const QString &path, std::function<void(OutboxMigrationStep)> migrationObserver = {})
{
    OutboxDatabaseOptions options;
    options.path = path;
    options.migrationObserver = std::move(migrationObserver);
    return std::make_unique<SqliteOutboxStore>(options);
}

// What the child process does; the parent tests below start this binary again with a filter
// for this test and the role in the environment.
TEST(OutboxCrashChild, Run)
{
    const QString role = qEnvironmentVariable(roleVariable);
    if (role.isEmpty())
        GTEST_SKIP() << "runs only as the child process of the crash tests";
    const QString path = qEnvironmentVariable(databaseVariable);
    if (role == "claim-and-hold") {
        // Claims a batch, says so, and completes it once the parent writes a line.
        auto store = openObservedStore(path);
        const OutboxPartition partition{accountA, deviceA};
        run(store->enqueueBatch(pendingBatch("b1", {"m1", "m2"})));
        run(store->claimNextBatch(partition, 100, at(2000)));
        std::cout << "claimed" << std::endl;
        std::string line;
        std::getline(std::cin, line);
        const QString stored = failureOf(
            store->storeResults(partition, {appliedResult("m1", 2), appliedResult("m2", 2)}, at(2200)));
        run(store->close());
        _exit(stored == "ok" ? reachedTheEnd : 1);
    }
    if (role == "claim-then-exit") {
        auto store = openObservedStore(path);
        const OutboxPartition partition{accountA, deviceA};
        run(store->enqueueBatch(pendingBatch("b1", {"m1", "m2"})));
        run(store->enqueueBatch(pendingBatch("b2", {"m3"})));
        run(store->claimNextBatch(partition, 100, at(2000)));
        run(store->returnToPending(partition, {"m1", "m2"}, at(2001), at(2000)));
        run(store->claimNextBatch(partition, 100, at(2001)));
        _exit(reachedTheEnd); // no close, no destructors: the database thread dies with the process
    }
    const OutboxMigrationStep step = role == "exit-after-table"   ? OutboxMigrationStep::tableCreated
                                     : role == "exit-after-index" ? OutboxMigrationStep::indexCreated
                                                                  : OutboxMigrationStep::versionSet;
    auto store = openObservedStore(path, [step](OutboxMigrationStep reached) {
        if (reached == step)
            _exit(diedInTheMigration);
    });
    failureOf(store->listForAccount(accountA));
    _exit(1);
}

int runChild(const QString &role, const QString &path)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(roleVariable), role);
    environment.insert(QString::fromLatin1(databaseVariable), path);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=OutboxCrashChild.Run")});
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit)
        return -1;
    return child.exitCode();
}

TEST(OutboxCrash, ClaimedRecordsAreFoundSendingAfterADeathAndRecovered)
{
    TemporaryDatabase database;
    ASSERT_EQ(runChild("claim-then-exit", database.path()), reachedTheEnd);

    auto store = openObservedStore(database.path());
    const OutboxPartition partition{accountA, deviceA};
    EXPECT_EQ(describeRecords(run(store->listForAccount(accountA))),
              "m1#1 SENDING a2 due2001, m2#2 SENDING a2 due2001, m3#3 PENDING a0");
    EXPECT_EQ(run(store->recoverSending(partition, at(3000))), 2);
    EXPECT_EQ(describeRecords(run(store->listForAccount(accountA))),
              "m1#1 PENDING a2 due3000, m2#2 PENDING a2 due3000, m3#3 PENDING a0");
    EXPECT_EQ(describeBatch(run(store->claimNextBatch(partition, 100, at(3000)))),
              "b1: m1#1 SENDING a3 due3000, m2#2 SENDING a3 due3000");
    run(store->close());
}

TEST(OutboxTwoProcesses, ASecondProcessCannotTakeTheBatchTheFirstHasInFlight)
{
    TemporaryDatabase database;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(roleVariable), QStringLiteral("claim-and-hold"));
    environment.insert(QString::fromLatin1(databaseVariable), database.path());
    QProcess first;
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=OutboxCrashChild.Run")});
    QByteArray said;
    const QDeadlineTimer deadline(std::chrono::seconds(60));
    // A loaded machine can take seconds to start the child: wait for its word until the deadline.
    while (!said.contains("claimed\n") && !deadline.hasExpired() && first.state() != QProcess::NotRunning) {
        first.waitForReadyRead(1000);
        said += first.readAllStandardOutput();
    }
    ASSERT_TRUE(said.contains("claimed\n")) << said.constData();

    // A second copy of the program opening the same file, however it was started: every operation
    // fails, the recovery of the other copy's SENDING rows first of all.
    auto second = openObservedStore(database.path());
    const OutboxPartition partition{accountA, deviceA};
    EXPECT_EQ(failureOf(second->recoverSending(partition, at(2100))), "SqliteError(database is locked)");
    EXPECT_EQ(failureOf(second->claimNextBatch(partition, 100, at(2100))), "SqliteError(database is locked)");
    run(second->close());

    // The first copy completes its batch undisturbed.
    first.write("go\n");
    first.closeWriteChannel();
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), reachedTheEnd);
    auto after = openObservedStore(database.path());
    EXPECT_EQ(describeRecords(run(after->listForAccount(accountA))),
              "m1#1 ACKNOWLEDGED a1 v2 res, m2#2 ACKNOWLEDGED a1 v2 res");
    run(after->close());
}

class OutboxMigrationCrash : public ::testing::TestWithParam<const char *>
{
};

TEST_P(OutboxMigrationCrash, ADeathDuringTheFirstOpenLeavesAFileThatOpens)
{
    TemporaryDatabase database;
    ASSERT_EQ(runChild(QString::fromLatin1(GetParam()), database.path()), diedInTheMigration);
    {
        // Nothing of the migration was committed.
        RawDatabase raw(database.path());
        EXPECT_EQ(raw.integer("PRAGMA user_version"), 0);
        EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_master WHERE name LIKE 'native_outbox%'"), 0);
    }
    auto store = openObservedStore(database.path());
    EXPECT_EQ(failureOf(store->enqueueBatch(pendingBatch("b1", {"m1"}))), "ok");
    EXPECT_EQ(describeRecords(run(store->listForAccount(accountA))), "m1#1 PENDING a0");
    run(store->close());
    EXPECT_EQ(RawDatabase(database.path()).integer("PRAGMA user_version"), 1);
}

INSTANTIATE_TEST_SUITE_P(Steps, OutboxMigrationCrash,
                         ::testing::Values("exit-after-table", "exit-after-index", "exit-after-version"),
                         [](const auto &info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
} // namespace ovrel::test
