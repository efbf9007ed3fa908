#pragma once

#include "features/auth/auth_failure.h"
#include "features/auth/auth_repository.h"

#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace ovrel::test {

// One call that the test answers by hand. The waiting coroutine resumes inside succeed()/fail().
template <typename T> class PendingCall
{
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

    struct State
    {
        bool done = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
    };

public:
    struct Awaiter
    {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
        T await_resume()
        {
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return *state->value;
        }
    };

    Awaiter wait() const { return Awaiter{m_state}; }
    bool isDone() const { return m_state->done; }
    bool isWaiting() const { return !m_state->done && m_state->waiter; }

    template <typename V = T>
    requires(!std::is_void_v<V>) void succeed(V value)
    {
        m_state->value.emplace(std::move(value));
        finish();
    }
    void succeed() requires std::is_void_v<T>
    {
        m_state->value.emplace(true);
        finish();
    }
    template <typename E> void fail(E error)
    {
        m_state->error = std::make_exception_ptr(std::move(error));
        finish();
    }

private:
    void finish()
    {
        if (m_state->done)
            throw std::logic_error("call answered twice");
        m_state->done = true;
        if (auto waiter = std::exchange(m_state->waiter, {}))
            waiter.resume();
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Every call of one operation, in order.
template <typename T> class CallLog
{
public:
    std::shared_ptr<PendingCall<T>> add()
    {
        m_calls.push_back(std::make_shared<PendingCall<T>>());
        return m_calls.back();
    }
    std::size_t count() const { return m_calls.size(); }
    PendingCall<T> &at(std::size_t index) { return *m_calls.at(index); }
    PendingCall<T> &last() { return *m_calls.at(m_calls.size() - 1); }

private:
    std::vector<std::shared_ptr<PendingCall<T>>> m_calls;
};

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
    QCoro::Task<void> refreshAccessToken(StillCurrent stillCurrent) override;
    QCoro::Task<AuthSession> signIn(SignInRequest request) override;
    QCoro::Task<RegistrationChallenge> startRegistration(QString email) override;
    QCoro::Task<AuthSession> verifyRegistration(VerifyRegistrationRequest request) override;
    QCoro::Task<PasswordResetChallenge> startPasswordReset(QString email) override;
    QCoro::Task<void> resetPassword(ResetPasswordRequest request) override;
    QCoro::Task<void> signOut() override;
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
