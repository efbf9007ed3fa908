// Picking a 25 MiB file that sits in the page cache, as the file picker does after the dialog:
// chunked read, the content test and the SHA-256 on a pool thread, while the UI thread keeps
// turning its event loop. Compared with a plain chunked read of the same file into memory.
// Counters: plain_ms and pick_ms (per file), ratio (pick / plain; the target is at most 1.2) and
// ui_stall_ms, the longest gap between two 1 ms ticks of the UI thread during the picks (the
// target is under 5 ms).

#include "features/chat/prepare_chat_attachment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr qint64 fileBytes = 26'214'400;
constexpr qint64 chunkBytes = 256 * 1024;

// A picture (its content test reads the signature) or text lines (the test reads every byte).
QString writeSample(const QTemporaryDir &dir, bool text)
{
    const QString path = dir.filePath(text ? QStringLiteral("notes.txt") : QStringLiteral("photo.png"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    QByteArray line("The path above the pass is steep after rain; take the stone steps.\n");
    QByteArray block;
    while (block.size() + line.size() <= chunkBytes)
        block.append(line);
    if (!text)
        block.replace(0, 8, QByteArray("\x89PNG\r\n\x1a\n", 8));
    qint64 written = 0;
    while (written < fileBytes) {
        const QByteArray piece = block.left(qMin<qint64>(block.size(), fileBytes - written));
        written += file.write(piece);
    }
    return path;
}

QByteArray plainRead(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes;
    bytes.reserve(file.size());
    QByteArray chunk(chunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(chunk.data(), chunkBytes);
        if (read <= 0)
            break;
        bytes.append(chunk.constData(), read);
    }
    return bytes;
}

// As the picker reads: one pool thread, a promise that always finishes.
QFuture<ovrel::PickedChatAttachment> pickOffThread(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    auto promise = std::make_shared<QPromise<ovrel::PickedChatAttachment>>();
    QFuture<ovrel::PickedChatAttachment> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, path, name] {
        try {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            promise->addResult(ovrel::readPickedChatAttachment(file, name, file.size()));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

void BM_PickVersusPlainRead(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = writeSample(dir, state.range(0) == 1);
    plainRead(path); // into the page cache
    double plainTotal = 0;
    double pickTotal = 0;
    qint64 longestStall = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        benchmark::DoNotOptimize(plainRead(path));
        plainTotal += double(clock.nsecsElapsed()) / 1e6;

        // The UI thread ticks every millisecond while the pick runs on the pool.
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout,
                         [&] { longestStall = qMax(longestStall, sinceTick.restart()); });
        QEventLoop loop; // the benchmark's own loop stands in for the program's
        QFutureWatcher<ovrel::PickedChatAttachment> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        clock.restart();
        sinceTick.start();
        ticker.start(1);
        watcher.setFuture(pickOffThread(path));
        loop.exec();
        pickTotal += double(clock.nsecsElapsed()) / 1e6;
        ticker.stop();
        benchmark::DoNotOptimize(watcher.result().sha256);
    }
    const double n = double(state.iterations());
    state.counters["plain_ms"] = plainTotal / n;
    state.counters["pick_ms"] = pickTotal / n;
    state.counters["ratio"] = pickTotal / plainTotal;
    state.counters["ui_stall_ms"] = double(longestStall);
    state.SetBytesProcessed(int64_t(state.iterations()) * fileBytes);
}
// 0: a PNG, 1: a text file.
BENCHMARK(BM_PickVersusPlainRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
