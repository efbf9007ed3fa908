#include "features/app_update/app_update_log.h"

namespace ovrel {

Q_LOGGING_CATEGORY(lcAppUpdate, "ovrel.app_update", QtInfoMsg)

} // namespace ovrel
