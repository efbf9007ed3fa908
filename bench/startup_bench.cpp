// Start-up of the real executable, from process start to the first painted frame of the sign-in
// page, and its resident memory then; beside a bare Qt window with one Chinese label, in the same
// run. Needs an X display (Xvfb) and, for the program, a D-Bus session with a keyring: scripts/bench
// provides both. The first painted frame is the first screen grab that matches the settled screen
// (a blinking caret aside); grabs are taken every 5 ms. The resident memory is split into private and
// shared pages (smaps_rollup) and, across both, the pages backed by files (fonts, libraries, the
// executable) rather than anonymous memory.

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

// The resident memory of a process and its split, in MB.
struct Resident
{
    double total = 0;
    double privatePages = 0;
    double sharedPages = 0;
    double fileBacked = 0;

    Resident &operator+=(const Resident &other)
    {
        total += other.total;
        privatePages += other.privatePages;
        sharedPages += other.sharedPages;
        fileBacked += other.fileBacked;
        return *this;
    }
};

// The "Key:   1234 kB" fields of a /proc file, in MB.
double field(const QByteArray &text, const char *key)
{
    const qsizetype at = text.indexOf(QByteArray("\n") + key);
    if (at < 0)
        return 0;
    const qsizetype from = at + 1 + qstrlen(key);
    return text.mid(from, text.indexOf('\n', from) - from).trimmed().split(' ').value(0).toDouble() / 1024.0;
}

QByteArray procFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? QByteArray("\n") + file.readAll() : QByteArray();
}

Resident resident(qint64 pid)
{
    const QByteArray status = procFile(pid, "status");
    const QByteArray rollup = procFile(pid, "smaps_rollup");
    Resident r;
    r.total = field(status, "VmRSS:");
    r.fileBacked = field(status, "RssFile:");
    r.privatePages = field(rollup, "Private_Clean:") + field(rollup, "Private_Dirty:");
    r.sharedPages = field(rollup, "Shared_Clean:") + field(rollup, "Shared_Dirty:");
    return r;
}

struct Frame
{
    double seconds;
    Resident rss;
    QByteArray smaps; // of the process at this frame, when asked for
    QImage image;
};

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
    Resident rss;
    QByteArray smaps;
};

// OVREL_STARTUP_SMAPS names a folder: the /proc/<pid>/smaps of each program at its first frame is
// written there, to see which mappings the resident memory is in.
Measurement measure(const QString &program)
{
    const bool keepSmaps = qEnvironmentVariableIsSet("OVREL_STARTUP_SMAPS");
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
            const qint64 pid = process.processId();
            frames.push_back(
                {now, resident(pid), keepSmaps ? procFile(pid, "smaps") : QByteArray(), std::move(grab)});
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
            return {frame.seconds, frame.rss, frame.smaps};
    return {frames.back().seconds, frames.back().rss, frames.back().smaps};
}

void startup(benchmark::State &state, const char *program, const char *tag)
{
    Resident rss;
    for (auto _ : state) {
        const Measurement m = measure(QString::fromLocal8Bit(program));
        if (m.seconds <= 0) {
            state.SkipWithError("no frame was painted");
            return;
        }
        state.SetIterationTime(m.seconds);
        rss += m.rss;
        if (!m.smaps.isEmpty()) {
            QFile out(qEnvironmentVariable("OVREL_STARTUP_SMAPS") +
                      QStringLiteral("/%1.smaps").arg(QLatin1String(tag)));
            if (out.open(QIODevice::WriteOnly))
                out.write(m.smaps.mid(1));
        }
    }
    const double n = double(state.iterations());
    state.counters["rss_mb"] = rss.total / n;
    state.counters["private_mb"] = rss.privatePages / n;
    state.counters["shared_mb"] = rss.sharedPages / n;
    state.counters["file_mb"] = rss.fileBacked / n;
}

BENCHMARK_CAPTURE(startup, bare_window, OVREL_BARE_WINDOW_PATH, "bare_window")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(startup, program, OVREL_PROGRAM_PATH, "program")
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
