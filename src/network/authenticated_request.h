#pragma once

#include "core/failure_log.h"
#include "core/log_categories.h"
#include "network/http_client_core.h"
#include "network/http_types.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace ovrel {

enum class AuthenticatedRequestFailureKind
{
    refreshUnavailable,
    credentialUnavailable
};

class AuthenticatedRequestException : public std::exception
{
public:
    explicit AuthenticatedRequestException(AuthenticatedRequestFailureKind kind) : m_kind(kind) {}
    AuthenticatedRequestFailureKind kind() const { return m_kind; }
    const char *what() const noexcept override;

    static const AuthenticatedRequestException &refreshUnavailable()
    {
        static const AuthenticatedRequestException instance(
            AuthenticatedRequestFailureKind::refreshUnavailable);
        return instance;
    }
    static const AuthenticatedRequestException &credentialUnavailable()
    {
        static const AuthenticatedRequestException instance(
            AuthenticatedRequestFailureKind::credentialUnavailable);
        return instance;
    }

private:
    AuthenticatedRequestFailureKind m_kind;
};

// The status of the response types that sendAuthenticatedRequest handles (found by argument lookup).
inline int statusOf(const HttpResponse &response)
{
    return response.status;
}
inline int statusOf(const std::unique_ptr<StreamedResponse> &response)
{
    return response ? response->status() : 0;
}

namespace detail {

inline QString usableToken(const std::optional<QString> &token)
{
    return token ? token->trimmed() : QString();
}

// Runs the expiry callback; a callback that throws at once or fails later is ignored alike,
// so the failure that follows is always the credential one.
inline QCoro::Task<void> invalidateSilently(std::function<QCoro::Task<void>()> onAuthenticationExpired)
{
    if (!onAuthenticationExpired)
        co_return;
    std::optional<QCoro::Task<void>> expiry;
    try {
        expiry.emplace(onAuthenticationExpired());
    } catch (...) {
        logFailure(lcNetwork(), "session expiry not handled", std::current_exception());
        co_return;
    }
    try {
        co_await std::move(*expiry);
    } catch (...) {
        logFailure(lcNetwork(), "session expiry not handled", std::current_exception());
    }
}

} // namespace detail

// The one procedure for authenticated requests: sends with the trimmed token, and on 401 drops the
// refused response, asks once for a fresh token and sends once more. R is a whole or a streamed
// response; `statusOf` reads its status.
template <typename R>
QCoro::Task<R>
sendAuthenticatedRequest(std::function<std::optional<QString>()> accessToken,
                         std::function<QCoro::Task<void>()> onAuthenticationExpired,
                         std::function<QCoro::Task<std::optional<QString>>(QString)> recoverAccessToken,
                         std::function<QCoro::Task<R>(QString)> send,
                         std::function<QCoro::Task<void>(R &)> discardUnauthorizedResponse)
{
    const QString token = detail::usableToken(accessToken ? accessToken() : std::nullopt);
    if (token.isEmpty()) {
        co_await detail::invalidateSilently(onAuthenticationExpired);
        throw AuthenticatedRequestException::credentialUnavailable();
    }

    std::optional<R> refused;
    {
        R first = co_await send(token);
        if (statusOf(first) != 401)
            co_return std::move(first);
        refused.emplace(std::move(first));
    }
    if (discardUnauthorizedResponse)
        co_await discardUnauthorizedResponse(*refused);
    refused.reset();

    std::optional<QString> recovered;
    bool recoveryFailed = false;
    if (recoverAccessToken) {
        try {
            recovered = co_await recoverAccessToken(token);
        } catch (...) {
            logFailure(lcNetwork(), "access token not recovered", std::current_exception());
            recoveryFailed = true;
        }
    }
    if (recoveryFailed)
        throw AuthenticatedRequestException::refreshUnavailable();
    const QString fresh = detail::usableToken(recovered);
    if (fresh.isEmpty()) {
        co_await detail::invalidateSilently(onAuthenticationExpired);
        throw AuthenticatedRequestException::credentialUnavailable();
    }

    {
        R second = co_await send(fresh);
        if (statusOf(second) != 401)
            co_return std::move(second);
        refused.emplace(std::move(second));
    }
    if (discardUnauthorizedResponse)
        co_await discardUnauthorizedResponse(*refused);
    refused.reset();
    co_await detail::invalidateSilently(onAuthenticationExpired);
    throw AuthenticatedRequestException::credentialUnavailable();
}

} // namespace ovrel
