#include "core/async.h"
#include "fake_update_library_client_fixture.h"
#include "features/app_update/app_update_factory.h"
#include "features/app_update/native_update_library_client.h"
#include "features/app_update/unsupported_update_engine.h"
#include "features/app_update/update_library_binding.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>

namespace ovrel::test {
namespace {

TEST(AppUpdateSource, FromValueTable)
{
    struct Case
    {
        const char *url;
        const char *channel;
        bool usable;
        std::optional<UpdateChannel> expectedChannel;
        const QString *message;
    };
    const QString *channelMessage = &AppUpdateSourceConfiguration::channelMessage;
    const QString *disabled = &AppUpdateSourceConfiguration::disabledMessage;
    const QString *address = &AppUpdateSourceConfiguration::addressMessage;
    const Case cases[] = {
        {"https://updates.example/updates/stable", "stable", true, UpdateChannel::stable, nullptr},
        {"  https://updates.example/u  ", " Beta ", true, UpdateChannel::beta, nullptr},
        {"https://updates.example/u", "BETA", true, UpdateChannel::beta, nullptr},
        {"HTTPS://updates.example/u", "stable", true, UpdateChannel::stable, nullptr},
        {"https://updates.example/u", "nightly", false, std::nullopt, channelMessage},
        {"not a url at all", "", false, std::nullopt, channelMessage},
        {"", "stable", false, UpdateChannel::stable, disabled},
        {"   ", "beta", false, UpdateChannel::beta, disabled},
        {"http://updates.example/u", "stable", false, UpdateChannel::stable, address},
        {"https://user:pw@updates.example/u", "stable", false, UpdateChannel::stable, address},
        {"https://@updates.example/u", "stable", false, UpdateChannel::stable, address},
        {"https://updates.example/u?", "stable", false, UpdateChannel::stable, address},
        {"https://updates.example/u?a=1", "stable", false, UpdateChannel::stable, address},
        {"https://updates.example/u#", "stable", false, UpdateChannel::stable, address},
        {"https:///u", "stable", false, UpdateChannel::stable, address},
        {"https:updates", "stable", false, UpdateChannel::stable, address},
    };
    for (const Case &c : cases) {
        const auto config =
            AppUpdateSourceConfiguration::fromValue(QString::fromUtf8(c.url), QString::fromUtf8(c.channel));
        EXPECT_EQ(config.isUsable(), c.usable) << c.url << " " << c.channel;
        EXPECT_EQ(config.channel, c.expectedChannel) << c.url << " " << c.channel;
        EXPECT_EQ(config.message.has_value(), c.message != nullptr) << c.url;
        if (c.message && config.message) {
            EXPECT_EQ(*config.message, *c.message) << c.url << " " << c.channel;
        }
        EXPECT_EQ(config.feedUrl.has_value(), c.usable) << c.url;
    }
}

TEST(AppUpdateLifecycle, PredicateTable)
{
    const std::pair<QStringList, bool> cases[] = {
        {{QStringLiteral("ovrelchat")}, false},
        {{QStringLiteral("ovrelchat"), QStringLiteral("--veloapp-install")}, true},
        {{QStringLiteral("ovrelchat"), QStringLiteral("x"), QStringLiteral("--veloapp-updated")}, true},
        {{QStringLiteral("--veloapp-obsolete")}, true},
        {{QStringLiteral("--veloapp-uninstall")}, true},
        {{QStringLiteral("--VELOAPP-UPDATED")}, false},
        {{QStringLiteral("--veloapp-updated=1")}, false},
        {{QStringLiteral(" --veloapp-updated")}, false},
        {{QStringLiteral("--veloapp")}, false},
    };
    for (const auto &[arguments, expected] : cases)
        EXPECT_EQ(containsInstallerLifecycleCommand(arguments), expected)
            << arguments.join(' ').toStdString();
}

AppUpdateFactoryOptions optionsWith(std::shared_ptr<FakeUpdateLibraryClient> client,
                                    const char *url = "https://updates.example/updates/stable",
                                    const char *channel = "beta")
{
    AppUpdateFactoryOptions options;
    options.configuration =
        AppUpdateSourceConfiguration::fromValue(QString::fromLatin1(url), QString::fromLatin1(channel));
    options.makeClient = [client] { return client; };
    return options;
}

const UnsupportedUpdateEngine *unsupported(const std::shared_ptr<UpdateEngine> &engine)
{
    return dynamic_cast<const UnsupportedUpdateEngine *>(engine.get());
}

TEST(AppUpdateFactory, Table)
{
    struct Case
    {
        const char *name;
        std::function<void(FakeUpdateLibraryClient &)> script;
        const char *url;
        const char *channel;
        std::optional<UpdateEngineErrorCode> code; // none: the native engine
        QString version;
        qint64 build;
        UpdateChannel installedChannel;
    };
    const auto nothing = [](FakeUpdateLibraryClient &) {};
    const Case cases[] = {
        {"installed", [](FakeUpdateLibraryClient &c) { c.version = QStringLiteral(" 1.4.0+12 "); },
         "https://u.example/updates/stable", "beta", std::nullopt, QStringLiteral("1.4.0+12"), 12,
         UpdateChannel::beta},
        {"bad channel", nothing, "https://u.example/u", "nightly",
         UpdateEngineErrorCode::updateSourceDisabled, QStringLiteral("0.1.0"), 1, UpdateChannel::stable},
        {"no url", nothing, "", "beta", UpdateEngineErrorCode::updateSourceDisabled, QStringLiteral("0.1.0"),
         1, UpdateChannel::beta},
        {"initialize fails", [](FakeUpdateLibraryClient &c) { c.initializeFails = true; },
         "https://u.example/u", "beta", UpdateEngineErrorCode::notInstalled, QStringLiteral("0.1.0"), 1,
         UpdateChannel::beta},
        {"version fails", [](FakeUpdateLibraryClient &c) { c.versionFails = true; }, "https://u.example/u",
         "stable", UpdateEngineErrorCode::notInstalled, QStringLiteral("0.1.0"), 1, UpdateChannel::stable},
        {"blank version", [](FakeUpdateLibraryClient &c) { c.version = QStringLiteral(" \t "); },
         "https://u.example/u", "stable", UpdateEngineErrorCode::notInstalled, QStringLiteral("0.1.0"), 1,
         UpdateChannel::stable},
    };
    for (const Case &c : cases) {
        auto client = std::make_shared<FakeUpdateLibraryClient>();
        c.script(*client);
        auto engine = run(createPlatformAppUpdateEngine(optionsWith(client, c.url, c.channel)));
        ASSERT_TRUE(engine) << c.name;
        EXPECT_EQ(engine->installedApplication().version, c.version) << c.name;
        EXPECT_EQ(engine->installedApplication().buildNumber, c.build) << c.name;
        EXPECT_EQ(engine->installedApplication().channel, c.installedChannel) << c.name;
        if (c.code) {
            ASSERT_TRUE(unsupported(engine)) << c.name;
            EXPECT_EQ(unsupported(engine)->code(), *c.code) << c.name;
            EXPECT_EQ(engine->currentState().phase, UpdatePhase::unsupported) << c.name;
        } else {
            EXPECT_FALSE(unsupported(engine)) << c.name;
            EXPECT_EQ(engine->currentState().phase, UpdatePhase::idle) << c.name;
            ASSERT_EQ(client->initializeCalls.size(), 1u);
            EXPECT_EQ(client->initializeCalls[0].first, QStringLiteral("beta"));
            EXPECT_EQ(client->initializeCalls[0].second, QStringLiteral("https://u.example/updates/stable"));
        }
        if (c.code == UpdateEngineErrorCode::updateSourceDisabled) {
            EXPECT_TRUE(client->initializeCalls.empty()) << c.name << ": touched the native side";
        }
    }
}

TEST(AppUpdateFactory, SilentLibraryGivesWayAfterTheStartupLimit)
{
    auto client = std::make_shared<FakeUpdateLibraryClient>();
    client->initializeGate = std::make_shared<Gate>();
    AppUpdateFactoryOptions options = optionsWith(client);
    options.startupLimit = std::chrono::milliseconds(20);
    auto engine = run(createPlatformAppUpdateEngine(options));
    ASSERT_TRUE(unsupported(engine));
    EXPECT_EQ(unsupported(engine)->code(), UpdateEngineErrorCode::notInstalled);
    EXPECT_EQ(unsupported(engine)->message(), notInstalledMessage);
    // The late answer is dropped.
    client->initializeGate->open();
    settle();
    EXPECT_EQ(engine->currentState().phase, UpdatePhase::unsupported);
}

// The entry point's own shape: the build's options (a feed URL in development and test builds),
// awaited inside another coroutine. Their temporary was once destroyed twice there.
QCoro::Task<QString> startWithTheBuildsOptions()
{
    std::shared_ptr<UpdateEngine> engine = co_await createPlatformAppUpdateEngine();
    co_return engine->installedApplication().version;
}

TEST(AppUpdateFactory, BuildOptionsAwaitedInsideACoroutine)
{
    ASSERT_TRUE(AppUpdateSourceConfiguration::fromEnvironment().feedUrl.has_value())
        << "this build has no update feed, so the start-up path with a URL goes untested";
    EXPECT_FALSE(run(startWithTheBuildsOptions(), std::chrono::seconds(30)).isEmpty());
}

// --- helper processes: the binding loads once per process, and the lifecycle exit ends one ---

void out(const QString &line)
{
    std::printf("OUT %s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const UpdateLibraryException &e) {
        static const char *const kinds[] = {"library",    "crash",     "state",      "load",
                                            "initFailed", "malformed", "unsupported"};
        return QString::fromLatin1(kinds[static_cast<int>(e.kind())]) + QStringLiteral(": ") + e.message();
    } catch (const UpdateEngineException &e) {
        return e.toString();
    } catch (const std::exception &e) {
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
}

#ifdef OVREL_UPDATE_STANDIN_PATH
QString standinPath()
{
    return QStringLiteral(OVREL_UPDATE_STANDIN_PATH);
}

void writeFaults(const QByteArray &json)
{
    QFile file(
        QDir(qEnvironmentVariable("OVREL_UPDATE_STANDIN_FEED")).filePath(QStringLiteral("faults.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(json);
}

QCoro::Task<void> helperCase(QString name)
{
    auto client = std::make_shared<NativeUpdateLibraryClient>(standinPath());
    const QUrl feed(QStringLiteral("https://127.0.0.1/updates/stable"));
    AppUpdateFactoryOptions options;
    options.configuration =
        AppUpdateSourceConfiguration::fromValue(feed.toString(), QStringLiteral("stable"));
    options.makeClient = [client] { return client; };
    // The default start-up limit: a loaded machine may take seconds to load and ask the library, and
    // only the silent library's case waits for the limit to run out.
    if (name == QLatin1String("road")) {
        std::shared_ptr<UpdateEngine> engine = co_await createPlatformAppUpdateEngine(options);
        out(QStringLiteral("installed ") + engine->installedApplication().displayVersion());
        const UpdateCheckResult result = co_await engine->check();
        out(QStringLiteral("found ") + result.release->displayVersion() + QStringLiteral(" size ") +
            QString::number(result.release->sizeBytes) + QStringLiteral(" notes ") +
            result.release->notes.join(QLatin1Char('|')));
        UpdateDownloadListener listener;
        listener.onStep = [](const UpdateDownloadState &step) {
            out(QStringLiteral("step ") + valueName(step.phase));
        };
        auto download = engine->download(result.release, listener);
        while (!download->hasEnded())
            co_await delay(std::chrono::milliseconds(10));
        out(QStringLiteral("applying"));
        co_await engine->relaunchAndApply(result.release);
        out(QStringLiteral("apply returned"));
    } else if (name == QLatin1String("no-library")) {
        options.makeClient = [] {
            return std::make_shared<NativeUpdateLibraryClient>(
                QStringLiteral("/nonexistent/libovrel_update.so"));
        };
        std::shared_ptr<UpdateEngine> engine = co_await createPlatformAppUpdateEngine(options);
        out(QStringLiteral("engine ") + valueName(dynamic_cast<UnsupportedUpdateEngine &>(*engine).code()) +
            QLatin1Char(' ') + engine->installedApplication().displayVersion());
        try {
            co_await NativeUpdateLibraryClient(QStringLiteral("libovrel_update.so"))
                .initialize(QStringLiteral("stable"), feed);
        } catch (...) {
            out(QStringLiteral("bare name: ") +
                describe(std::current_exception()).section(QLatin1Char(':'), 0, 0));
        }
    } else if (name == QLatin1String("silence")) {
        options.startupLimit = std::chrono::milliseconds(500);
        std::shared_ptr<UpdateEngine> engine = co_await createPlatformAppUpdateEngine(options);
        out(QStringLiteral("engine ") + valueName(dynamic_cast<UnsupportedUpdateEngine &>(*engine).code()));
    } else if (name == QLatin1String("load")) {
        // Loads, then loads again; the fault file decides how the first load goes.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            try {
                co_await client->initialize(QStringLiteral("stable"), feed);
                out(QStringLiteral("load %1 ok").arg(attempt));
            } catch (...) {
                out(QStringLiteral("load %1 ").arg(attempt) + describe(std::current_exception()));
            }
        }
    } else if (name == QLatin1String("early-events")) {
        co_await client->initialize(QStringLiteral("stable"), feed);
        const std::optional<ReleaseDescriptor> release =
            co_await client->latestRelease(QStringLiteral("stable"));
        auto stream = UpdateLibraryBinding::process().checkAndDownloadUpdatesWithProgress(
            NativeUpdateLibraryClient::identityOf(*release), QStringLiteral("stable"), false);
        settle(std::chrono::milliseconds(200));
        bool ended = false;
        stream->listen({[](UpdateDownloadEvent event) {
                            out(QStringLiteral("event %1 %2")
                                    .arg(event.progress)
                                    .arg(event.token ? QStringLiteral("token") : QStringLiteral("-")));
                        },
                        [&](std::exception_ptr e) {
                            out(describe(e));
                            ended = true;
                        },
                        [&] {
                            out(QStringLiteral("end"));
                            ended = true;
                        }});
        waitUntil([&] { return ended; });
    } else if (name == QLatin1String("answers")) {
        co_await client->initialize(QStringLiteral("stable"), feed);
        const std::pair<const char *, const char *> faults[] = {
            {"2", "tag5"},           {"2", "tag2"},        {"2", "crash"},       {"2", "failure"},
            {"2", "short"},          {"2", "bad-utf8"},    {"2", "huge-length"}, {"2", "negative-length"},
            {"2", "blank-version"},  {"3", "short"},       {"3", "bad-utf8"},    {"3", "huge-count"},
            {"3", "negative-count"}, {"3", "huge-length"},
        };
        for (const auto &[id, fault] : faults) {
            writeFaults(QByteArray("{\"") + id + "\": \"" + fault + "\"}");
            try {
                if (QByteArray(id) == "2") {
                    const QString version = co_await client->currentVersion();
                    out(QStringLiteral("%1 %2 answered [%3]")
                            .arg(QString::fromLatin1(id), QString::fromLatin1(fault), version));
                } else {
                    co_await client->latestRelease(QStringLiteral("stable"));
                    out(QStringLiteral("%1 %2 answered")
                            .arg(QString::fromLatin1(id), QString::fromLatin1(fault)));
                }
            } catch (...) {
                out(QStringLiteral("%1 %2 ").arg(QString::fromLatin1(id), QString::fromLatin1(fault)) +
                    describe(std::current_exception()).section(QLatin1Char(':'), 0, 0));
            }
        }
        // The download's own faults, through the engine.
        for (const char *fault : {"no-token", "empty-token", "two-tokens", "event-failure", "event-crash"}) {
            writeFaults(QByteArray("{\"1\": \"") + fault + "\"}");
            NativeUpdateEngine engine(
                client, InstalledApplication{QStringLiteral("0.9.0+3"), 3, UpdateChannel::stable});
            const UpdateCheckResult result = co_await engine.check();
            auto download = engine.download(result.release, {});
            while (!download->hasEnded())
                co_await delay(std::chrono::milliseconds(10));
            out(QStringLiteral("1 %1 %2 %3")
                    .arg(QString::fromLatin1(fault), valueName(engine.currentState().phase),
                         valueName(engine.currentState().failure->code)));
        }
    }
}
#endif

TEST(UpdateStartupHelper, Case)
{
    const QString name = qEnvironmentVariable("OVREL_UPDATE_HELPER");
    if (name.isEmpty())
        GTEST_SKIP() << "runs only as a helper process";
    if (name == QLatin1String("lifecycle")) {
        AppUpdateFactoryOptions options;
        options.configuration = AppUpdateSourceConfiguration::fromValue(QString(), QStringLiteral("stable"));
        auto engine = run(prepareAppUpdate(QCoreApplication::arguments(), options));
        out(QStringLiteral("started ") + engine->installedApplication().displayVersion());
        return;
    }
#ifdef OVREL_UPDATE_STANDIN_PATH
    run(helperCase(name), std::chrono::seconds(30));
#endif
}

struct HelperRun
{
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QStringList lines;
};

HelperRun runHelper(const QString &name, const QStringList &extraArguments, const QString &feed = QString())
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OVREL_UPDATE_HELPER"), name);
    if (!feed.isEmpty())
        environment.insert(QStringLiteral("OVREL_UPDATE_STANDIN_FEED"), feed);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(),
                  QStringList{QStringLiteral("--gtest_filter=UpdateStartupHelper.Case")} + extraArguments);
    HelperRun result;
    // A blocking wait is fine here: the helper is another process and this test has nothing else to do.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.status = process.exitStatus();
    for (const QByteArray &line : process.readAllStandardOutput().split('\n'))
        if (line.startsWith("OUT "))
            result.lines.append(QString::fromUtf8(line.mid(4)));
    return result;
}

TEST(AppUpdateLifecycle, LifecycleArgumentEndsTheProcessBeforeAnyWindow)
{
    const HelperRun exits = runHelper(QStringLiteral("lifecycle"),
                                      {QStringLiteral("--veloapp-updated"), QStringLiteral("1.0.0")});
    EXPECT_EQ(exits.status, QProcess::NormalExit);
    EXPECT_EQ(exits.exitCode, 0);
    EXPECT_TRUE(exits.lines.isEmpty()) << exits.lines.join('\n').toStdString();

    const HelperRun starts = runHelper(QStringLiteral("lifecycle"), {QStringLiteral("--VELOAPP-UPDATED")});
    EXPECT_EQ(starts.exitCode, 0);
    EXPECT_EQ(starts.lines, QStringList{QStringLiteral("started 0.1.0 (1)")});
}

#ifdef OVREL_UPDATE_STANDIN_PATH
class StandinBindingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(feed.isValid());
        const QDir fixture(QStringLiteral(OVREL_UPDATE_FEED_FIXTURE));
        QDir().mkpath(feed.filePath(QStringLiteral("packages")));
        for (const QString &name :
             {QStringLiteral("installed-version"), QStringLiteral("releases-stable.json")})
            ASSERT_TRUE(QFile::copy(fixture.filePath(name), feed.filePath(name)));
        const QDir packages(fixture.filePath(QStringLiteral("packages")));
        for (const QString &name : packages.entryList(QDir::Files))
            ASSERT_TRUE(
                QFile::copy(packages.filePath(name), feed.filePath(QStringLiteral("packages/") + name)));
    }
    void faults(const QByteArray &json)
    {
        QFile file(feed.filePath(QStringLiteral("faults.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
    QString installedVersion() const
    {
        QFile file(feed.filePath(QStringLiteral("installed-version")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    }
    HelperRun helper(const char *name) { return runHelper(QString::fromLatin1(name), {}, feed.path()); }

    QTemporaryDir feed;
};

TEST_F(StandinBindingTest, Road)
{
    HelperRun road = helper("road");
    // The stand-in answers, then ends the process: the answer may or may not be seen first.
    if (road.lines.size() == 6 && road.lines.last() == QStringLiteral("apply returned"))
        road.lines.removeLast();
    EXPECT_EQ(road.status, QProcess::NormalExit);
    EXPECT_EQ(road.exitCode, 0);
    EXPECT_EQ(road.lines,
              (QStringList{QStringLiteral("installed 0.9.0+3 (3)"),
                           QStringLiteral("found 1.0.0+4 (4) size 1280 notes 会话列表支持按标题搜索|"
                                          "修复长回复偶尔重复显示的问题|更新页显示下载总大小"),
                           QStringLiteral("step downloading"), QStringLiteral("step readyToInstall"),
                           QStringLiteral("applying")}))
        << road.lines.join('\n').toStdString();
    EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0+4"));
}

TEST_F(StandinBindingTest, MissingLibraryAndBareName)
{
    const HelperRun run = helper("no-library");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.lines, (QStringList{QStringLiteral("engine notInstalled 0.1.0 (1)"),
                                      QStringLiteral("bare name: load")}));
}

TEST_F(StandinBindingTest, LoadTable)
{
    const std::pair<const char *, QStringList> cases[] = {
        {"{}",
         {QStringLiteral("load 1 ok"),
          QStringLiteral("load 2 state: The update library is already loaded.")}},
        {"{\"hash\": \"wrong\"}",
         {QStringLiteral("load 1 state: The update library's content hash is 0x%1, this program's 0x%2.")
              .arg(OVREL_UPDATE_CONTENT_HASH ^ 0xFFu, 8, 16, QLatin1Char('0'))
              .arg(OVREL_UPDATE_CONTENT_HASH, 8, 16, QLatin1Char('0')),
          QStringLiteral("load 2 state: The update library's content hash is 0x%1, this program's 0x%2.")
              .arg(OVREL_UPDATE_CONTENT_HASH ^ 0xFFu, 8, 16, QLatin1Char('0'))
              .arg(OVREL_UPDATE_CONTENT_HASH, 8, 16, QLatin1Char('0'))}},
        {"{\"4\": \"failure\"}",
         {QStringLiteral("load 1 initFailed: The update library's initialiser failed: 01 1e 00 00 00 54 68 "
                         "65 20 73 74 61 6e "
                         "64 2d 69 6e 20 72 65 66 75 73 65 64 20 74 68 65 20 63 61 6c 6c 2e"),
          QStringLiteral("load 2 state: The update library is already loaded.")}},
        {"{\"5\": \"failure\"}",
         {QStringLiteral("load 1 library: The stand-in refused the call."),
          QStringLiteral("load 2 state: The update library is already loaded.")}},
    };
    for (const auto &[json, expected] : cases) {
        faults(json);
        const HelperRun run = helper("load");
        EXPECT_EQ(run.exitCode, 0) << json;
        EXPECT_EQ(run.lines, expected) << json << "\n" << run.lines.join('\n').toStdString();
    }
}

TEST_F(StandinBindingTest, SilentInitialiserGivesWayToTheUnsupportedEngine)
{
    faults("{\"4\": \"silence\"}");
    const HelperRun run = helper("silence");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.lines, QStringList{QStringLiteral("engine notInstalled")});
}

TEST_F(StandinBindingTest, EarlyEventsWaitForTheListener)
{
    faults("{\"1\": \"early-events\"}");
    const HelperRun run = helper("early-events");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.lines, (QStringList{QStringLiteral("event 0 -"), QStringLiteral("event 50 -"),
                                      QStringLiteral("event 100 token"), QStringLiteral("end")}));
}

TEST_F(StandinBindingTest, FaultyAnswers)
{
    const HelperRun run = helper("answers");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.lines, (QStringList{
                             QStringLiteral("2 tag5 unsupported"),
                             QStringLiteral("2 tag2 unsupported"),
                             QStringLiteral("2 crash crash"),
                             QStringLiteral("2 failure library"),
                             QStringLiteral("2 short malformed"),
                             QStringLiteral("2 bad-utf8 malformed"),
                             QStringLiteral("2 huge-length malformed"),
                             QStringLiteral("2 negative-length malformed"),
                             QStringLiteral("2 blank-version answered [   ]"),
                             QStringLiteral("3 short malformed"),
                             QStringLiteral("3 bad-utf8 malformed"),
                             QStringLiteral("3 huge-count malformed"),
                             QStringLiteral("3 negative-count malformed"),
                             QStringLiteral("3 huge-length malformed"),
                             QStringLiteral("1 no-token failed unknown"),
                             QStringLiteral("1 empty-token failed unknown"),
                             QStringLiteral("1 two-tokens failed unknown"),
                             QStringLiteral("1 event-failure failed network"),
                             QStringLiteral("1 event-crash failed network"),
                         }))
        << run.lines.join('\n').toStdString();
}
#endif

} // namespace
} // namespace ovrel::test
