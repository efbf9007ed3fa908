#include "features/account_security/account_security_log.h"

namespace ovrel {

Q_LOGGING_CATEGORY(lcAccountSecurity, "ovrel.account_security", QtInfoMsg)

} // namespace ovrel
