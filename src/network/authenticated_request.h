#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

namespace ovrel {

enum class AuthenticatedRequestFailureKind { refreshUnavailable, credentialUnavailable };

class AuthenticatedRequestException : public std::exception
{
public:
    explicit AuthenticatedRequestException(AuthenticatedRequestFailureKind kind) : m_kind(kind) {}
    AuthenticatedRequestFailureKind kind() const { return m_kind; }
    const char *what() const noexcept override;

private:
    AuthenticatedRequestFailureKind m_kind;
};

// The one procedure for authenticated requests: sends with the trimmed token, and on 401 drops the
// refused response, asks once for a fresh token and sends once more. R is a whole or a streamed
// response; `statusOf` reads its status.
template <typename R>
QCoro::Task<R> sendAuthenticatedRequest(std::function<std::optional<QString>()> accessToken,
                                        std::function<QCoro::Task<void>()> onAuthenticationExpired,
                                        std::function<QCoro::Task<std::optional<QString>>(QString)> recoverAccessToken,
                                        std::function<QCoro::Task<R>(QString)> send,
                                        std::function<QCoro::Task<void>(R &)> discardUnauthorizedResponse = {});

} // namespace ovrel
