#pragma once

#include "features/auth/auth_failure.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace ovrel {

// What a sign-in screen shows for a call that failed: the AuthFailure's own message, or the
// screen's fallback text for any other error.
QCoro::Task<std::optional<QString>> failureTextOf(QCoro::Task<void> call, QString fallback);

template <typename T> struct AuthCallOutcome
{
    std::optional<T> value;
    std::optional<QString> failure;
};

template <typename T> QCoro::Task<AuthCallOutcome<T>> outcomeOf(QCoro::Task<T> call, QString fallback)
{
    AuthCallOutcome<T> outcome;
    try {
        outcome.value = co_await std::move(call);
    } catch (const AuthFailure &error) {
        outcome.failure = error.message();
    } catch (...) {
        outcome.failure = std::move(fallback);
    }
    co_return outcome;
}

} // namespace ovrel
