#include "app/update_startup.h"

namespace ovrel {

// The update subsystem replaces both functions with its engine factory and lifecycle check.

QCoro::Task<AppUpdate> createAppUpdate()
{
    co_return AppUpdate{nullptr, QStringLiteral("0.1.0")};
}

QCoro::Task<void> exitAfterInstallerLifecycleIfNeeded(QStringList)
{
    co_return;
}

} // namespace ovrel
