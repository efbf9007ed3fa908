// Event-stream framing with the JSON parse and checks of each event, on a recorded stream of
// 10,000 "text.delta" events with Chinese text, fed in fixed-size chunks.
//
//   sse_bench --write-stream=FILE   writes the recorded stream for the node comparison, prints
//                                   "CHUNK_SIZE RUN_ID EVENTS" and exits
//   sse_bench --wall-seconds=S      the framing as sse_node_bench.mjs times it: 20 passes to warm
//                                   up, then whole passes for about S seconds of wall time; prints
//                                   "native MB/s: <figure>"
//   sse_bench [benchmark flags]     runs the benchmarks (wall time too)
//
// scripts/bench alternates the last two modes with the node side, pinned to one core, and compares
// the medians.

#include "features/chat_client/generation_event_framing.h"

#include <QByteArray>
#include <QFile>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kEvents = 10000;
constexpr qsizetype kChunkSize = 16 * 1024;
const char *const kRunId = "run-01HZX3T6Q9-bench";

// Deterministic: the same bytes on every run and every machine.
QByteArray recordedStream()
{
    static const char *const phrases[] = {
        "你好", "今天", "天气", "很好", "我们", "一起", "去",   "公园", "散步", "吧",
        "，",   "。",   "她说", "“",    "”",    "星光", "落在", "湖面", "上",   "像",
        "碎银", "一样", "闪烁", "风",   "轻轻", "吹过", "柳枝", "！",   "？",   "故事",
        "继续", "展开", "记得", "那年", "夏天", "的",   "约定", "吗",   "…",    "\\n",
    };
    constexpr std::uint32_t phraseCount = sizeof(phrases) / sizeof(phrases[0]);
    std::uint32_t state = 20261215u;
    const auto random = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };

    QByteArray body;
    body.reserve(kEvents * 200);
    body += ": stream opened\n\n";
    for (int seq = 1; seq <= kEvents; ++seq) {
        QByteArray delta;
        const std::uint32_t words = 4 + random() % 14;
        for (std::uint32_t i = 0; i < words; ++i)
            delta += phrases[random() % phraseCount];
        const QByteArray n = QByteArray::number(seq);
        body += "event: text.delta\nid: " + n + "\ndata: {\"event\":\"text.delta\",\"seq\":" + n +
                ",\"run_id\":\"" + kRunId + "\",\"bubble_index\":" + QByteArray::number(seq / 400) +
                ",\"delta\":\"" + delta + "\"}\n\n";
    }
    return body;
}

const QByteArray &stream()
{
    static const QByteArray body = recordedStream();
    return body;
}

// One pass over the whole stream: the number of events read.
int framePass(const QByteArray &body, const QString &runId)
{
    ovrel::RunEventFramer framer(runId);
    int events = 0;
    for (qsizetype at = 0; at < body.size(); at += kChunkSize) {
        framer.feed(QByteArrayView(body).sliced(at, std::min(kChunkSize, body.size() - at)));
        while (auto event = framer.next()) {
            benchmark::DoNotOptimize(event->data);
            ++events;
        }
    }
    framer.finish();
    while (auto event = framer.next())
        ++events;
    return events;
}

void BM_GenerationEventFraming(benchmark::State &state)
{
    const QByteArray &body = stream();
    const QString runId = QString::fromLatin1(kRunId);
    for (auto _ : state) {
        if (framePass(body, runId) != kEvents) {
            state.SkipWithError("wrong number of events");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * body.size());
    state.counters["events"] = kEvents;
}
BENCHMARK(BM_GenerationEventFraming)->UseRealTime()->Unit(benchmark::kMillisecond);

// The node side's own procedure on the same clock.
int timeWallClock(double seconds)
{
    const QByteArray &body = stream();
    const QString runId = QString::fromLatin1(kRunId);
    for (int i = 0; i < 20; ++i)
        if (framePass(body, runId) != kEvents) {
            std::fprintf(stderr, "wrong number of events\n");
            return 1;
        }
    const auto start = std::chrono::steady_clock::now();
    std::chrono::duration<double> elapsed{};
    long passes = 0;
    do {
        framePass(body, runId);
        ++passes;
        elapsed = std::chrono::steady_clock::now() - start;
    } while (elapsed.count() < seconds);
    std::printf("native MB/s: %.1f (%ld passes)\n",
                double(body.size()) * double(passes) / elapsed.count() / 1e6, passes);
    return 0;
}

// The line handling alone (data left to the JSON parse, as the framer does), to see what the
// parse and the checks cost on top.
void BM_SseLineHandling(benchmark::State &state)
{
    const QByteArray &body = stream();
    for (auto _ : state) {
        ovrel::SseFrameReader reader(ovrel::SseDataCheck::byJsonParser);
        int frames = 0;
        for (qsizetype at = 0; at < body.size(); at += kChunkSize) {
            reader.feed(QByteArrayView(body).sliced(at, std::min(kChunkSize, body.size() - at)));
            while (auto frame = reader.next()) {
                benchmark::DoNotOptimize(frame->data);
                ++frames;
            }
        }
        reader.finish();
        while (reader.next())
            ++frames;
        if (frames != kEvents) {
            state.SkipWithError("wrong number of frames");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_SseLineHandling)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    const char *const flag = "--write-stream=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
            QFile file(QString::fromLocal8Bit(argv[i] + std::strlen(flag)));
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                file.write(stream()) != stream().size()) {
                std::fprintf(stderr, "cannot write %s\n", argv[i] + std::strlen(flag));
                return 1;
            }
            // What the node comparison needs to read the same bytes the same way.
            std::printf("%lld %s %d\n", static_cast<long long>(kChunkSize), kRunId, kEvents);
            return 0;
        }
        const char *const wall = "--wall-seconds=";
        if (std::strncmp(argv[i], wall, std::strlen(wall)) == 0)
            return timeWallClock(std::atof(argv[i] + std::strlen(wall)));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
