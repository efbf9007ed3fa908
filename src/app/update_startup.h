#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>

namespace ovrel {

class UpdateEngine;

// What main prepares before the interface starts: the update engine of this installation (none
// until the update subsystem is part of the program) and the installed version text it reports.
struct AppUpdate
{
    std::shared_ptr<UpdateEngine> engine;
    QString installedVersion;
};

// The engine factory: never fails; without an update source it gives the engine that reports
// in-app updating as unavailable, whose installed version is the fallback "0.1.0".
QCoro::Task<AppUpdate> createAppUpdate();

// Ends the process with status 0 on one of the installer's lifecycle arguments; otherwise completes
// at once.
QCoro::Task<void> exitAfterInstallerLifecycleIfNeeded(QStringList arguments);

} // namespace ovrel
