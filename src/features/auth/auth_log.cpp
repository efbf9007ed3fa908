#include "features/auth/auth_log.h"

namespace ovrel {

Q_LOGGING_CATEGORY(lcAuth, "ovrel.auth", QtInfoMsg)

} // namespace ovrel
