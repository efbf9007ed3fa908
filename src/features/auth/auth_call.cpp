/*
 * Awaits a call and turns its exception into the returned text; an empty optional means that the
 * call succeeded.
 */
#include "features/auth/auth_call.h"

namespace ovrel {

QCoro::Task<std::optional<QString>> failureTextOf(QCoro::Task<void> call, QString fallback)
{
    std::optional<QString> failure;
    try {
        co_await std::move(call);
    } catch (const AuthFailure &error) {
        failure = error.message();
    } catch (...) {
        failure = std::move(fallback);
    }
    co_return failure;
}

} // namespace ovrel
