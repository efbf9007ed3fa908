#pragma once

#include "features/app_update/app_update_source_configuration.h"
#include "features/app_update/native_update_engine.h"
#include "features/app_update/update_engine.h"
#include "features/app_update/update_library_client.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <chrono>
#include <memory>

namespace ovrel {

struct AppUpdateFactoryOptions
{
    AppUpdateSourceConfiguration configuration = AppUpdateSourceConfiguration::fromEnvironment();
    // Made only when the configuration is usable; the native client beside the executable by default.
    std::function<std::shared_ptr<UpdateLibraryClient>()> makeClient;
    // The native steps together: a library that stays silent must not keep the window from opening.
    std::chrono::milliseconds startupLimit = std::chrono::seconds(15);
    NativeUpdateEngine::Options engineOptions;
};

// The version of an installation the factory could not read.
InstalledApplication fallbackApplication(std::optional<UpdateChannel> channel);

inline const QString notInstalledMessage =
    QStringLiteral("当前不是已安装的 OvrelChat Windows 版本，应用内更新已停用。");

// The engine of this installation; never fails. Updating off, or a copy the library does not know,
// gives the unsupported engine.
QCoro::Task<std::shared_ptr<UpdateEngine>> createPlatformAppUpdateEngine(AppUpdateFactoryOptions options);
// The same with the options of this build and environment.
QCoro::Task<std::shared_ptr<UpdateEngine>> createPlatformAppUpdateEngine();

// The arguments with which the installer starts the program for one of its steps.
const QStringList &installerLifecycleArguments();
bool containsInstallerLifecycleCommand(const QStringList &arguments);
// Ends the process at once with status 0.
[[noreturn]] void exitAfterInstallerLifecycle();
// Ends the process on a lifecycle argument; otherwise completes at once.
QCoro::Task<void> exitAfterInstallerLifecycleIfNeeded(QStringList arguments);

// What the entry point runs in the event loop before any window: the engine first, then the
// lifecycle exit. `arguments` are the process's own (Qt is handed none of them).
QCoro::Task<std::shared_ptr<UpdateEngine>> prepareAppUpdate(QStringList arguments,
                                                            AppUpdateFactoryOptions options);

} // namespace ovrel
