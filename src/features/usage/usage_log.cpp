#include "features/usage/usage_log.h"

namespace ovrel {

Q_LOGGING_CATEGORY(lcUsage, "ovrel.usage", QtInfoMsg)

} // namespace ovrel
