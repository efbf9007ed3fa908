#include "app/ovrel_chat_app.h"
#include "app/service_factory.h"
#include "app/single_instance.h"
#include "app/update_startup.h"
#include "core/async.h"
#include "features/app_update/app_update_factory.h"
#include "features/auth/auth_controller.h"
#include "features/sync/platform_outbox_store.h"
#include "network/api_endpoint.h"
#include "platform/qt_translations.h"
#include "widgets/glyph_icon.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDeadlineTimer>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <exception>

namespace {

using namespace ovrel;

// How long the window waits for the start-up check before it shows the check's page.
constexpr std::chrono::milliseconds startupCheckLimit(50);

// Until the start-up check has settled (signed in or not, or failed), or `limit` has passed. A
// signed-out check is the keyring's answer, which comes within a few milliseconds once the event
// loop runs: the window then opens on the sign-in page instead of painting the check's page a
// moment before it, which costs a frame and delays the sign-in page behind it.
QCoro::Task<void> untilStartupChecked(AuthController *auth, std::chrono::milliseconds limit)
{
    QPointer<AuthController> alive(auth);
    const QDeadlineTimer deadline(limit);
    while (alive && alive->status() == AuthBootstrapStatus::checking && !deadline.hasExpired())
        co_await qCoro(alive.data(), &AuthController::changed,
                       std::chrono::milliseconds(deadline.remainingTime()));
}

QCoro::Task<void> runProgram(QStringList arguments)
{
    const AppUpdate update = co_await createAppUpdate();
    co_await exitAfterInstallerLifecycleIfNeeded(arguments);

    // One copy per user profile (its outbox file): a later launch hands its arguments to the first
    // copy, which brings its window forward, and ends. The lifecycle runs above never get here.
    std::unique_ptr<SingleInstance> instance;
    if (const std::optional<QString> database = platformOutboxDatabasePath()) {
        instance = std::make_unique<SingleInstance>(SingleInstance::forProfile(*database));
        const SingleInstance::Claim claim = instance->claim(arguments);
        if (claim != SingleInstance::Claim::first) {
            if (claim == SingleInstance::Claim::noAnswer)
                std::fprintf(stderr, "OvrelChat is already running but does not answer.\n");
            QCoreApplication::exit(claim == SingleInstance::Claim::handedOver ? 0 : 1);
            co_return;
        }
    }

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
    if (instance) {
        QWidget *shown = window.get();
        QObject::connect(instance.get(), &SingleInstance::activated, shown,
                         [shown] { bringWindowForward(shown); });
    }
    co_await untilStartupChecked(window->authController(), startupCheckLimit);
    // When the window is activated, only what the page gave the focus to takes it (the sign-in
    // page's e-mail field): a shell built while the window was hidden would otherwise hand it to its
    // first control, which it does not when it replaces the check's page in a shown window.
    window->setFocus();
    window->show();
    // The page was built while the window was hidden, so its layouts first run in show(), and what
    // they ask for next (a scroll area's scroll bars) is settled here, not one frame later.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

    co_await qCoro(window.get(), &OvrelChatApp::closeRequested);
    if (instance)
        instance->stopListening();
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
    // Every added font makes Qt drop its font engines and list the system's fonts again: the icon
    // font goes in before the first text is measured, while there is nothing to drop yet, and not
    // during the first paint, which would then load the CJK fonts a second time.
    iconFontFamily();
    const std::unique_ptr<QTranslator> qtTexts = loadQtTranslations();
    if (qtTexts)
        QCoreApplication::installTranslator(qtTexts.get());
    QTimer::singleShot(0, [arguments] { fireAndForget(runProgram(arguments)); });
    return QApplication::exec();
}
