#include "features/sync/sync_log.h"

namespace ovrel {

Q_LOGGING_CATEGORY(lcSync, "ovrel.sync", QtInfoMsg)

} // namespace ovrel
