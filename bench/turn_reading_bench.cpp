// Reading a long conversation's turn list: the answer of 5,000 turns of about 4,000 characters of
// mixed Markdown (about 25 MB) made into turns on a pool thread, as the client does once the last
// byte arrived; the reported time runs from handing the bytes over to holding the turns.
// BM_TurnListRead reads the whole answer straight into turns; BM_TurnListReadThroughTree parses it
// into one tree first and builds the turns from it, for comparison. BM_TurnListReadAsReceived reads
// as the client does, on the pool while the answer arrives in pieces of 64 KB, and reports what is
// left once the last piece came (read_all_ms: all of it, for a download no slower than reading).
// The first read of a process is the one a user waits for on the first open: it finds the pool
// thread's heap empty and pays for every fresh page. Run one benchmark per process with
// --benchmark_repetitions=N: the first repetition is that read, the others read into a heap that
// has been used. Run with the release preset, pinned to one core.

#include "features/chat_client/chat_readers.h"
#include "features/chat_client/turn_list_reading.h"
#include "long_conversation_answer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <QThreadPool>
#include <benchmark/benchmark.h>

namespace {

using namespace ovrel;

constexpr int longTurns = 5000;

const QByteArray &sharedAnswer()
{
    static const QByteArray answer = bench::longAnswer(longTurns);
    return answer;
}

template <typename Read> void readOnThePool(benchmark::State &state, Read read)
{
    const QByteArray &answer = sharedAnswer();
    qsizetype turns = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QList<ChatTurn> readTurns;
        QThreadPool::globalInstance()->start([&] { readTurns = read(QByteArrayView(answer)); });
        QThreadPool::globalInstance()->waitForDone();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        turns = readTurns.size();
        if (turns != longTurns)
            state.SkipWithError("the turns were not read");
    }
    state.counters["answer_mb"] = double(answer.size()) / (1024.0 * 1024.0);
    state.counters["turns"] = double(turns);
}

void BM_TurnListRead(benchmark::State &state)
{
    readOnThePool(state, [](QByteArrayView body) { return readTurnItems(body); });
}
BENCHMARK(BM_TurnListRead)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_TurnListReadThroughTree(benchmark::State &state)
{
    readOnThePool(state, [](QByteArrayView body) { return parseTurnItems(decodeObject(body)); });
}
BENCHMARK(BM_TurnListReadThroughTree)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_TurnListReadAsReceived(benchmark::State &state)
{
    const QByteArray &answer = sharedAnswer();
    constexpr qsizetype piece = 64 * 1024;
    qsizetype turns = 0;
    double allMs = 0;
    for (auto _ : state) {
        QElapsedTimer all;
        all.start();
        TurnListReading reading;
        qsizetype at = 0;
        for (; at + piece < answer.size(); at += piece)
            reading.add(answer.sliced(at, piece));
        // The download took at least as long as reading what came so far.
        QThreadPool::globalInstance()->waitForDone();
        QElapsedTimer clock;
        clock.start();
        reading.add(answer.sliced(at));
        QFuture<QList<ChatTurn>> read = reading.end();
        read.waitForFinished();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        allMs = double(all.nsecsElapsed()) / 1e6;
        turns = read.result().size();
        if (turns != longTurns)
            state.SkipWithError("the turns were not read");
    }
    state.counters["read_all_ms"] = allMs;
    state.counters["turns"] = double(turns);
}
BENCHMARK(BM_TurnListReadAsReceived)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QCoreApplication app(argc, argv);
    // The answer is made before the clock starts.
    sharedAnswer();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
