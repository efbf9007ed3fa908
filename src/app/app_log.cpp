#include "app/app_log.h"

namespace ovrel {

Q_LOGGING_CATEGORY(lcApp, "ovrel.app", QtInfoMsg)

} // namespace ovrel
