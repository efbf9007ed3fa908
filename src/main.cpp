#include "app/ovrel_chat_app.h"
#include "app/service_factory.h"
#include "app/update_startup.h"
#include "core/async.h"
#include "features/app_update/app_update_factory.h"
#include "network/api_endpoint.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QTimer>
#include <cstdio>
#include <exception>

namespace {

using namespace ovrel;

QCoro::Task<void> runProgram(QStringList arguments)
{
    const AppUpdate update = co_await createAppUpdate();
    co_await exitAfterInstallerLifecycleIfNeeded(arguments);

    OvrelChatApp::Options options;
    options.factory = defaultServiceFactory();
    options.baseUrl = ApiEndpoint::baseUrl();
    options.http.sslConfiguration = ApiEndpoint::sslConfiguration();
    options.updateEngine = update.engine;
    options.installedVersion = update.installedVersion;
    std::unique_ptr<OvrelChatApp> window;
    try {
        window = std::make_unique<OvrelChatApp>(std::move(options));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "OvrelChat cannot start: %s\n", error.what());
        QCoreApplication::exit(1);
        co_return;
    }
    window->resize(1180, 780);
    window->show();

    co_await qCoro(window.get(), &OvrelChatApp::closeRequested);
    QCoro::Task<void> closing = window->shutdown();
    window.reset();
    // The database thread ends with the store's close, before the process does.
    co_await std::move(closing);
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Qt reads no argument of ours: it sees only the program name.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("OvrelChat"));
    QApplication::setQuitOnLastWindowClosed(false);
    QTimer::singleShot(0, [arguments] { fireAndForget(runProgram(arguments)); });
    return QApplication::exec();
}
