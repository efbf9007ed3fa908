// Picking a 25 MiB file that sits in the page cache, as the file picker does after the dialog:
// chunked read, the content test and the SHA-256 on a pool thread, while the UI thread keeps
// turning its event loop. Compared with a plain chunked read of the same file into memory.
// Counters: plain_ms and pick_ms (per file), ratio (pick / plain; the target is at most 1.2) and
// ui_stall_ms, the longest gap between two 1 ms ticks of the UI thread during the picks (the
// target is under 5 ms). For reading them: hash_ms, SHA-256 alone over the file in memory in the
// same chunks (a floor for pick_ms - plain_ms), and idle_stall_ms, the longest gap of the same
// ticks over an idle stretch as long as each pick (what the machine alone costs the UI thread).
// One untimed plain read and pick come first: without them the first timed iteration of each side
// pays for faulting in a fresh 25 MiB heap, which here costs more than all the reading.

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
#include <openssl/evp.h>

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

double hashMilliseconds(const QByteArray &bytes)
{
    QElapsedTimer clock;
    clock.start();
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    for (qsizetype at = 0; at < bytes.size(); at += chunkBytes)
        EVP_DigestUpdate(context, bytes.constData() + at,
                         std::size_t(qMin<qsizetype>(chunkBytes, bytes.size() - at)));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    benchmark::DoNotOptimize(digest);
    return double(clock.nsecsElapsed()) / 1e6;
}

// The longest gap between 1 ms ticks of this thread's event loop over `milliseconds` of nothing.
qint64 idleStall(int milliseconds)
{
    qint64 longest = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] { longest = qMax(longest, sinceTick.restart()); });
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    sinceTick.start();
    ticker.start(1);
    loop.exec();
    return longest;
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
    // Into the page cache; once more, as the first read that the heap keeps faults it in; one pick,
    // whose first buffer the pool thread's heap faults in.
    plainRead(path);
    plainRead(path);
    pickOffThread(path).waitForFinished();
    double plainTotal = 0;
    double pickTotal = 0;
    double hashTotal = 0;
    qint64 longestStall = 0;
    qint64 longestIdleStall = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        {
            const QByteArray plain = plainRead(path);
            plainTotal += double(clock.nsecsElapsed()) / 1e6;
            hashTotal += hashMilliseconds(plain);
        }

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
        const qint64 pickNanoseconds = clock.nsecsElapsed();
        pickTotal += double(pickNanoseconds) / 1e6;
        ticker.stop();
        benchmark::DoNotOptimize(watcher.result().sha256);
        longestIdleStall = qMax(longestIdleStall, idleStall(int(pickNanoseconds / 1'000'000) + 1));
    }
    const double n = double(state.iterations());
    state.counters["plain_ms"] = plainTotal / n;
    state.counters["pick_ms"] = pickTotal / n;
    state.counters["ratio"] = pickTotal / plainTotal;
    state.counters["ui_stall_ms"] = double(longestStall);
    state.counters["hash_ms"] = hashTotal / n;
    state.counters["idle_stall_ms"] = double(longestIdleStall);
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
