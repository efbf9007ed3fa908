#include "features/account_security/account_security_log.h"

#include "core/failure.h"
#include "core/failure_log.h"

namespace ovrel {

Q_LOGGING_CATEGORY(lcAccountSecurity, "ovrel.account_security", QtInfoMsg)

QString caughtAccountFailureText(const char *context)
{
    const std::exception_ptr failure = std::current_exception();
    reportUnhandledFailure(lcAccountSecurity(), context, failure);
    return userTextOf(failure, QString::fromUtf8("请求未能完成，请稍后重试。"));
}

} // namespace ovrel
