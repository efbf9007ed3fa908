#include "features/app_update/app_update_factory.h"

#include "core/async.h"
#include "features/app_update/native_update_library_client.h"
#include "features/app_update/unsupported_update_engine.h"

#include <QTimer>
#include <coroutine>
#include <cstdlib>
#include <stdexcept>

namespace ovrel {
namespace {

// The first of the native steps' outcome and the start-up limit; what comes later is dropped.
struct StartupRace
{
    bool decided = false;
    std::optional<InstalledApplication> application;
    std::coroutine_handle<> waiter;

    void decide(std::optional<InstalledApplication> outcome)
    {
        if (decided)
            return;
        decided = true;
        application = std::move(outcome);
        if (auto handle = std::exchange(waiter, {}))
            QTimer::singleShot(0, [handle] { handle.resume(); });
    }
};

struct StartupRaceAwaiter
{
    StartupRace *race;
    bool await_ready() const noexcept { return race->decided; }
    void await_suspend(std::coroutine_handle<> handle) { race->waiter = handle; }
    void await_resume() const noexcept {}
};

QCoro::Task<void> runNativeSteps(std::shared_ptr<UpdateLibraryClient> client, UpdateChannel channel,
                                 QUrl feedUrl, std::shared_ptr<StartupRace> race)
{
    try {
        co_await client->initialize(channelName(channel), feedUrl);
        const QString version = (co_await client->currentVersion()).trimmed();
        if (version.isEmpty())
            throw std::runtime_error("The update library returned an empty version.");
        race->decide(InstalledApplication{version, buildNumberOf(version), channel});
    } catch (...) {
        race->decide(std::nullopt);
    }
}

} // namespace

InstalledApplication fallbackApplication(std::optional<UpdateChannel> channel)
{
    return InstalledApplication{QStringLiteral("0.1.0"), 1, channel.value_or(UpdateChannel::stable)};
}

QCoro::Task<std::shared_ptr<UpdateEngine>> createPlatformAppUpdateEngine()
{
    // Built here, in a plain function: a temporary of it inside the caller's co_await would be
    // destroyed twice by g++ 12.
    AppUpdateFactoryOptions options;
    return createPlatformAppUpdateEngine(std::move(options));
}

QCoro::Task<std::shared_ptr<UpdateEngine>> createPlatformAppUpdateEngine(AppUpdateFactoryOptions options)
{
    const AppUpdateSourceConfiguration &configuration = options.configuration;
    if (!configuration.isUsable())
        co_return std::make_shared<UnsupportedUpdateEngine>(
            UpdateEngineErrorCode::updateSourceDisabled, fallbackApplication(configuration.channel),
            configuration.message.value_or(AppUpdateSourceConfiguration::disabledMessage),
            options.engineOptions.clock);
    const UpdateChannel channel = *configuration.channel;
    std::shared_ptr<UpdateLibraryClient> client =
        options.makeClient ? options.makeClient() : std::make_shared<NativeUpdateLibraryClient>();
    auto race = std::make_shared<StartupRace>();
    QTimer::singleShot(options.startupLimit, Qt::PreciseTimer, [race] { race->decide(std::nullopt); });
    fireAndForget(runNativeSteps(client, channel, *configuration.feedUrl, race));
    StartupRaceAwaiter awaiter{race.get()};
    co_await awaiter;
    if (race->application)
        co_return std::make_shared<NativeUpdateEngine>(client, *race->application, options.engineOptions);
    co_return std::make_shared<UnsupportedUpdateEngine>(UpdateEngineErrorCode::notInstalled,
                                                        fallbackApplication(channel), notInstalledMessage,
                                                        options.engineOptions.clock);
}

const QStringList &installerLifecycleArguments()
{
    static const QStringList arguments{
        QStringLiteral("--veloapp-install"), QStringLiteral("--veloapp-updated"),
        QStringLiteral("--veloapp-obsolete"), QStringLiteral("--veloapp-uninstall")};
    return arguments;
}

bool containsInstallerLifecycleCommand(const QStringList &arguments)
{
    for (const QString &argument : arguments)
        if (installerLifecycleArguments().contains(argument, Qt::CaseSensitive))
            return true;
    return false;
}

void exitAfterInstallerLifecycle()
{
    // No destructors, no window, no event loop: the installer only waits for the status.
    std::_Exit(0);
}

QCoro::Task<void> exitAfterInstallerLifecycleIfNeeded(QStringList arguments)
{
    if (containsInstallerLifecycleCommand(arguments))
        exitAfterInstallerLifecycle();
    co_return;
}

QCoro::Task<std::shared_ptr<UpdateEngine>> prepareAppUpdate(QStringList arguments,
                                                            AppUpdateFactoryOptions options)
{
    std::shared_ptr<UpdateEngine> engine = co_await createPlatformAppUpdateEngine(std::move(options));
    co_await exitAfterInstallerLifecycleIfNeeded(std::move(arguments));
    co_return engine;
}

} // namespace ovrel
