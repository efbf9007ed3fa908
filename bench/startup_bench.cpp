// Start-up of the real executable, from process start to the first painted frame of the sign-in
// page, and its resident memory then; beside a bare Qt window with one Chinese label, in the same
// run. Needs an X display (Xvfb) and, for the program, a D-Bus session with a keyring: scripts/bench
// provides both. The first painted frame is the first screen grab that matches the settled screen
// (a blinking caret aside); grabs are taken every 5 ms.

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <vector>

#ifndef OVREL_PROGRAM_PATH
#error "OVREL_PROGRAM_PATH names the program"
#endif
#ifndef OVREL_BARE_WINDOW_PATH
#error "OVREL_BARE_WINDOW_PATH names the bare window"
#endif

namespace {

struct Frame
{
    double seconds;
    double rssMegabytes;
    QImage image;
};

double residentMegabytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

int differingPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *rowA = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rowB = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            count += rowA[x] != rowB[x];
    }
    return count;
}

bool blank(const QImage &image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            if (image.pixel(x, y) != first)
                return false;
    return true;
}

struct Measurement
{
    double seconds = 0;
    double rssMegabytes = 0;
};

Measurement measure(const QString &program)
{
    constexpr int caretAllowance = 400; // pixels a blinking caret may change
    QScreen *screen = QGuiApplication::primaryScreen();
    QProcess process;
    process.setProgram(program);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer clock;
    clock.start();
    process.start();
    process.waitForStarted();
    std::vector<Frame> frames;
    double stableSince = -1;
    while (clock.elapsed() < 30000) {
        QImage grab = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        const double now = clock.nsecsElapsed() / 1e9;
        if (!blank(grab) && (frames.empty() || differingPixels(frames.back().image, grab) > 0)) {
            frames.push_back({now, residentMegabytes(process.processId()), std::move(grab)});
            stableSince = now;
        } else if (stableSince >= 0 && now - stableSince > 1.5) {
            break;
        }
        QThread::msleep(5);
    }
    process.kill();
    process.waitForFinished(5000);
    if (frames.empty())
        return {};
    const QImage &settled = frames.back().image;
    for (const Frame &frame : frames)
        if (differingPixels(frame.image, settled) <= caretAllowance)
            return {frame.seconds, frame.rssMegabytes};
    return {frames.back().seconds, frames.back().rssMegabytes};
}

void startup(benchmark::State &state, const char *program)
{
    double rss = 0;
    for (auto _ : state) {
        const Measurement m = measure(QString::fromLocal8Bit(program));
        if (m.seconds <= 0) {
            state.SkipWithError("no frame was painted");
            return;
        }
        state.SetIterationTime(m.seconds);
        rss += m.rssMegabytes;
    }
    state.counters["rss_mb"] = rss / double(state.iterations());
}

BENCHMARK_CAPTURE(startup, bare_window, OVREL_BARE_WINDOW_PATH)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(startup, program, OVREL_PROGRAM_PATH)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
