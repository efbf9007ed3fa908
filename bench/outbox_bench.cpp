// Throughput of the outbox: canonical JSON, and the SQLite store's enqueue-claim-complete cycle
// with durable commits beside raw durable commits in the store's settings. Target: the cycle at
// least 80% of a third of the raw commit rate, both logs settled, alternated in one run
// (BM_CycleAgainstRawCommits). The databases live in a temporary folder (TMPDIR): put that on the
// disk whose speed matters, not on a RAM disk.

#include "features/sync/canonical_json.h"
#include "features/sync/outbox_database.h"
#include "features/sync/outbox_models.h"
#include "features/sync/sqlite_outbox_store.h"
#include "platform/sqlite_handle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <boost/json.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace ovrel;

// Runs one task to its end on this thread's event loop, sleeping while the database works.
template <typename T> T finish(QCoro::Task<T> task)
{
    bool done = false;
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    auto drive = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                value = true;
            } else {
                value.emplace(co_await std::move(task));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    };
    QCoro::Task<void> driver = drive();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*value);
}

// A persona content patch as the mutation writer sends it, Chinese text included.
boost::json::object personaPatch(int seed)
{
    const std::string lines = "她说话温柔，喜欢在雨天读诗。Likes quiet mornings, \"old\" films and tea.\n";
    std::string description;
    for (int i = 0; i < 6; ++i)
        description += lines;
    boost::json::object content{{"name", "林" + std::to_string(seed)},
                                {"description", description},
                                {"personality", "calm, curious, a little stubborn"},
                                {"speaking_style", "short sentences; asks questions back"},
                                {"relationship", "an old friend from university"},
                                {"worldview", nullptr},
                                {"boundaries", "no medical advice"},
                                {"initial_scene", "雨夜，咖啡馆的角落。"},
                                {"visual_appearance", nullptr}};
    return boost::json::object{{"content", content}};
}

// A larger resource: a conversation-like document with numbers, nesting and long keys.
boost::json::value largeDocument()
{
    boost::json::array turns;
    for (int i = 0; i < 200; ++i) {
        turns.push_back(
            boost::json::object{{"turn_id", "c6a1f0e2-4b7d-4c1e-9f3a-" + std::to_string(100000 + i)},
                                {"role", i % 2 ? "assistant" : "user"},
                                {"sequence", i},
                                {"score", 0.1 * i + 0.05},
                                {"text", "第" + std::to_string(i) + "轮：好的，我们明天见。See you at 9/10."},
                                {"flags", boost::json::array{true, false, nullptr}},
                                {"usage", {{"prompt_tokens", 1200 + i}, {"completion_tokens", 80 + i}}}});
    }
    return boost::json::object{{"turns", turns}, {"version", 7}, {"title", "周末计划"}};
}

void BM_CanonicalJsonPatch(benchmark::State &state)
{
    const boost::json::value value = SyncMutation({.mutationId = "6f1c8f1e-3c2d-4d8e-9b7a-1f2e3d4c5b6a",
                                                   .resourceType = "PERSONA",
                                                   .resourceId = "0b9f3c1d-2e4f-4a6b-8c7d-9e0f1a2b3c4d",
                                                   .operation = "UPDATE",
                                                   .baseVersion = 12,
                                                   .patch = personaPatch(1)})
                                         .toJson();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const QByteArray text = canonicalJsonUtf8(value);
        bytes += static_cast<std::size_t>(text.size());
        benchmark::DoNotOptimize(text.constData());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CanonicalJsonPatch);

void BM_CanonicalJsonLargeDocument(benchmark::State &state)
{
    const boost::json::value value = largeDocument();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const QByteArray text = canonicalJsonUtf8(value);
        bytes += static_cast<std::size_t>(text.size());
        benchmark::DoNotOptimize(text.constData());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CanonicalJsonLargeDocument);

// What every claim does per pending row: read the stored text, write it again, compare, hash.
void BM_CanonicalPayloadVerify(benchmark::State &state)
{
    const OutboxRecord record = OutboxRecord::pending({.accountId = "account",
                                                       .deviceId = "device",
                                                       .batchCorrelationId = "batch",
                                                       .mutation = SyncMutation({.mutationId = "m1",
                                                                                 .resourceType = "PERSONA",
                                                                                 .resourceId = "p1",
                                                                                 .operation = "UPDATE",
                                                                                 .baseVersion = 3,
                                                                                 .patch = personaPatch(2)}),
                                                       .createdAt = QDateTime::currentDateTimeUtc()});
    const OutboxRecord::StoredFields fields{.localSequence = 1,
                                            .accountId = record.accountId(),
                                            .deviceId = record.deviceId(),
                                            .mutationId = record.mutationId(),
                                            .resourceType = record.resourceType(),
                                            .resourceId = record.resourceId(),
                                            .operation = record.operation(),
                                            .baseVersion = record.baseVersion(),
                                            .canonicalPayload = record.canonicalPayload(),
                                            .requestFingerprint = record.requestFingerprint(),
                                            .fingerprintVersion = 1,
                                            .batchCorrelationId = record.batchCorrelationId(),
                                            .state = OutboxState::pending,
                                            .createdAt = record.createdAt(),
                                            .updatedAt = record.updatedAt()};
    const auto size = static_cast<std::size_t>(record.canonicalPayload().toUtf8().size());
    for (auto _ : state)
        benchmark::DoNotOptimize(OutboxRecord::restore(fields));
    state.SetBytesProcessed(static_cast<int64_t>(size * state.iterations()));
}
BENCHMARK(BM_CanonicalPayloadVerify);

// The size of a database's write-ahead log; 0 while it has none.
qint64 walBytes(const QString &path)
{
    return QFileInfo(path + QStringLiteral("-wal")).size();
}

// Commits until the write-ahead log no longer grows: it was checkpointed and is written from its
// start again, as it is for the rest of a store's life. While it grows, every sync also commits the
// file's new size, which costs more than the commit itself.
template <typename Commit> bool settleWal(const QString &path, Commit commit)
{
    qint64 size = walBytes(path);
    int steady = 0;
    for (int i = 0; i < 100000 && steady < 3; ++i) {
        if (!commit())
            return false;
        const qint64 now = walBytes(path);
        steady = now > 0 && now == size ? steady + 1 : 0;
        size = now;
    }
    return steady >= 3;
}

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

// The store's enqueue-claim-complete cycle in a temporary folder: enqueue a batch, claim it, store
// an APPLIED result for each record, three durable transactions whatever the batch size.
class StoreCycle
{
public:
    explicit StoreCycle(int batchSize) : m_batchSize(batchSize), m_store(options(m_folder))
    {
        finish(m_store.listForAccount("account")); // opened and migrated
    }
    ~StoreCycle() { finish(m_store.close()); }

    QString path() const { return QDir(m_folder.path()).filePath("outbox_bench.sqlite"); }

    // The bytes of one stored row of this cycle, about: its texts, fingerprint and numbers.
    qsizetype rowBytes() const
    {
        const OutboxRecord record = pendingRecord("m-0", "batch-0");
        qsizetype bytes = 32 + 8 * 8;
        for (const QString &text : {record.accountId(), record.deviceId(), record.mutationId(),
                                    record.resourceType(), record.resourceId(), record.operation(),
                                    record.canonicalPayload(), record.batchCorrelationId()})
            bytes += text.toUtf8().size();
        return bytes + static_cast<qsizetype>(sizeof("PENDING"));
    }

    // The next cycle's records and their results, built apart from the cycle: making them (the
    // canonical text and fingerprint of each mutation) is the mutation writer's work, not the store's.
    void prepare()
    {
        m_records.clear();
        m_results.clear();
        const QString batch = "batch-" + QString::number(m_serial);
        for (int i = 0; i < m_batchSize; ++i) {
            const QString id = "m-" + QString::number(m_serial++);
            m_records.append(pendingRecord(id, batch));
            m_results.append(SyncMutationResult({.mutationId = id,
                                                 .status = SyncMutationResultStatus::applied,
                                                 .resourceId = "p-" + id,
                                                 .resultVersion = 2}));
        }
    }

    // The three commits of the prepared records (prepared here when none are); false when the
    // claim did not return the batch.
    bool run()
    {
        if (m_records.isEmpty())
            prepare();
        const QList<OutboxRecord> records = std::exchange(m_records, {});
        const Clock::time_point start = Clock::now();
        finish(m_store.enqueueBatch(records));
        const Clock::time_point enqueued = Clock::now();
        const auto claimed = finish(m_store.claimNextBatch(m_partition, 100, m_now));
        const Clock::time_point claimedAt = Clock::now();
        if (!claimed || claimed->records().size() != m_batchSize)
            return false;
        finish(m_store.storeResults(m_partition, m_results, m_now));
        steps[0] += enqueued - start;
        steps[1] += claimedAt - enqueued;
        steps[2] += Clock::now() - claimedAt;
        return true;
    }

    // Wall time of each operation: enqueue, claim, store results.
    Clock::duration steps[3]{};

    qsizetype listNobody() { return finish(m_store.listForAccount("nobody")).size(); }

    // The coordinator deletes acknowledged records after every pull; without that the look-ups by
    // mutation id would scan an ever longer partition. Not part of the timed cycle.
    void acknowledge()
    {
        QStringList acknowledged;
        for (const auto &result : std::as_const(m_results))
            acknowledged.append(result.mutationId());
        finish(m_store.deleteAcknowledged(m_partition, acknowledged));
    }

    bool settle()
    {
        const bool settled = settleWal(path(), [this] {
            const bool done = run();
            acknowledge();
            return done;
        });
        for (auto &step : steps)
            step = {};
        return settled;
    }

private:
    OutboxRecord pendingRecord(const QString &id, const QString &batch) const
    {
        return OutboxRecord::pending({.accountId = m_partition.accountId,
                                      .deviceId = m_partition.deviceId,
                                      .batchCorrelationId = batch,
                                      .mutation = SyncMutation({.mutationId = id,
                                                                .resourceType = "PERSONA",
                                                                .resourceId = "p-" + id,
                                                                .operation = "UPDATE",
                                                                .baseVersion = 1,
                                                                .patch = m_patch}),
                                      .createdAt = m_now});
    }

    static OutboxDatabaseOptions options(const QTemporaryDir &folder)
    {
        OutboxDatabaseOptions options;
        options.path = QDir(folder.path()).filePath("outbox_bench.sqlite");
        return options;
    }

    int m_batchSize;
    QTemporaryDir m_folder;
    SqliteOutboxStore m_store;
    const OutboxPartition m_partition{"account", "device"};
    const boost::json::object m_patch = personaPatch(3);
    const QDateTime m_now = QDateTime::currentDateTimeUtc();
    qint64 m_serial = 0;
    QList<OutboxRecord> m_records;
    QList<SyncMutationResult> m_results;
};

// Plain SQLite on the same disk: per durable transaction, one row of the store's row size written
// to each of `tables` small tables, so a commit writes that many pages. With the WAL, the database
// is prepared as the store prepares its own (its settings, page size and tables). The tables stay
// as small as the store's, whose acknowledged rows are deleted: each write replaces one of two rows.
class RawCommits
{
public:
    RawCommits(bool wal, qsizetype rowBytes, int tables = 1)
        : m_path(QDir(m_folder.path()).filePath("raw.sqlite")), m_db(m_path), m_row(rowBytes, 'r')
    {
        if (wal) {
            OutboxDatabase::prepare(m_db, {});
        } else {
            m_db.queryText("PRAGMA journal_mode=DELETE");
            m_db.exec("PRAGMA synchronous=FULL");
        }
        for (int i = 0; i < tables; ++i) {
            const QByteArray table = "t" + QByteArray::number(i);
            m_db.exec(("CREATE TABLE " + table + " (x INTEGER PRIMARY KEY, row BLOB NOT NULL)").constData());
            m_inserts.push_back(
                ("INSERT OR REPLACE INTO " + table + " (x, row) VALUES (?1, ?2)").toStdString());
        }
    }

    const QString &path() const { return m_path; }

    // The rows in the store's own transaction, begun and committed by the same statements.
    bool run() { return run(static_cast<int>(m_inserts.size())); }
    // A row in each of the first `tables` tables only.
    bool run(int tables)
    {
        m_tables = tables;
        OutboxDatabase::inTransaction<void>(m_db, m_insert);
        return true;
    }

    bool settle()
    {
        return settleWal(m_path, [this] { return run(); });
    }

private:
    QTemporaryDir m_folder;
    QString m_path;
    SqliteConnection m_db;
    QByteArray m_row;
    std::vector<std::string> m_inserts;
    int m_tables = 0;
    qint64 m_serial = 0;
    const std::function<void(SqliteConnection &)> m_insert = [this](SqliteConnection &db) {
        ++m_serial;
        for (int i = 0; i < m_tables; ++i) {
            auto insert = db.statement(m_inserts[static_cast<std::size_t>(i)].c_str());
            insert->bindInt64(1, m_serial % 2);
            insert->bindBlob(2, m_row);
            insert->step();
        }
    };
};

// The store's cycle, timed once its log has settled. Deleting the acknowledged records is not timed.
void BM_SqliteOutboxCycle(benchmark::State &state)
{
    const int batchSize = static_cast<int>(state.range(0));
    StoreCycle cycle(batchSize);
    if (!cycle.settle()) {
        state.SkipWithError("the write-ahead log did not settle");
        return;
    }
    cycle.prepare();
    for (auto _ : state) {
        if (!cycle.run()) {
            state.SkipWithError("claim did not return the batch");
            break;
        }
        state.PauseTiming();
        cycle.acknowledge();
        cycle.prepare();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * batchSize);
    state.counters["commits/s"] =
        benchmark::Counter(3.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["wal_kb"] = static_cast<double>(walBytes(cycle.path())) / 1024.0;
}
BENCHMARK(BM_SqliteOutboxCycle)->Arg(1)->Arg(50)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The yardstick of the store's cycle: raw durable commits in the store's settings, timed once the
// log has settled as the store's has (WAL); the rollback journal for comparison.
void BM_RawDurableCommit(benchmark::State &state)
{
    const bool wal = state.range(0) == 1;
    RawCommits raw(wal, StoreCycle(1).rowBytes());
    if (wal && !raw.settle()) {
        state.SkipWithError("the write-ahead log did not settle");
        return;
    }
    for (auto _ : state)
        raw.run();
    state.SetItemsProcessed(state.iterations());
    if (wal)
        state.counters["wal_kb"] = static_cast<double>(walBytes(raw.path())) / 1024.0;
    state.SetLabel(wal ? "WAL as the store's, settled, synchronous FULL"
                       : "rollback journal, synchronous FULL");
}
BENCHMARK(BM_RawDurableCommit)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The cycle of one record against three raw commits (`commitThree`), alternated on the same disk at
// the same time, both logs settled and written by the same transaction statements: a shared disk's
// speed changes within seconds, so two runs one after the other compare two disks. "share_of_raw"
// is the cycle rate over a third of the raw commit rate.
template <typename CommitThree>
void alternate(benchmark::State &state, StoreCycle &cycle, RawCommits &raw, CommitThree commitThree)
{
    if (!cycle.settle() || !raw.settle()) {
        state.SkipWithError("the write-ahead log did not settle");
        return;
    }
    cycle.prepare();
    Clock::duration cycles{};
    Clock::duration commits{};
    // Each pair's own share too: its median shrugs off the seconds in which another program's
    // writes slowed one side of a pair only.
    std::vector<double> pairShares;
    bool rawFirst = false;
    for (auto _ : state) {
        // Each side goes first every other time, so neither always meets the disk just after the
        // other's syncs.
        Clock::duration pairCommits{};
        const auto timedCommits = [&] {
            const Clock::time_point start = Clock::now();
            commitThree();
            pairCommits = Clock::now() - start;
            commits += pairCommits;
        };
        if (rawFirst)
            timedCommits();
        const Clock::time_point start = Clock::now();
        if (!cycle.run()) {
            state.SkipWithError("claim did not return the batch");
            break;
        }
        const Clock::duration pairCycle = Clock::now() - start;
        cycles += pairCycle;
        if (!rawFirst)
            timedCommits();
        pairShares.push_back(std::chrono::duration<double>(pairCommits) / pairCycle);
        rawFirst = !rawFirst;
        state.PauseTiming();
        cycle.acknowledge();
        cycle.prepare();
        state.ResumeTiming();
    }
    const double cycleSeconds = std::chrono::duration<double>(cycles).count();
    const double commitSeconds = std::chrono::duration<double>(commits).count();
    const auto n = static_cast<double>(state.iterations());
    state.counters["cycles/s"] = n / cycleSeconds;
    state.counters["raw_commits/s"] = 3 * n / commitSeconds;
    state.counters["share_of_raw"] = commitSeconds / cycleSeconds;
    if (!pairShares.empty()) {
        const auto middle = pairShares.begin() + static_cast<std::ptrdiff_t>(pairShares.size() / 2);
        std::nth_element(pairShares.begin(), middle, pairShares.end());
        state.counters["share_of_raw_median"] = *middle;
    }
    state.counters["raw_commit_us"] = 1e6 * commitSeconds / (3 * n);
    state.counters["enqueue_us"] = microseconds(cycle.steps[0]) / n;
    state.counters["claim_us"] = microseconds(cycle.steps[1]) / n;
    state.counters["store_us"] = microseconds(cycle.steps[2]) / n;
    state.counters["store_wal_kb"] = static_cast<double>(walBytes(cycle.path())) / 1024.0;
    state.counters["raw_wal_kb"] = static_cast<double>(walBytes(raw.path())) / 1024.0;
}

// Against three raw commits of one page each.
void BM_CycleAgainstRawCommits(benchmark::State &state)
{
    StoreCycle cycle(1);
    RawCommits raw(true, cycle.rowBytes());
    alternate(state, cycle, raw, [&] {
        for (int i = 0; i < 3; ++i)
            raw.run();
    });
}
BENCHMARK(BM_CycleAgainstRawCommits)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Against raw commits of the pages the store's three write (3, 2 and 2: its row, its index entry
// and, on insert, the table's sequence): what is left is the store's own cost.
void BM_CycleAgainstRawCommitsOfItsPages(benchmark::State &state)
{
    StoreCycle cycle(1);
    RawCommits raw(true, cycle.rowBytes(), 3);
    alternate(state, cycle, raw, [&] {
        raw.run(3);
        raw.run(2);
        raw.run(2);
    });
}
BENCHMARK(BM_CycleAgainstRawCommitsOfItsPages)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// What each further page costs a settled durable commit: the store's enqueue writes three (row,
// index, sequence), its claim and its results two each (row, index).
void BM_RawCommitPages(benchmark::State &state)
{
    RawCommits raw(true, StoreCycle(1).rowBytes(), static_cast<int>(state.range(0)));
    if (!raw.settle()) {
        state.SkipWithError("the write-ahead log did not settle");
        return;
    }
    for (auto _ : state)
        raw.run();
    state.counters["wal_kb"] = static_cast<double>(walBytes(raw.path())) / 1024.0;
}
BENCHMARK(BM_RawCommitPages)->DenseRange(1, 3)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A store operation that writes nothing (listing an account without rows), from the call to the
// caller resumed: the hop every operation makes to the database thread and back.
void BM_StoreRoundTrip(benchmark::State &state)
{
    StoreCycle cycle(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(cycle.listNobody());
}
BENCHMARK(BM_StoreRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QCoreApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
