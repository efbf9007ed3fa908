#pragma once

#include "core/async.h"
#include "features/auth/auth_failure.h"
#include "features/auth/auth_models.h"
#include "features/auth/auth_repository.h"
#include "network/http_client_core.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace ovrel {

enum class AuthBootstrapStatus
{
    checking,      // the start-up check runs
    ready,         // settled: signed in or not
    retryRequired, // the start-up check failed; lastFailure says why
};

// The sign-in state of the program, and the two capabilities it lends every service client:
// one token refresh at a time shared by all callers, and one local sign-out at a time.
// Emits changed() on every state change until it is disposed.
class AuthController : public QObject
{
    Q_OBJECT

public:
    explicit AuthController(std::shared_ptr<AuthRepository> repository, QObject *parent = nullptr);
    ~AuthController() override;

    AuthBootstrapStatus status() const { return m_status; }
    const std::optional<AuthSession> &session() const { return m_session; }
    const std::optional<AuthFailure> &lastFailure() const { return m_lastFailure; }
    // The repository's in-memory access token; the controller keeps no copy.
    std::optional<QString> accessToken() const;
    quint64 generation() const { return m_generation; }
    bool isBusy() const { return m_busy; }
    bool isDisposed() const { return m_disposed; }

    // The start-up check. Never fails.
    QCoro::Task<void> bootstrap();
    // Leaves a failed start-up check for the login page; the stored refresh token stays.
    void continueToLogin();
    // Both fail with the repository's failure and then change nothing.
    QCoro::Task<void> signIn(SignInRequest request);
    QCoro::Task<void> completeRegistration(VerifyRegistrationRequest request);
    // Straight through to the repository.
    QCoro::Task<RegistrationChallenge> startRegistration(QString email);
    QCoro::Task<PasswordResetChallenge> startPasswordReset(QString email);
    QCoro::Task<void> resetPassword(ResetPasswordRequest request);
    // Always ends signed out locally; gives the AuthFailure of the request, or none.
    QCoro::Task<std::optional<AuthFailure>> signOut();

    // A fresh token for a request refused with `refusedToken`, or none when none can be had.
    QCoro::Task<std::optional<QString>> recoverAccessToken(QString refusedToken);
    // The local sign-out after the service refused the credentials.
    QCoro::Task<void> handleAuthenticationExpired();

    // The three capabilities for a service client. Safe to call after the controller is gone:
    // they then give none and do nothing.
    AuthCallbacks callbacks();

    // Stops all notifications and disconnects the listeners. Running operations finish their
    // work on the repository but change nothing that anyone is told about.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> establishSession(std::function<QCoro::Task<AuthSession>()> call);
    QCoro::Task<void> waitForRefreshToSettle();
    QCoro::Task<std::optional<QString>> performAccessTokenRecovery(quint64 notedGeneration);
    QCoro::Task<void> invalidateAuthentication();
    bool isCurrent(quint64 notedGeneration) const { return m_generation == notedGeneration && m_session; }
    bool holdsAccessToken() const;
    void notify();

    std::shared_ptr<AuthRepository> m_repository;
    std::optional<AuthSession> m_session;
    AuthBootstrapStatus m_status = AuthBootstrapStatus::checking;
    std::optional<AuthFailure> m_lastFailure;
    SharedOperation<std::optional<QString>> m_recoveryOperation;
    SharedOperation<void> m_expiryOperation;
    quint64 m_generation = 0;
    // While a sign-out waits for a running refresh: its generation, and the token that refresh got.
    std::optional<quint64> m_signOutGeneration;
    std::optional<QString> m_tokenForSignOut;
    bool m_busy = false;
    bool m_disposed = false;
};

} // namespace ovrel
