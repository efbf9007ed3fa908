#pragma once

#include "features/auth/auth_models.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace ovrel {

// Asked right before a refreshed token pair is kept: false when the refresh has been overtaken
// (by a sign-in, a sign-out or a local sign-out) and its result must count for nothing.
using StillCurrent = std::function<bool()>;

// The client of the sign-in part of the service. Every failure is an AuthFailure, except errors of
// the preferences store while the device id is resolved, which pass through unchanged.
class AuthRepository
{
public:
    virtual ~AuthRepository() = default;

    // The session from the stored refresh token; none when nothing is stored or the service
    // refused it with 400 or 401 (the stored token is then removed).
    virtual QCoro::Task<std::optional<AuthSession>> restoreSession() = 0;
    // Stores the rotated refresh token, then keeps the new access token, and gives the access token
    // that the service issued. When `stillCurrent` is given and says false once the answer is in,
    // nothing is stored or kept and the call completes normally; the issued token is still given,
    // for a sign-out that overtook the refresh to end the service's session with.
    virtual QCoro::Task<std::optional<QString>> refreshAccessToken(StillCurrent stillCurrent) = 0;
    virtual QCoro::Task<AuthSession> signIn(SignInRequest request) = 0;
    virtual QCoro::Task<RegistrationChallenge> startRegistration(QString email) = 0;
    virtual QCoro::Task<AuthSession> verifyRegistration(VerifyRegistrationRequest request) = 0;
    virtual QCoro::Task<PasswordResetChallenge> startPasswordReset(QString email) = 0;
    virtual QCoro::Task<void> resetPassword(ResetPasswordRequest request) = 0;
    // Asks the service to end the session with `accessToken`, or with the held access token when
    // none is given, then always drops the tokens locally.
    virtual QCoro::Task<void> signOut(std::optional<QString> accessToken) = 0;
    // Drops the access token, then removes the stored refresh token.
    virtual QCoro::Task<void> invalidateLocalSession() = 0;

    // The access token, held in memory only.
    virtual std::optional<QString> accessToken() const = 0;
    // Drops the access token and closes the HTTP client; the stored refresh token stays.
    virtual void close() = 0;
};

} // namespace ovrel
