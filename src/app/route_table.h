#pragma once

#include "app/app_services.h"
#include "app/router.h"
#include "theme/theme_controller.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <functional>
#include <memory>

namespace ovrel {

class AuthController;
class UpdateEngine;

// Everything the route table hands to pages: the root's single instances.
struct RouteServices
{
    AuthController *controller = nullptr;
    std::shared_ptr<AiServiceRepository> aiServices;
    std::shared_ptr<AccountSecurityRepository> accountSecurity;
    ChatClients chat;
    std::shared_ptr<UsageRepository> usage;
    SyncControl *sync = nullptr;
    // None while the program has no sync service; so is the writer then.
    SyncCoordinator *coordinator = nullptr;
    std::shared_ptr<OutboxMutationWriter> mutationWriter;
    std::shared_ptr<UpdateEngine> updateEngine;
    QString installedVersion;
    ThemeController *theme = nullptr;
    // Awaits the controller's sign-out and drops its result.
    std::function<QCoro::Task<void>()> signOut;
    // The data privacy page's account-deleted callback.
    std::function<QCoro::Task<void>()> accountDeleted;
};

// The 18 routes of the program. The builders read `services` when they run, so it must outlive
// the router.
QList<RouteDefinition> buildRouteTable(const RouteServices *services);

// The shell around the four tab branches.
Router::ShellBuilder buildShell(const RouteServices *services);

} // namespace ovrel
