#pragma once

#include "features/auth/auth_failure.h"
#include "features/auth/auth_repository.h"
#include "support/pending_call.h"

#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace ovrel::test {

struct TokenPair
{
    QString accessToken;
    QString refreshToken;
};

// An AuthRepository whose calls the test answers by hand. It models the two tokens the way the
// real client keeps them: a refresh or a sign-in that succeeds stores the refresh token first and
// then keeps the access token (a refresh only while its "still current" check holds); signOut and
// invalidateLocalSession drop both.
class FakeAuthRepository final : public AuthRepository
{
public:
    FakeAuthRepository() = default;

    QCoro::Task<std::optional<AuthSession>> restoreSession() override;
    QCoro::Task<std::optional<QString>> refreshAccessToken(StillCurrent stillCurrent) override;
    QCoro::Task<AuthSession> signIn(SignInRequest request) override;
    QCoro::Task<RegistrationChallenge> startRegistration(QString email) override;
    QCoro::Task<AuthSession> verifyRegistration(VerifyRegistrationRequest request) override;
    QCoro::Task<PasswordResetChallenge> startPasswordReset(QString email) override;
    QCoro::Task<void> resetPassword(ResetPasswordRequest request) override;
    QCoro::Task<void> signOut(std::optional<QString> accessToken) override;
    QCoro::Task<void> invalidateLocalSession() override;
    std::optional<QString> accessToken() const override { return m_accessToken; }
    void close() override;

    // Answers the oldest refresh that is still open with new tokens.
    void answerRefresh(TokenPair tokens);
    void failRefresh(const AuthFailure &failure);

    void setAccessToken(std::optional<QString> token) { m_accessToken = std::move(token); }
    const std::optional<QString> &storedRefreshToken() const { return m_storedRefreshToken; }
    void setStoredRefreshToken(std::optional<QString> token) { m_storedRefreshToken = std::move(token); }
    // What a successful sign-in or registration verification keeps.
    void setTokensOnSessionStart(TokenPair tokens) { m_sessionTokens = std::move(tokens); }
    // Makes invalidateLocalSession fail after it dropped the access token, as a broken store would.
    void setInvalidationFails(bool fail) { m_invalidationFails = fail; }
    // Makes invalidateLocalSession wait, after dropping the access token, until the test answers
    // its entry in invalidateCalls.
    void setHoldInvalidations(bool hold) { m_holdInvalidations = hold; }
    // Refreshes answer at once with these tokens instead of waiting for the test.
    void setImmediateRefresh(std::optional<TokenPair> tokens) { m_immediateRefresh = std::move(tokens); }

    CallLog<std::optional<AuthSession>> restoreCalls;
    CallLog<TokenPair> refreshCalls;
    CallLog<AuthSession> signInCalls;
    CallLog<RegistrationChallenge> startRegistrationCalls;
    CallLog<AuthSession> verifyRegistrationCalls;
    CallLog<PasswordResetChallenge> startPasswordResetCalls;
    CallLog<void> resetPasswordCalls;
    CallLog<void> signOutCalls;
    // The token each sign-out's request to the service carried (none: no request was sent).
    std::vector<std::optional<QString>> signOutTokens;
    CallLog<void> invalidateCalls; // only while invalidations are held

    std::vector<SignInRequest> signInRequests;
    std::vector<QString> startRegistrationEmails;
    std::vector<VerifyRegistrationRequest> verifyRegistrationRequests;
    std::vector<QString> startPasswordResetEmails;
    std::vector<ResetPasswordRequest> resetPasswordRequests;
    int invalidateCount = 0;
    int closeCount = 0;
    // Refreshes answered after their check said they had been overtaken.
    int discardedRefreshes = 0;

private:
    QCoro::Task<AuthSession> startSession(std::shared_ptr<PendingCall<AuthSession>> call);

    std::optional<QString> m_accessToken;
    std::optional<QString> m_storedRefreshToken;
    TokenPair m_sessionTokens{QStringLiteral("access-session"), QStringLiteral("refresh-session")};
    bool m_invalidationFails = false;
    bool m_holdInvalidations = false;
    std::optional<TokenPair> m_immediateRefresh;
    std::size_t m_nextRefreshToAnswer = 0;
};

} // namespace ovrel::test
