// Throughput of the outbox: canonical JSON, and the SQLite store's enqueue-claim-complete cycle
// with durable commits. The database lives in a temporary folder (TMPDIR): put that on the disk
// whose speed matters, not on a RAM disk.

#include "features/sync/canonical_json.h"
#include "features/sync/outbox_models.h"
#include "features/sync/sqlite_outbox_store.h"
#include "platform/sqlite_handle.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <boost/json.hpp>
#include <exception>
#include <optional>
#include <string>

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

// One cycle: enqueue a batch, claim it, store an APPLIED result for each record. Three
// durable transactions, whatever the batch size. Deleting the acknowledged records is not timed.
void BM_SqliteOutboxCycle(benchmark::State &state)
{
    const int batchSize = static_cast<int>(state.range(0));
    QTemporaryDir folder;
    OutboxDatabaseOptions options;
    options.path = QDir(folder.path()).filePath("outbox_bench.sqlite");
    SqliteOutboxStore store(options);
    const OutboxPartition partition{"account", "device"};
    const boost::json::object patch = personaPatch(3);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    finish(store.listForAccount("account")); // opened and migrated before timing
    qint64 serial = 0;
    for (auto _ : state) {
        QList<OutboxRecord> records;
        QList<SyncMutationResult> results;
        const QString batch = "batch-" + QString::number(serial);
        for (int i = 0; i < batchSize; ++i) {
            const QString id = "m-" + QString::number(serial++);
            records.append(OutboxRecord::pending({.accountId = partition.accountId,
                                                  .deviceId = partition.deviceId,
                                                  .batchCorrelationId = batch,
                                                  .mutation = SyncMutation({.mutationId = id,
                                                                            .resourceType = "PERSONA",
                                                                            .resourceId = "p-" + id,
                                                                            .operation = "UPDATE",
                                                                            .baseVersion = 1,
                                                                            .patch = patch}),
                                                  .createdAt = now}));
            results.append(SyncMutationResult({.mutationId = id,
                                               .status = SyncMutationResultStatus::applied,
                                               .resourceId = "p-" + id,
                                               .resultVersion = 2}));
        }
        finish(store.enqueueBatch(records));
        const auto claimed = finish(store.claimNextBatch(partition, 100, now));
        if (!claimed || claimed->records().size() != batchSize) {
            state.SkipWithError("claim did not return the batch");
            break;
        }
        finish(store.storeResults(partition, results, now));
        // The coordinator deletes acknowledged records after every pull; without that the
        // look-ups by mutation id would scan an ever longer partition.
        state.PauseTiming();
        QStringList acknowledged;
        for (const auto &result : std::as_const(results))
            acknowledged.append(result.mutationId());
        finish(store.deleteAcknowledged(partition, acknowledged));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * batchSize);
    state.counters["commits/s"] =
        benchmark::Counter(3.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    finish(store.close());
}
BENCHMARK(BM_SqliteOutboxCycle)->Arg(1)->Arg(50)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Plain SQLite on this disk: one small insert per durable transaction, in the two durable
// journal modes. The store's cycle is three such transactions.
void BM_RawDurableCommit(benchmark::State &state)
{
    const bool wal = state.range(0) == 1;
    QTemporaryDir folder;
    SqliteConnection db(QDir(folder.path()).filePath("raw.sqlite"));
    db.queryText(wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    db.exec("PRAGMA synchronous=FULL");
    db.exec("CREATE TABLE t (x INTEGER)");
    qint64 i = 0;
    for (auto _ : state) {
        db.exec("BEGIN IMMEDIATE");
        auto insert = db.statement("INSERT INTO t (x) VALUES (?1)");
        insert->bindInt64(1, ++i);
        insert->step();
        db.exec("COMMIT TRANSACTION");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(wal ? "WAL, synchronous FULL" : "rollback journal, synchronous FULL");
}
BENCHMARK(BM_RawDurableCommit)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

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
