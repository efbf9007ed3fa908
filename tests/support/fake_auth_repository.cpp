#include "fake_auth_repository.h"

namespace ovrel::test {

QCoro::Task<std::optional<AuthSession>> FakeAuthRepository::restoreSession()
{
    return awaitNewCall(restoreCalls);
}

QCoro::Task<std::optional<QString>> FakeAuthRepository::refreshAccessToken(StillCurrent stillCurrent)
{
    auto call = refreshCalls.add();
    if (m_immediateRefresh) {
        call->succeed(*m_immediateRefresh);
        ++m_nextRefreshToAnswer;
    }
    const TokenPair tokens = co_await call->wait();
    if (stillCurrent && !stillCurrent()) {
        ++discardedRefreshes;
        co_return tokens.accessToken;
    }
    m_storedRefreshToken = tokens.refreshToken;
    m_accessToken = tokens.accessToken;
    co_return tokens.accessToken;
}

void FakeAuthRepository::answerRefresh(TokenPair tokens)
{
    refreshCalls.at(m_nextRefreshToAnswer++).succeed(std::move(tokens));
}

void FakeAuthRepository::failRefresh(const AuthFailure &failure)
{
    refreshCalls.at(m_nextRefreshToAnswer++).fail(failure);
}

QCoro::Task<AuthSession> FakeAuthRepository::startSession(std::shared_ptr<PendingCall<AuthSession>> call)
{
    AuthSession session = co_await call->wait();
    m_storedRefreshToken = m_sessionTokens.refreshToken;
    m_accessToken = m_sessionTokens.accessToken;
    co_return session;
}

QCoro::Task<AuthSession> FakeAuthRepository::signIn(SignInRequest request)
{
    signInRequests.push_back(std::move(request));
    return startSession(signInCalls.add());
}

QCoro::Task<RegistrationChallenge> FakeAuthRepository::startRegistration(QString email)
{
    startRegistrationEmails.push_back(std::move(email));
    return awaitNewCall(startRegistrationCalls);
}

QCoro::Task<AuthSession> FakeAuthRepository::verifyRegistration(VerifyRegistrationRequest request)
{
    verifyRegistrationRequests.push_back(std::move(request));
    return startSession(verifyRegistrationCalls.add());
}

QCoro::Task<PasswordResetChallenge> FakeAuthRepository::startPasswordReset(QString email)
{
    startPasswordResetEmails.push_back(std::move(email));
    return awaitNewCall(startPasswordResetCalls);
}

QCoro::Task<void> FakeAuthRepository::resetPassword(ResetPasswordRequest request)
{
    resetPasswordRequests.push_back(std::move(request));
    return awaitNewCall(resetPasswordCalls);
}

QCoro::Task<void> FakeAuthRepository::signOut(std::optional<QString> accessToken)
{
    signOutTokens.push_back(accessToken && !accessToken->isEmpty() ? accessToken : m_accessToken);
    auto call = signOutCalls.add();
    std::exception_ptr failure;
    try {
        co_await call->wait();
    } catch (...) {
        failure = std::current_exception();
    }
    m_accessToken.reset();
    m_storedRefreshToken.reset();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> FakeAuthRepository::invalidateLocalSession()
{
    ++invalidateCount;
    m_accessToken.reset();
    if (m_holdInvalidations) {
        auto call = invalidateCalls.add();
        co_await call->wait();
    }
    if (m_invalidationFails)
        throw AuthFailure(FailureKind::protocol, QStringLiteral("本机安全存储清理失败，请检查系统设置。"));
    m_storedRefreshToken.reset();
    co_return;
}

void FakeAuthRepository::close()
{
    ++closeCount;
    m_accessToken.reset();
}

} // namespace ovrel::test
