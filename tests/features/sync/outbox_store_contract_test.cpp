// One contract, two stores: every scenario is a table of operations with the outcome each must
// have, run against the in-memory store and the SQLite store alike.

#include "features/sync/memory_outbox_store.h"
#include "features/sync/sqlite_outbox_store.h"
#include "outbox_fixture.h"

#include <gtest/gtest.h>
#include <memory>

namespace ovrel::test {
namespace {

using Operation = std::function<QCoro::Task<QString>(OutboxStore &)>;

struct Step
{
    const char *what;
    Operation operation;
    QString expected;
};

QCoro::Task<QString> rendered(QCoro::Task<void> task)
{
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure ? describeFailure(failure) : QStringLiteral("ok");
}

template <typename T, typename Render> QCoro::Task<QString> renderedValue(QCoro::Task<T> task, Render render)
{
    std::exception_ptr failure;
    std::optional<T> value;
    try {
        value.emplace(co_await std::move(task));
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure ? describeFailure(failure) : render(*value);
}

OutboxPartition partition(const QString &account = accountA, const QString &device = deviceA)
{
    return {account, device};
}

Operation enqueue(QList<OutboxRecord> records)
{
    return [records](OutboxStore &store) { return rendered(store.enqueueBatch(records)); };
}

Operation enqueue(const QString &batch, const QStringList &ids, const QString &account = accountA,
                  const QString &device = deviceA)
{
    return enqueue(pendingBatch(batch, ids, account, device));
}

Operation claim(qint64 now, int limit = 100, OutboxPartition where = partition())
{
    return [=](OutboxStore &store) {
        return renderedValue(store.claimNextBatch(where, limit, at(now)), describeBatch);
    };
}

Operation store(QList<SyncMutationResult> results, qint64 now, OutboxPartition where = partition())
{
    return [=](OutboxStore &s) { return rendered(s.storeResults(where, results, at(now))); };
}

Operation giveBack(QStringList ids, qint64 due, qint64 now, OutboxPartition where = partition())
{
    return [=](OutboxStore &s) { return rendered(s.returnToPending(where, ids, at(due), at(now))); };
}

Operation recover(qint64 now, OutboxPartition where = partition())
{
    return [=](OutboxStore &s) {
        return renderedValue(s.recoverSending(where, at(now)), [](int n) { return QString::number(n); });
    };
}

Operation removeAcknowledged(QStringList ids, OutboxPartition where = partition())
{
    return [=](OutboxStore &s) { return rendered(s.deleteAcknowledged(where, ids)); };
}

Operation removeSettled(QStringList ids, OutboxState state, OutboxPartition where = partition())
{
    return [=](OutboxStore &s) { return rendered(s.deleteSettled(where, ids, state)); };
}

Operation list(const QString &account = accountA)
{
    return [=](OutboxStore &s) { return renderedValue(s.listForAccount(account), describeRecords); };
}

Operation clear(const QString &account = accountA)
{
    return [=](OutboxStore &s) { return rendered(s.clearAccount(account)); };
}

Operation closeStore()
{
    return [](OutboxStore &s) { return rendered(s.close()); };
}

QString invalidBatch(const char *message)
{
    return QStringLiteral("OutboxStoreException(OutboxStoreFailureKind.invalidBatch, ") +
           QLatin1String(message) + QLatin1Char(')');
}

const QString invalidTransition =
    QStringLiteral("OutboxStoreException(OutboxStoreFailureKind.invalidTransition)");
const QString duplicate = QStringLiteral("OutboxStoreException(OutboxStoreFailureKind.duplicate)");
const QString closed = QStringLiteral("OutboxStoreException(OutboxStoreFailureKind.closed)");
const char *identities = "Mutation identities must be non-empty and unique";

SyncMutationResult withResource(const QString &mutationId, const QString &resourceId)
{
    return SyncMutationResult(
        {.mutationId = mutationId, .status = SyncMutationResultStatus::replayed, .resourceId = resourceId});
}

struct MemoryKind
{
    static constexpr const char *name = "Memory";
    // The in-memory store looks up the records first, so it names the lookup's rule.
    static constexpr const char *badResults = "Mutation identities must be non-empty and unique";
    std::unique_ptr<OutboxStore> make() { return std::make_unique<MemoryOutboxStore>(); }
};

struct SqliteKind
{
    static constexpr const char *name = "Sqlite";
    static constexpr const char *badResults = "Mutation results must be non-empty and unique";
    TemporaryDatabase database;
    std::unique_ptr<OutboxStore> make()
    {
        OutboxDatabaseOptions options;
        options.path = database.path();
        return std::make_unique<SqliteOutboxStore>(options);
    }
};

template <typename Kind> class OutboxStoreContract : public ::testing::Test
{
protected:
    void SetUp() override { m_store = m_kind.make(); }
    void TearDown() override { run(m_store->close()); }

    void play(const std::vector<Step> &steps)
    {
        for (const auto &step : steps) {
            const QString outcome = run(step.operation(*m_store));
            EXPECT_EQ(outcome.toStdString(), step.expected.toStdString()) << step.what;
        }
    }

    Kind m_kind;
    std::unique_ptr<OutboxStore> m_store;
};

struct KindNames
{
    template <typename T> static std::string GetName(int) { return T::name; }
};

using StoreKinds = ::testing::Types<MemoryKind, SqliteKind>;
TYPED_TEST_SUITE(OutboxStoreContract, StoreKinds, KindNames);

TYPED_TEST(OutboxStoreContract, RecordsGoThroughTheirWholeLifecycle)
{
    this->play({
        {"enqueue two batches", enqueue("b1", {"m1", "m2"}), "ok"},
        {"", enqueue("b2", {"m3"}), "ok"},
        {"sequences follow the list order", list(), "m1#1 PENDING a0, m2#2 PENDING a0, m3#3 PENDING a0"},
        {"the head's batch is claimed", claim(1010), "b1: m1#1 SENDING a1, m2#2 SENDING a1"},
        {"then the next batch", claim(1010), "b2: m3#3 SENDING a1"},
        {"nothing is left to claim", claim(1010), "(nothing)"},
        {"results complete the records", store({appliedResult("m1", 2), conflictResult("m2")}, 1020), "ok"},
        {"", list(), "m1#1 ACKNOWLEDGED a1 v2 res, m2#2 CONFLICT a1 !VERSION_CONFLICT, m3#3 SENDING a1"},
        {"a conflict is not acknowledged", removeAcknowledged({"m2"}), invalidTransition},
        {"an acknowledged record is deleted", removeAcknowledged({"m1"}), "ok"},
        {"back to pending, due later", giveBack({"m3"}, 1100, 1030), "ok"},
        {"", list(), "m2#2 CONFLICT a1 !VERSION_CONFLICT, m3#3 PENDING a1 due1100"},
        {"not before it is due", claim(1099), "(nothing)"},
        {"claiming keeps the next attempt time", claim(1100), "b2: m3#3 SENDING a2 due1100"},
        {"recovery returns sending records", recover(1200), "1"},
        {"due at once, attempts kept", list(), "m2#2 CONFLICT a1 !VERSION_CONFLICT, m3#3 PENDING a2 due1200"},
        {"nothing more to recover", recover(1200), "0"},
        {"clearing the account", clear(), "ok"},
        {"", list(), "(none)"},
        {"sequences are never reused", enqueue("b3", {"m4"}), "ok"},
        {"", list(), "m4#4 PENDING a0"},
    });
}

TYPED_TEST(OutboxStoreContract, SettledRecordsAreDeletedOnlyInTheirState)
{
    this->play({
        {"", enqueue("b1", {"m1", "m2"}), "ok"},
        {"", claim(1010), "b1: m1#1 SENDING a1, m2#2 SENDING a1"},
        {"", store({appliedResult("m1", 2), conflictResult("m2")}, 1020), "ok"},
        {"a conflict named as rejected", removeSettled({"m2"}, OutboxState::rejected), invalidTransition},
        {"a pending or sending state is never deleted", removeSettled({"m2"}, OutboxState::sending),
         invalidTransition},
        {"on another device", removeSettled({"m2"}, OutboxState::conflict, partition(accountA, deviceB)),
         invalidTransition},
        {"", list(), "m1#1 ACKNOWLEDGED a1 v2 res, m2#2 CONFLICT a1 !VERSION_CONFLICT"},
        {"the conflict", removeSettled({"m2"}, OutboxState::conflict), "ok"},
        {"the acknowledged one", removeSettled({"m1"}, OutboxState::acknowledged), "ok"},
        {"", list(), "(none)"},
        {"no id", removeSettled({}, OutboxState::conflict), invalidBatch(identities)},
    });
}

TYPED_TEST(OutboxStoreContract, EnqueueRefusesWhatIsNotOneNewBatch)
{
    QList<OutboxRecord> tooMany = pendingBatch("b9", {"x0"});
    for (int i = 1; i <= 100; ++i)
        tooMany.append(pendingBatch("b9", {QStringLiteral("x%1").arg(i)}));
    QList<OutboxRecord> mixed = pendingBatch("b7", {"m5"}) + pendingBatch("b8", {"m6"});
    QList<OutboxRecord> repeated = pendingBatch("b7", {"m5", "m5"});
    QList<OutboxRecord> otherDevice =
        pendingBatch("b7", {"m5"}) + pendingBatch("b7", {"m6"}, accountA, deviceB);
    QList<OutboxRecord> alreadySent = {pendingBatch("b7", {"m5"}).front().markSending(at(1000))};
    QList<OutboxRecord> alreadyStored = {pendingBatch("b7", {"m5"}).front().withLocalSequence(7)};
    const char *notOneBatch = "New records must form one unique pending batch";

    this->play({
        {"empty", enqueue(QList<OutboxRecord>{}), invalidBatch("Batch size must be between 1 and 100")},
        {"101 records", enqueue(tooMany), invalidBatch("Batch size must be between 1 and 100")},
        {"two batch ids", enqueue(mixed), invalidBatch(notOneBatch)},
        {"a repeated mutation", enqueue(repeated), invalidBatch(notOneBatch)},
        {"two devices", enqueue(otherDevice), invalidBatch(notOneBatch)},
        {"a sent record", enqueue(alreadySent), invalidBatch(notOneBatch)},
        {"a stored record", enqueue(alreadyStored), invalidBatch(notOneBatch)},
        {"nothing was stored", list(), "(none)"},
        {"", enqueue("b1", {"m1"}), "ok"},
        {"the third record is a duplicate", enqueue("b2", {"m5", "m6", "m1"}), duplicate},
        {"none of the three stayed", list(), "m1#1 PENDING a0"},
        {"the same mutation id on another device is new", enqueue("b3", {"m1"}, accountA, deviceB), "ok"},
        {"", list(), "m1#1 PENDING a0, m1#2 PENDING a0 device-b"},
    });
}

TYPED_TEST(OutboxStoreContract, RefusedOperationsChangeNothing)
{
    const char *badResults = TypeParam::badResults;
    this->play({
        {"claim limit 0", claim(1000, 0), invalidBatch("Invalid claim limit")},
        {"claim limit 101", claim(1000, 101), invalidBatch("Invalid claim limit")},
        {"", enqueue("b1", {"m1", "m2", "m3"}), "ok"},
        {"a batch longer than the limit", claim(1000, 2),
         invalidBatch("Persisted batch exceeds the coordinator limit")},
        {"results for a pending record", store({appliedResult("m1", 2)}, 1000), invalidTransition},
        {"", claim(1000), "b1: m1#1 SENDING a1, m2#2 SENDING a1, m3#3 SENDING a1"},
        {"empty results", store({}, 1000), invalidBatch(badResults)},
        {"two results for one mutation", store({appliedResult("m1", 2), appliedResult("m1", 3)}, 1000),
         invalidBatch(badResults)},
        {"a result for an unknown mutation", store({appliedResult("m1", 2), appliedResult("m9", 2)}, 1000),
         invalidTransition},
        {"a result naming another resource",
         store({appliedResult("m1", 2), withResource("m2", "elsewhere")}, 1000),
         "SyncStateError(Mutation result identity does not match outbox record)"},
        {"results of another device", store({appliedResult("m1", 2)}, 1000, partition(accountA, deviceB)),
         invalidTransition},
        {"results of another account", store({appliedResult("m1", 2)}, 1000, partition(accountB, deviceA)),
         invalidTransition},
        {"no id to return", giveBack({}, 2000, 1000), invalidBatch(identities)},
        {"a repeated id to return", giveBack({"m1", "m1"}, 2000, 1000), invalidBatch(identities)},
        {"an unknown id to return", giveBack({"m1", "m9"}, 2000, 1000), invalidTransition},
        {"no id to delete", removeAcknowledged({}), invalidBatch(identities)},
        {"deleting a sending record", removeAcknowledged({"m1"}), invalidTransition},
        {"every record is as it was", list(), "m1#1 SENDING a1, m2#2 SENDING a1, m3#3 SENDING a1"},
        {"returning a pending record", giveBack({"m1"}, 2000, 1000), "ok"},
        {"", giveBack({"m1"}, 2000, 1000), invalidTransition},
    });
}

TYPED_TEST(OutboxStoreContract, TheHeadOfTheQueueDecidesWhatIsDue)
{
    this->play({
        {"", enqueue("b1", {"m1", "m2"}), "ok"},
        {"", enqueue("b2", {"m3"}), "ok"},
        {"", claim(1000), "b1: m1#1 SENDING a1, m2#2 SENDING a1"},
        {"the first batch waits for its retry", giveBack({"m1", "m2"}, 2000, 1001), "ok"},
        {"the later batch waits behind it", claim(1500), "(nothing)"},
        {"", claim(2000), "b1: m1#1 SENDING a2 due2000, m2#2 SENDING a2 due2000"},
        {"the records of one batch are given", giveBack({"m2"}, 3000, 2001), "ok"},
        {"different retry times", giveBack({"m1"}, 1000, 2001), "ok"},
        {"", claim(2000),
         "OutboxStoreException(OutboxStoreFailureKind.corruption, One persisted batch has inconsistent retry "
         "times)"},
        {"", list(), "m1#1 PENDING a2 due1000, m2#2 PENDING a2 due3000, m3#3 PENDING a0"},
    });
}

TYPED_TEST(OutboxStoreContract, AccountsAndDevicesAreSeparateQueues)
{
    this->play({
        {"", enqueue("b1", {"m1"}), "ok"},
        {"", enqueue("b2", {"m2"}, accountA, deviceB), "ok"},
        {"", enqueue("b3", {"m3"}, accountB, deviceA), "ok"},
        {"", claim(1000), "b1: m1#1 SENDING a1"},
        {"", claim(1000, 100, partition(accountA, deviceB)), "b2: m2#2 SENDING a1 device-b"},
        {"recovery of one device", recover(1100, partition(accountA, deviceB)), "1"},
        {"leaves the other alone", list(), "m1#1 SENDING a1, m2#2 PENDING a1 due1100 device-b"},
        {"the other account", list(accountB), "m3#3 PENDING a0"},
        {"no claim for an unknown device", claim(1000, 100, partition(accountA, QStringLiteral("device-c"))),
         "(nothing)"},
        {"clearing one account takes every device", clear(), "ok"},
        {"", list(), "(none)"},
        {"and nothing of another account", list(accountB), "m3#3 PENDING a0"},
        {"clearing an unknown account", clear(QStringLiteral("nobody")), "ok"},
    });
}

TYPED_TEST(OutboxStoreContract, AClosedStoreRefusesEverything)
{
    this->play({
        {"", enqueue("b1", {"m1"}), "ok"},
        {"", closeStore(), "ok"},
        {"a second close", closeStore(), "ok"},
        {"", enqueue("b2", {"m2"}), closed},
        {"", claim(1000), closed},
        {"", claim(1000, 0), closed},
        {"", store({appliedResult("m1", 2)}, 1000), closed},
        {"", giveBack({"m1"}, 2000, 1000), closed},
        {"", recover(1000), closed},
        {"", removeAcknowledged({"m1"}), closed},
        {"", list(), closed},
        {"", clear(), closed},
    });
}

} // namespace
} // namespace ovrel::test
