#include "features/account_security/account_security_exception.h"

#include "core/failure_log.h"
#include "core/log_categories.h"

namespace ovrel {

QString caughtAccountFailureText(const char *context)
{
    const std::exception_ptr failure = std::current_exception();
    reportUnhandledFailure(lcAccountSecurity(), context, failure);
    return userTextOf(failure, QStringLiteral("请求未能完成，请稍后重试。"));
}

} // namespace ovrel
