/*
 * Builds the window's object graph in dependency order, reacts to sign-in changes and takes the
 * graph down again. The constructor makes the auth controller early because the service clients
 * after it are created with its callbacks, then copies pointers to the results into
 * m_routeServices, which the page builders read later. From then on AuthController::changed drives
 * both the sync, started or stopped by account, and the router's refresh. Teardown has one path,
 * end(), entered from shutdown() or the destructor, and m_ended keeps it from running twice.
 */
#include "app/ovrel_chat_app.h"

#include "app/app_redirect.h"
#include "app/router.h"
#include "core/async.h"
#include "core/failure_log.h"
#include "core/log_categories.h"
#include "features/auth/auth_controller.h"
#include "theme/theme_controller.h"
#include "widgets/accessibility.h"
#include "widgets/button_keys.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>
#include <QVBoxLayout>

namespace ovrel {
namespace {

template <typename T> void closeClient(const ServiceClient<T> &client)
{
    if (client.close)
        client.close();
}

void closeClient(const ChatServiceClients &clients)
{
    if (clients.close)
        clients.close();
}

// Takes the store by value: the coroutine frame then holds a reference across the suspension in
// close(), even when the window has been destroyed meanwhile.
QCoro::Task<void> closeStore(std::shared_ptr<OutboxStore> store)
{
    if (!store)
        co_return;
    try {
        co_await store->close();
    } catch (...) {
        // Nothing is left to report a failed close to but the log.
        logFailure(lcApp(), "close failed", std::current_exception());
    }
    // The last reference goes here: the database thread ends with it.
}

// Calls `work` once, `delay` after the next paint of a widget of `window` (that frame has gone out by
// then), unless the window has gone.
class AfterNextPaint final : public QObject
{
public:
    // Filters the whole application rather than the window, because paint events go to the child
    // widgets themselves. Being a child of the window ends the filter, and a timer still pending,
    // along with it.
    AfterNextPaint(QWidget *window, std::chrono::milliseconds delay, std::function<void()> work)
        : QObject(window), m_window(window), m_delay(delay), m_work(std::move(work))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The cast is valid only after isWidgetType(). window() maps a nested child to its
        // top-level widget, so `m_window` must be top-level itself to match.
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->window() == m_window) {
            // Removed before the timer starts, so that further paints during the delay cannot
            // start a second one.
            QCoreApplication::instance()->removeEventFilter(this);
            QTimer::singleShot(m_delay, this, [this] {
                m_work();
                deleteLater();
            });
        }
        return false;
    }

private:
    QWidget *m_window;
    std::chrono::milliseconds m_delay;
    std::function<void()> m_work;
};

} // namespace

OvrelChatApp::OvrelChatApp(Options options, QWidget *parent)
    : QWidget(parent), m_theme(new ThemeController(this))
{
    keepScreenReadersInDialogs(this);
    setWindowTitle(QStringLiteral("OvrelChat"));
    setMinimumSize(360, 560);
    pressFocusedButtonsOnEnter(QCoreApplication::instance());
    maskPasswordTextEvents();
    m_theme->setAnimationDuration(options.themeAnimationMilliseconds);
    m_theme->applyNow();

    const ServiceFactory &factory = options.factory;
    // Made without the callbacks the other clients get, since the controller that supplies them is
    // built on top of this repository.
    m_authRepository = factory.auth(options.baseUrl, options.http);
    m_authController = std::make_unique<AuthController>(m_authRepository);
    const ServiceClientArguments arguments{m_authController->callbacks(), options.baseUrl, options.http};
    m_aiServiceRepository = factory.aiServices(arguments);
    m_accountSecurityRepository = factory.accountSecurity(arguments);
    m_chatClients = factory.chat(arguments);
    m_usageRepository = factory.usage(arguments);
    m_updateEngine = options.updateEngine;
    m_syncTransport = factory.syncTransport(arguments);
    m_outboxStore = factory.outboxStore();
    m_syncCoordinator = factory.syncCoordinator(m_outboxStore, m_syncTransport.client);
    QPointer<AuthController> controller(m_authController.get());
    m_mutationWriter =
        factory.mutationWriter(m_syncCoordinator.get(), [controller]() -> std::optional<QString> {
            // The account is looked up at each call, so the writer follows a later sign-in. The
            // QPointer covers a writer that outlives the controller, as pages can share it.
            if (!controller || !controller->session())
                return std::nullopt;
            return controller->session()->account.id;
        });
    m_listener = connect(m_authController.get(), &AuthController::changed, this,
                         &OvrelChatApp::handleAuthStateChanged);

    // Filled before the router is made: the route table and the shell keep only the address of
    // this struct.
    m_routeServices.controller = m_authController.get();
    m_routeServices.aiServices = m_aiServiceRepository.client;
    m_routeServices.accountSecurity = m_accountSecurityRepository.client;
    m_routeServices.chat = m_chatClients.clients;
    m_routeServices.usage = m_usageRepository.client;
    m_routeServices.sync = m_syncCoordinator.get();
    m_routeServices.coordinator = m_syncCoordinator ? m_syncCoordinator->coordinator() : nullptr;
    m_routeServices.mutationWriter = m_mutationWriter;
    m_routeServices.updateEngine = m_updateEngine;
    m_routeServices.installedVersion = options.installedVersion;
    m_routeServices.theme = m_theme;
    // The capture is read only before the first suspension, as a coroutine lambda's captures live
    // in the lambda object and not in the coroutine frame.
    m_routeServices.signOut = [controller]() -> QCoro::Task<void> {
        if (controller)
            co_await controller->signOut();
    };
    QPointer<OvrelChatApp> self(this);
    m_routeServices.accountDeleted = [self]() -> QCoro::Task<void> {
        if (self)
            co_await self->handleAccountDeleted();
    };

    auto redirect = [controller](const QString &location) -> std::optional<QString> {
        if (!controller)
            return std::nullopt;
        return globalRedirect(controller->status(), controller->session().has_value(), location);
    };
    m_router = new Router(buildRouteTable(&m_routeServices), buildShell(&m_routeServices), redirect,
                          QStringLiteral("/startup"), this);
    // Connected after handleAuthStateChanged, and Qt calls slots in that order: on a sign-in the
    // sync is started before the router refreshes.
    connect(m_authController.get(), &AuthController::changed, m_router, &Router::refresh);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_router->view());

    // Comes last because the task starts running at the call, and a change it reports must find
    // both receivers connected.
    fireAndForget(lcApp(), m_authController->bootstrap());
}

OvrelChatApp::~OvrelChatApp()
{
    if (!m_ended) {
        // Nobody waits: the close runs on and drops the store when it is done.
        QCoro::Task<void> closing = end();
        Q_UNUSED(closing);
    }
}

void OvrelChatApp::handleAuthStateChanged()
{
    if (!m_outboxOpenArranged && m_outboxStore &&
        m_authController->status() != AuthBootstrapStatus::checking) {
        // The outbox file (SQLite, and the file's lock that keeps a second copy out) opens a moment
        // after the first page past the start-up check is on screen: the start waits for none of it,
        // and a sign-in, the first use, opens it at once anyway.
        m_outboxOpenArranged = true;
        // Weak, so that the waiting work does not keep the store alive after end() has given it
        // up.
        std::weak_ptr<OutboxStore> store = m_outboxStore;
        new AfterNextPaint(this, std::chrono::seconds(1), [store] {
            if (const std::shared_ptr<OutboxStore> open = store.lock())
                open->open();
        });
    }
    std::optional<QString> accountId;
    if (m_authController->session())
        accountId = m_authController->session()->account.id;
    // Changes that keep the account stop here. From none to "a" calls start("a"), "a" again does
    // nothing, "a" to "b" calls start("b") without a stop between, and a sign-out calls stop(). A
    // first change without a session equals the initial empty value, so nothing is stopped.
    if (accountId == m_lastAccountId)
        return;
    m_lastAccountId = accountId;
    if (!m_syncCoordinator)
        return;
    if (accountId)
        fireAndForget(lcApp(), m_syncCoordinator->start(*accountId));
    else
        fireAndForget(lcApp(), m_syncCoordinator->stop());
}

QCoro::Task<void> OvrelChatApp::handleAccountDeleted()
{
    QPointer<OvrelChatApp> self(this);
    if (m_authController->session() && m_syncCoordinator) {
        // Copied into the coroutine frame, because the session may change while clearAccount() is
        // suspended.
        const QString accountId = m_authController->session()->account.id;
        co_await m_syncCoordinator->clearAccount(accountId);
        if (!self)
            co_return;
    }
    AuthController *controller = m_authController.get();
    co_await controller->handleAuthenticationExpired();
}

// Not a coroutine itself: every step runs before it returns, and the task it gives back holds only
// the store. That is why the destructor may call it while the members are about to go.
QCoro::Task<void> OvrelChatApp::end()
{
    m_ended = true;
    // Cut first, so that a change reported during the teardown cannot start the sync again.
    disconnect(m_listener);
    // The router is a child widget's peer, deleted by the base class after the members here, so it
    // is disposed of while the services it uses still exist.
    if (m_router)
        m_router->dispose();
    if (m_syncCoordinator)
        m_syncCoordinator->dispose();
    m_authController->dispose();
    m_authRepository->close();
    closeClient(m_aiServiceRepository);
    closeClient(m_accountSecurityRepository);
    closeClient(m_chatClients);
    closeClient(m_usageRepository);
    closeClient(m_syncTransport);
    // Started here and not waited for: the store's own thread ends when its close completes.
    return closeStore(std::exchange(m_outboxStore, nullptr));
}

QCoro::Task<void> OvrelChatApp::shutdown()
{
    if (m_ended)
        co_return;
    // Nothing of `this` is touched after the wait, so the window may be deleted during it. A
    // second call returns at once, without waiting for a close still running.
    QCoro::Task<void> closing = end();
    co_await std::move(closing);
}

void OvrelChatApp::closeEvent(QCloseEvent *event)
{
    // Accepting would hide the window, and closing the last one can end the event loop before the
    // outbox store has closed.
    event->ignore();
    Q_EMIT closeRequested();
}

} // namespace ovrel

#include "moc_ovrel_chat_app.cpp"
