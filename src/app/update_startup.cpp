#include "app/update_startup.h"

#include "features/app_update/app_update_factory.h"
#include "features/app_update/update_engine.h"
#include "features/app_update/update_models.h"

namespace ovrel {

QCoro::Task<AppUpdate> createAppUpdate()
{
    std::shared_ptr<UpdateEngine> engine = co_await createPlatformAppUpdateEngine();
    const QString version = versionWithoutBuild(engine->installedApplication().version);
    co_return AppUpdate{std::move(engine), version};
}

} // namespace ovrel
