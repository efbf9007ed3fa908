#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>

namespace ovrel {

class UpdateEngine;

// What main prepares before the interface starts: the update engine of this installation and the
// installed version text it reports.
struct AppUpdate
{
    std::shared_ptr<UpdateEngine> engine;
    QString installedVersion;
};

// The engine factory: never fails; without an update source it gives the engine that reports
// in-app updating as unavailable.
QCoro::Task<AppUpdate> createAppUpdate();

} // namespace ovrel
