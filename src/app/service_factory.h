#pragma once

#include "app/app_services.h"

namespace ovrel {

// The factory of the program: the real clients over HTTPS, the platform's outbox store.
ServiceFactory defaultServiceFactory();

// The coordinator stand-in used until the sync coordinator is plugged in: always offline, and
// start, stop and clearAccount only record nothing and complete.
std::unique_ptr<SyncControl> makeIdleSyncControl();

} // namespace ovrel
