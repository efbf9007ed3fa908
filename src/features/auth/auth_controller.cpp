/*
 * Holds the sign-in state on top of the repository and emits changed() when it has moved on.
 * Sign-in, sign-out and expiry raise m_generation, so a token refresh that began under an older
 * number can tell that it was overtaken. m_busy keeps recovery and expiry out while a sign-in or
 * sign-out runs, and refresh and expiry each go through a shared operation that later callers
 * join. The controller may be destroyed during a co_await, so the coroutines that go on to touch
 * it check a QPointer first and keep their own repository pointer.
 */
#include "features/auth/auth_controller.h"

#include "core/failure_log.h"
#include "core/log_categories.h"

#include <QPointer>

namespace ovrel {
namespace {

// A finished task for callbacks() to return when the controller is gone.
QCoro::Task<void> nothing()
{
    co_return;
}

QCoro::Task<std::optional<QString>> noToken()
{
    co_return std::nullopt;
}

} // namespace

AuthController::AuthController(std::shared_ptr<AuthRepository> repository, QObject *parent)
    : QObject(parent), m_repository(std::move(repository))
{
}

AuthController::~AuthController() = default;

std::optional<QString> AuthController::accessToken() const
{
    return m_repository->accessToken();
}

bool AuthController::holdsAccessToken() const
{
    const std::optional<QString> token = m_repository->accessToken();
    // A token of blanks counts as none.
    return token && !token->trimmed().isEmpty();
}

void AuthController::notify()
{
    if (!m_disposed)
        Q_EMIT changed();
}

QCoro::Task<void> AuthController::bootstrap()
{
    QPointer<AuthController> self(this);
    const std::shared_ptr<AuthRepository> repository = m_repository;
    m_status = AuthBootstrapStatus::checking;
    m_lastFailure.reset();
    notify();

    std::optional<AuthSession> restored;
    std::optional<AuthFailure> failure;
    try {
        restored = co_await repository->restoreSession();
    } catch (const AuthFailure &error) {
        logFailure(lcAuth(), "session not restored", std::current_exception());
        failure = error;
    } catch (...) {
        logFailure(lcAuth(), "session not restored", std::current_exception());
        // Other errors are turned into an AuthFailure too, so retryRequired comes with a message
        // to show in either case.
        failure = AuthFailure(FailureKind::protocol, QStringLiteral("登录状态检查失败，请重试。"));
    }
    if (!self || self->m_disposed)
        co_return;

    if (failure) {
        self->m_session.reset();
        self->m_lastFailure = std::move(failure);
        self->m_status = AuthBootstrapStatus::retryRequired;
    } else {
        self->m_session = std::move(restored);
        // Only a session that was really restored starts a new generation; an empty result leaves
        // the number alone and still ends in ready.
        if (self->m_session)
            ++self->m_generation;
        self->m_status = AuthBootstrapStatus::ready;
    }
    self->notify();
}

// Leads from retryRequired to ready without a session. It changes only the controller's own fields
// and does not call the repository.
void AuthController::continueToLogin()
{
    ++m_generation;
    m_session.reset();
    m_status = AuthBootstrapStatus::ready;
    m_lastFailure.reset();
    notify();
}

QCoro::Task<void> AuthController::signIn(SignInRequest request)
{
    const std::shared_ptr<AuthRepository> repository = m_repository;
    // The call is wrapped, not started: a QCoro task begins to run as soon as it is created, which
    // would be before establishSession() has let a running refresh settle.
    std::function<QCoro::Task<AuthSession>()> call = [repository, request] {
        return repository->signIn(request);
    };
    return establishSession(std::move(call));
}

QCoro::Task<void> AuthController::completeRegistration(VerifyRegistrationRequest request)
{
    const std::shared_ptr<AuthRepository> repository = m_repository;
    std::function<QCoro::Task<AuthSession>()> call = [repository, request] {
        return repository->verifyRegistration(request);
    };
    // Takes the same path as signIn(), so a verified registration leaves the user signed in.
    return establishSession(std::move(call));
}

QCoro::Task<void> AuthController::establishSession(std::function<QCoro::Task<AuthSession>()> call)
{
    QPointer<AuthController> self(this);
    // Raised before the first wait, so that a running refresh is already overtaken, and again once
    // the new session is in place. From 4 it goes to 5 and then 6; a refresh that noted 4 matches
    // neither.
    ++m_generation;
    m_busy = true;
    co_await waitForRefreshToSettle();

    std::optional<AuthSession> session;
    std::exception_ptr failure;
    try {
        session = co_await call();
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the failure is rethrown; otherwise one failed sign-in would block token
    // recovery and expiry from then on. The former session and status stay as they were after a
    // failure.
    if (self)
        self->m_busy = false;
    if (failure)
        std::rethrow_exception(failure);
    if (!self)
        co_return;

    self->m_session = std::move(session);
    ++self->m_generation;
    self->m_status = AuthBootstrapStatus::ready;
    self->notify();
}

QCoro::Task<RegistrationChallenge> AuthController::startRegistration(QString email)
{
    return m_repository->startRegistration(std::move(email));
}

QCoro::Task<PasswordResetChallenge> AuthController::startPasswordReset(QString email)
{
    return m_repository->startPasswordReset(std::move(email));
}

QCoro::Task<void> AuthController::resetPassword(ResetPasswordRequest request)
{
    return m_repository->resetPassword(std::move(request));
}

QCoro::Task<std::optional<AuthFailure>> AuthController::signOut()
{
    QPointer<AuthController> self(this);
    const std::shared_ptr<AuthRepository> repository = m_repository;
    ++m_generation;
    m_busy = true;
    const quint64 generation = m_generation;
    // Marks this sign-out as the one waiting for the refresh. If the refresh noted 7 and this call
    // raised the number to 8, the refresh finds both m_signOutGeneration and m_generation at 8 and
    // leaves its token in m_tokenForSignOut. Had a sign-in raised it to 9 meanwhile, the token
    // would be dropped.
    m_signOutGeneration = generation;
    m_tokenForSignOut.reset();
    co_await waitForRefreshToSettle();

    // The refresh waited for may have been the answer to the held token's refusal: its token is
    // the one the service still honours for this session.
    std::optional<QString> refreshed;
    if (self && self->m_signOutGeneration == generation) {
        // Taken out, not copied, so that no later sign-out finds it. A second sign-out during the
        // wait has replaced the mark, and then this one passes no token.
        refreshed = std::exchange(self->m_tokenForSignOut, std::nullopt);
        self->m_signOutGeneration.reset();
    }
    std::exception_ptr failure;
    try {
        co_await repository->signOut(std::move(refreshed));
    } catch (...) {
        failure = std::current_exception();
        logFailure(lcAuth(), "sign-out failed", failure);
    }
    if (self) {
        self->m_busy = false;
        // The local session ends even when the repository call failed; the failure is only
        // reported afterwards.
        self->m_session.reset();
        self->m_status = AuthBootstrapStatus::ready;
        self->notify();
    }
    if (!failure)
        co_return std::nullopt;

    std::optional<AuthFailure> authFailure;
    try {
        // Sorts the failure by type: an AuthFailure becomes the return value, while another
        // exception is not caught here and reaches the awaiting caller.
        std::rethrow_exception(failure);
    } catch (const AuthFailure &error) {
        authFailure = error;
    }
    co_return authFailure;
}

// Callers raise m_generation and set m_busy first, so the refresh they wait for counts as
// overtaken and recoverAccessToken() starts no new one meanwhile.
QCoro::Task<void> AuthController::waitForRefreshToSettle()
{
    if (!m_recoveryOperation.isRunning())
        co_return;
    // Only joins the running refresh; never starts one.
    std::function<QCoro::Task<std::optional<QString>>()> none = [] { return noToken(); };
    try {
        co_await m_recoveryOperation.run(std::move(none));
    } catch (...) {
        // How the refresh ended does not matter to the operation that waits for it.
        logFailure(lcAuth(), "token refresh failed", std::current_exception());
    }
}

QCoro::Task<std::optional<QString>> AuthController::recoverAccessToken(QString refusedToken)
{
    // While a sign-in, registration, sign-out or local sign-out runs, a refused request must not
    // start a refresh for a session that is being replaced or ended.
    if (m_busy || !m_session || m_expiryOperation.isRunning())
        co_return std::nullopt;
    if (const std::optional<QString> held = m_repository->accessToken()) {
        const QString token = held->trimmed();
        if (!token.isEmpty() && token != refusedToken.trimmed())
            co_return token; // another request has refreshed it already
    }
    // Noted before the refresh starts. A caller that joins a running refresh shares its result,
    // and the number noted by the one that started it applies.
    const quint64 noted = m_generation;
    std::function<QCoro::Task<std::optional<QString>>()> start = [this, noted] {
        return performAccessTokenRecovery(noted);
    };
    co_return co_await m_recoveryOperation.run(std::move(start));
}

QCoro::Task<std::optional<QString>> AuthController::performAccessTokenRecovery(quint64 notedGeneration)
{
    QPointer<AuthController> self(this);
    const std::shared_ptr<AuthRepository> repository = m_repository;
    // Asked by the repository right before it stores the rotated token, and again before it keeps
    // the new access token: a refresh overtaken meanwhile stores and hands out nothing.
    StillCurrent stillCurrent = [self, notedGeneration] { return self && self->isCurrent(notedGeneration); };

    bool refused = false;
    std::optional<QString> issued;
    try {
        issued = co_await repository->refreshAccessToken(stillCurrent);
    } catch (const AuthFailure &failure) {
        // Only a 400 or 401 means that the session is over. Other failures, such as a lost
        // connection, go to the caller and leave the session in place.
        if (!failure.isRejectedWith(400) && !failure.isRejectedWith(401))
            throw;
        // Only noted here, because co_await is not allowed inside a catch block.
        refused = true;
    }
    if (!self)
        co_return std::nullopt;

    if (refused) {
        try {
            co_await self->handleAuthenticationExpired();
        } catch (...) {
            // The session is cleared even when the stored token could not be removed.
            logFailure(lcAuth(), "expired session not cleared", std::current_exception());
        }
        co_return std::nullopt;
    }
    if (!self->isCurrent(notedGeneration)) {
        // Overtaken: restores nothing and goes to no request. Only a sign-out that is waiting for
        // this refresh, and that nothing has overtaken in turn, ends the service's session with it.
        if (self->m_signOutGeneration == self->m_generation)
            self->m_tokenForSignOut = std::move(issued);
        co_return std::nullopt;
    }
    // Hands out what the repository holds now; the value in issued serves only the handover to a
    // sign-out.
    co_return repository->accessToken();
}

QCoro::Task<void> AuthController::handleAuthenticationExpired()
{
    if (m_busy)
        co_return;
    // Once the session and token are gone, a late report of the same expiry has nothing left to
    // do. While the expiry still runs, the caller goes on to join it and learns how it ended.
    if (!m_expiryOperation.isRunning() && !m_session && !holdsAccessToken())
        co_return;
    std::function<QCoro::Task<void>()> start = [this] { return invalidateAuthentication(); };
    co_await m_expiryOperation.run(std::move(start));
}

QCoro::Task<void> AuthController::invalidateAuthentication()
{
    QPointer<AuthController> self(this);
    const std::shared_ptr<AuthRepository> repository = m_repository;
    // Raised before the repository is asked, so a refresh still running cannot bring the expired
    // session back.
    ++m_generation;

    std::exception_ptr failure;
    try {
        co_await repository->invalidateLocalSession();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        self->m_session.reset();
        self->m_status = AuthBootstrapStatus::ready;
        self->notify();
    }
    // Rethrown only after the local state is cleared, so the caller learns of the failure but
    // finds no session.
    if (failure)
        std::rethrow_exception(failure);
}

AuthCallbacks AuthController::callbacks()
{
    // The callbacks may outlive the controller; they then answer as if nobody were signed in. The
    // lambdas return the task without awaiting it, so none of them reads its capture after it has
    // returned.
    QPointer<AuthController> self(this);
    AuthCallbacks callbacks;
    callbacks.accessToken = [self]() -> std::optional<QString> {
        return self ? self->accessToken() : std::nullopt;
    };
    callbacks.onAuthenticationExpired = [self]() -> QCoro::Task<void> {
        return self ? self->handleAuthenticationExpired() : nothing();
    };
    callbacks.recoverAccessToken = [self](QString refusedToken) -> QCoro::Task<std::optional<QString>> {
        return self ? self->recoverAccessToken(std::move(refusedToken)) : noToken();
    };
    return callbacks;
}

// Silences the controller before its destruction: notify() emits nothing more and a running
// bootstrap() drops its result. A running sign-in or sign-out still finishes and updates the
// fields, but without a signal.
void AuthController::dispose()
{
    m_disposed = true;
    disconnect(this, &AuthController::changed, nullptr, nullptr);
}

} // namespace ovrel

#include "moc_auth_controller.cpp"
