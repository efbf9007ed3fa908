#pragma once

#include "app/app_services.h"
#include "app/route_table.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

namespace ovrel {

class AuthController;
class Router;
class ThemeController;
class UpdateEngine;

// The program's window and its composition root: creates every long-lived object in a fixed
// order, owns them (not the update engine), builds the router, and closes everything again when
// it ends.
class OvrelChatApp : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        ServiceFactory factory;
        QString baseUrl;
        HttpClientSettings http;
        std::shared_ptr<UpdateEngine> updateEngine;
        QString installedVersion = QStringLiteral("0.1.0");
        // Theme switches animate over this long; 0 applies them at once.
        int themeAnimationMilliseconds = 200;
    };

    // Fails when a client refuses the base URL: the program cannot start.
    explicit OvrelChatApp(Options options, QWidget *parent = nullptr);
    // Runs the ending steps when shutdown() has not.
    ~OvrelChatApp() override;

    // The ending steps in order; the returned task completes once the outbox store is closed.
    // Nothing waits for it inside the ending order itself.
    QCoro::Task<void> shutdown();

    AuthController *authController() const { return m_authController.get(); }
    Router *router() const { return m_router; }
    SyncControl *syncControl() const { return m_syncCoordinator.get(); }
    ThemeController *themeController() const { return m_theme; }
    const std::optional<QString> &lastAccountId() const { return m_lastAccountId; }

    // The data privacy page's callback after the service accepted the account's deletion.
    QCoro::Task<void> handleAccountDeleted();

Q_SIGNALS:
    // The user closed the window; main then shuts down.
    void closeRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void handleAuthStateChanged();
    // The ending steps; gives the running close of the outbox store.
    QCoro::Task<void> end();

    ThemeController *m_theme;
    std::shared_ptr<AuthRepository> m_authRepository;
    std::unique_ptr<AuthController> m_authController;
    ServiceClient<AiServiceRepository> m_aiServiceRepository;
    ServiceClient<AccountSecurityRepository> m_accountSecurityRepository;
    ChatServiceClients m_chatClients;
    ServiceClient<UsageRepository> m_usageRepository;
    std::shared_ptr<UpdateEngine> m_updateEngine;
    ServiceClient<SyncTransport> m_syncTransport;
    std::shared_ptr<OutboxStore> m_outboxStore;
    std::unique_ptr<SyncControl> m_syncCoordinator;
    std::shared_ptr<OutboxMutationWriter> m_mutationWriter;
    RouteServices m_routeServices;
    QPointer<Router> m_router;
    QMetaObject::Connection m_listener;
    std::optional<QString> m_lastAccountId;
    bool m_outboxOpenArranged = false;
    bool m_ended = false;
};

} // namespace ovrel
