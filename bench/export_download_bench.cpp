// Downloading a data export from the stand-in service (a child process) through the real client:
// ticket, unauthenticated streamed GET, written into the Downloads folder of a temporary
// USERPROFILE. Reports MB/s and how far the client's resident memory rose above where it stood
// before the download (sampled every 5 ms). The bound: under 32 MB for 200 MB, within 8 MB of the
// rise for 20 MB, since the file is streamed to disk and never held whole. ui_stall_ms is the
// longest gap between two 1 ms ticks of the UI thread from the first request to the receipt, the
// file's flush, sync and rename included (the bound: at most 16 ms, one frame).

#include "core/json.h"
#include "features/account_security/http_account_security_repository.h"
#include "network/http_client_core.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <exception>
#include <optional>
#include <string>
#include <unistd.h>

#ifndef OVREL_STANDIN_PATH
#error "OVREL_STANDIN_PATH names the stand-in service"
#endif

namespace {

using namespace ovrel;

double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

template <typename Condition> bool spinUntil(Condition condition, int seconds)
{
    QDeadlineTimer deadline(seconds * 1000);
    QTimer look; // a condition that no event announces is still looked at again
    look.start(5);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Sleeps until the next event, as the program's loop does: spinning would take the core
        // from the export's own thread.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

template <typename T> T runTask(QCoro::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    auto watch = [&](QCoro::Task<T> inner) -> QCoro::Task<void> {
        try {
            value.emplace(co_await std::move(inner));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto watching = watch(std::move(task));
    if (!spinUntil([&] { return done; }, 600))
        throw std::runtime_error("task did not finish");
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

struct StandIn
{
    explicit StandIn(qint64 exportBytes)
    {
        const QString ready = dir.filePath(QStringLiteral("ready"));
        const QString ca = dir.filePath(QStringLiteral("ca.pem"));
        process.setProgram(QStringLiteral(OVREL_STANDIN_PATH));
        process.setArguments({QStringLiteral("--ca-out"), ca, QStringLiteral("--ready-file"), ready,
                              QStringLiteral("--export-bytes"), QString::number(exportBytes)});
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start();
        if (!spinUntil([&] { return QFileInfo::exists(ready); }, 30))
            throw std::runtime_error("stand-in did not start");
        QFile file(ready);
        file.open(QIODevice::ReadOnly);
        for (const QByteArray &line : file.readAll().split('\n'))
            if (line.startsWith("url="))
                baseUrl = QString::fromUtf8(line.mid(4));
        QFile pem(ca);
        pem.open(QIODevice::ReadOnly);
        ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(QSslCertificate::fromData(pem.readAll(), QSsl::Pem));
    }
    ~StandIn()
    {
        process.kill();
        process.waitForFinished(5000);
    }

    QString signIn() const
    {
        HttpClientCore core(baseUrl, {}, HttpClientSettings{std::chrono::seconds(20), ssl});
        HttpRequest request{
            QByteArrayLiteral("POST"),
            core.resolve(QStringLiteral("auth/sessions")),
            {{"content-type", "application/json"}},
            QByteArray(R"({"email":"demo@ovrelchat.example","password":"ovrel-demo-password"})")};
        const HttpResponse response = runTask(core.send(std::move(request)));
        const boost::json::object body = json::parseObject(QByteArrayView(response.body));
        return json::toQString(std::string_view(body.at("tokens").at("access_token").as_string()));
    }

    QTemporaryDir dir;
    QProcess process;
    QString baseUrl;
    QSslConfiguration ssl;
};

void exportDownload(benchmark::State &state)
{
    const qint64 bytes = state.range(0) * 1024 * 1024;
    StandIn standIn(bytes);
    const QString token = standIn.signIn();
    QTemporaryDir profile;
    QDir(profile.path()).mkdir(QStringLiteral("Downloads"));
    qputenv("USERPROFILE", profile.path().toUtf8());

    AuthCallbacks callbacks;
    callbacks.accessToken = [token] { return std::optional<QString>(token); };
    HttpAccountSecurityRepository repository(callbacks, standIn.baseUrl,
                                             HttpClientSettings{std::chrono::seconds(20), standIn.ssl});
    double peakRise = 0;
    double seconds = 0;
    qint64 longestStall = 0;
    for (auto _ : state) {
        AccountExportJob job = runTask(repository.createExport());
        while (job.status != AccountExportStatus::succeeded)
            job = runTask(repository.getExport(job.id));
        const double before = residentMegabytes();
        QTimer sampler;
        sampler.setInterval(5);
        QObject::connect(&sampler, &QTimer::timeout,
                         [&] { peakRise = std::max(peakRise, residentMegabytes() - before); });
        sampler.start();
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout,
                         [&] { longestStall = qMax(longestStall, sinceTick.restart()); });
        QElapsedTimer clock;
        clock.start();
        sinceTick.start();
        ticker.start(1);
        const ExportSaveReceipt receipt = runTask(repository.downloadExport(job));
        longestStall = qMax(longestStall, sinceTick.elapsed());
        ticker.stop();
        seconds = clock.nsecsElapsed() / 1e9;
        sampler.stop();
        peakRise = std::max(peakRise, residentMegabytes() - before);
        if (QFileInfo(QDir::fromNativeSeparators(receipt.path)).size() <= bytes)
            state.SkipWithError("the saved file is smaller than its content");
        QFile::remove(QDir::fromNativeSeparators(receipt.path));
    }
    state.counters["MB_per_s"] = double(bytes) / (1024.0 * 1024.0) / seconds;
    state.counters["peak_rss_rise_MB"] = peakRise;
    state.counters["ui_stall_ms"] = double(longestStall);
    qunsetenv("USERPROFILE");
}

} // namespace

BENCHMARK(exportDownload)->Arg(20)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
