#include "features/auth/http_auth_repository.h"

#include "core/json.h"
#include "features/auth/auth_failure.h"
#include "features/auth/auth_readers.h"
#include "network/http_types.h"
#include "platform/secure_refresh_token_store.h"

#include <boost/json/object.hpp>

namespace ovrel {
namespace detail {

struct HttpAuthState
{
    HttpAuthState(const QString &baseUrl, HttpAuthRepositoryOptions options)
        : core(baseUrl, AuthCallbacks{}, std::move(options.http)), tokenStore(std::move(options.tokenStore)),
          deviceDescriptorProvider(std::move(options.deviceDescriptorProvider))
    {
        if (!tokenStore)
            tokenStore = std::make_shared<SecureRefreshTokenStore>();
        if (!deviceDescriptorProvider)
            deviceDescriptorProvider = std::make_shared<PersistedDeviceDescriptorProvider>();
    }

    HttpClientCore core;
    std::shared_ptr<RefreshTokenStore> tokenStore;
    std::shared_ptr<DeviceDescriptorProvider> deviceDescriptorProvider;
    std::optional<QString> accessToken;
};

} // namespace detail

namespace {

using State = std::shared_ptr<detail::HttpAuthState>;

using auth_readers::IssuedTokens;

void requireStatus(const HttpResponse &response, int expected)
{
    auth_readers::requireStatus(response.status, response.body, expected);
}

boost::json::object decodeObject(const HttpResponse &response)
{
    return auth_readers::decodeObject(response.body);
}

HttpRequest jsonPost(const State &d, const QString &path, const std::optional<QString> &idempotencyWord,
                     const boost::json::object &body)
{
    HttpRequest request;
    request.method = "POST";
    request.url = d->core.resolve(path);
    request.headers.append(
        std::pair<QByteArray, QByteArray>("content-type", "application/json; charset=utf-8"));
    if (idempotencyWord)
        request.headers.append(std::pair<QByteArray, QByteArray>(
            "idempotency-key", HttpClientCore::idempotencyKey(*idempotencyWord).toUtf8()));
    request.body = json::write(body);
    return request;
}

HttpRequest bearerRequest(const State &d, QByteArray method, const QString &path, const QString &token)
{
    HttpRequest request;
    request.method = std::move(method);
    request.url = d->core.resolve(path);
    request.headers.append(std::pair<QByteArray, QByteArray>("authorization", "Bearer " + token.toUtf8()));
    return request;
}

QCoro::Task<HttpResponse> send(State d, HttpRequest request)
{
    try {
        co_return co_await d->core.send(std::move(request));
    } catch (const HttpTimeoutError &) {
        throw AuthFailure(FailureKind::connectivity, QStringLiteral("连接超时，请检查网络后重试。"));
    } catch (const HttpNetworkError &) {
        throw AuthFailure(FailureKind::connectivity,
                          QStringLiteral("暂时无法连接 OvrelChat，请检查网络后重试。"));
    }
}

QString normalizedEmail(const QString &email)
{
    return email.trimmed().toLower();
}

QCoro::Task<std::optional<QString>> readStoredToken(State d)
{
    std::optional<QString> token;
    try {
        token = co_await d->tokenStore->read();
    } catch (...) {
        throw AuthFailure(FailureKind::protocol, QStringLiteral("无法读取登录状态，请重新登录。"));
    }
    if (token && token->isEmpty())
        token.reset();
    co_return token;
}

QCoro::Task<void> removeStoredToken(State d)
{
    try {
        co_await d->tokenStore->remove();
    } catch (...) {
        throw AuthFailure(FailureKind::protocol, QStringLiteral("本机安全存储清理失败，请检查系统设置。"));
    }
}

// Stores the rotated refresh token, and only then keeps the new access token. A refresh that
// `stillCurrent` declares overtaken stores and keeps nothing; it is asked again after the write,
// because the write itself takes time.
QCoro::Task<void> acceptTokens(State d, IssuedTokens tokens, StillCurrent stillCurrent)
{
    if (stillCurrent && !stillCurrent())
        co_return;
    try {
        co_await d->tokenStore->write(tokens.refreshToken);
    } catch (...) {
        throw AuthFailure(FailureKind::protocol,
                          QStringLiteral("无法安全保存登录状态，请检查系统安全存储。"));
    }
    if (stillCurrent && !stillCurrent())
        co_return;
    d->accessToken = std::move(tokens.accessToken);
}

// The tokens are stored before the account fields are read.
QCoro::Task<AuthSession> acceptSession(State d, HttpResponse response)
{
    const boost::json::object body = decodeObject(response);
    co_await acceptTokens(d, auth_readers::readSessionTokens(body), StillCurrent());
    co_return AuthSession{auth_readers::readSessionAccount(body)};
}

// Gives the issued access token, also when it was not kept.
QCoro::Task<std::optional<QString>> refresh(State d, StillCurrent stillCurrent)
{
    const std::optional<QString> stored = co_await readStoredToken(d);
    if (!stored)
        throw AuthFailure(FailureKind::rejected, QStringLiteral("登录已过期，请重新登录。"), 401,
                          QStringLiteral("AUTHENTICATION_REQUIRED"));
    boost::json::object body;
    body["refresh_token"] = json::fromQString(*stored);
    const HttpResponse response = co_await send(
        d, jsonPost(d, QStringLiteral("auth/token-refreshes"), QStringLiteral("token-refresh"), body));
    requireStatus(response, 200);
    IssuedTokens tokens = auth_readers::readTokens(decodeObject(response));
    const QString issued = tokens.accessToken;
    co_await acceptTokens(d, std::move(tokens), std::move(stillCurrent));
    co_return issued;
}

QCoro::Task<void> invalidate(State d)
{
    d->accessToken.reset();
    co_await removeStoredToken(d);
}

QCoro::Task<std::optional<AuthSession>> restore(State d)
{
    const std::optional<QString> stored = co_await readStoredToken(d);
    if (!stored)
        co_return std::nullopt;

    bool refused = false;
    std::optional<AuthSession> session;
    try {
        co_await refresh(d, StillCurrent());
        const std::optional<QString> accessToken = d->accessToken;
        if (!accessToken || accessToken->isEmpty())
            throw AuthFailure(FailureKind::protocol, QStringLiteral("登录恢复响应不完整，请重新登录。"));
        const HttpResponse response =
            co_await send(d, bearerRequest(d, "GET", QStringLiteral("me"), *accessToken));
        requireStatus(response, 200);
        session = AuthSession{auth_readers::readAccount(decodeObject(response))};
    } catch (const AuthFailure &failure) {
        if (!failure.isRejectedWith(400) && !failure.isRejectedWith(401))
            throw;
        refused = true;
    }
    if (refused) {
        co_await invalidate(d);
        co_return std::nullopt;
    }
    co_return session;
}

QCoro::Task<AuthSession> signInWith(State d, SignInRequest request)
{
    const DeviceDescriptor device = co_await d->deviceDescriptorProvider->resolve();
    boost::json::object body;
    body["email"] = json::fromQString(normalizedEmail(request.email));
    body["password"] = json::fromQString(request.password);
    body["device"] = device.toJson();
    HttpResponse response =
        co_await send(d, jsonPost(d, QStringLiteral("auth/sessions"), std::nullopt, body));
    requireStatus(response, 201);
    co_return co_await acceptSession(d, std::move(response));
}

QCoro::Task<RegistrationChallenge> startRegistrationWith(State d, QString email)
{
    boost::json::object body;
    body["email"] = json::fromQString(normalizedEmail(email));
    body["locale"] = "zh-CN";
    const HttpResponse response = co_await send(
        d, jsonPost(d, QStringLiteral("auth/registrations"), QStringLiteral("registration"), body));
    requireStatus(response, 201);
    co_return auth_readers::readRegistrationChallenge(decodeObject(response));
}

QCoro::Task<AuthSession> verifyRegistrationWith(State d, VerifyRegistrationRequest request)
{
    const DeviceDescriptor device = co_await d->deviceDescriptorProvider->resolve();
    boost::json::object body;
    body["challenge_id"] = json::fromQString(request.challenge.id);
    body["verification_code"] = json::fromQString(request.verificationCode.trimmed());
    body["password"] = json::fromQString(request.password);
    body["device"] = device.toJson();
    HttpResponse response = co_await send(d, jsonPost(d, QStringLiteral("auth/registration-verifications"),
                                                      QStringLiteral("registration-verification"), body));
    requireStatus(response, 201);
    co_return co_await acceptSession(d, std::move(response));
}

QCoro::Task<PasswordResetChallenge> startPasswordResetWith(State d, QString email)
{
    boost::json::object body;
    body["email"] = json::fromQString(normalizedEmail(email));
    const HttpResponse response =
        co_await send(d, jsonPost(d, QStringLiteral("auth/password-reset-challenges"),
                                  QStringLiteral("password-reset-challenge"), body));
    requireStatus(response, 202);
    co_return auth_readers::readPasswordResetChallenge(decodeObject(response));
}

QCoro::Task<void> resetPasswordWith(State d, ResetPasswordRequest request)
{
    boost::json::object body;
    body["challenge_id"] = json::fromQString(request.challenge.requestId);
    body["verification_code"] = json::fromQString(request.verificationCode.trimmed());
    body["new_password"] = json::fromQString(request.newPassword);
    const HttpResponse response = co_await send(
        d, jsonPost(d, QStringLiteral("auth/password-resets"), QStringLiteral("password-reset"), body));
    requireStatus(response, 204);
}

// The local clean-up runs whatever the service said; its own failure outranks the request's.
QCoro::Task<void> signOutWith(State d, std::optional<QString> accessToken)
{
    std::exception_ptr requestFailure;
    if (!accessToken || accessToken->isEmpty())
        accessToken = d->accessToken;
    if (const std::optional<QString> token = accessToken; token && !token->isEmpty()) {
        try {
            const HttpResponse response =
                co_await send(d, bearerRequest(d, "DELETE", QStringLiteral("auth/session"), *token));
            requireStatus(response, 204);
        } catch (...) {
            requestFailure = std::current_exception();
        }
    }
    co_await invalidate(d);
    if (requestFailure)
        std::rethrow_exception(requestFailure);
}

} // namespace

HttpAuthRepository::HttpAuthRepository(const QString &baseUrl, HttpAuthRepositoryOptions options)
    : d(std::make_shared<detail::HttpAuthState>(baseUrl, std::move(options)))
{
}

HttpAuthRepository::~HttpAuthRepository()
{
    d->accessToken.reset();
    d->core.close();
}

QCoro::Task<std::optional<AuthSession>> HttpAuthRepository::restoreSession()
{
    return restore(d);
}

QCoro::Task<std::optional<QString>> HttpAuthRepository::refreshAccessToken(StillCurrent stillCurrent)
{
    return refresh(d, std::move(stillCurrent));
}

QCoro::Task<AuthSession> HttpAuthRepository::signIn(SignInRequest request)
{
    return signInWith(d, std::move(request));
}

QCoro::Task<RegistrationChallenge> HttpAuthRepository::startRegistration(QString email)
{
    return startRegistrationWith(d, std::move(email));
}

QCoro::Task<AuthSession> HttpAuthRepository::verifyRegistration(VerifyRegistrationRequest request)
{
    return verifyRegistrationWith(d, std::move(request));
}

QCoro::Task<PasswordResetChallenge> HttpAuthRepository::startPasswordReset(QString email)
{
    return startPasswordResetWith(d, std::move(email));
}

QCoro::Task<void> HttpAuthRepository::resetPassword(ResetPasswordRequest request)
{
    return resetPasswordWith(d, std::move(request));
}

QCoro::Task<void> HttpAuthRepository::signOut(std::optional<QString> accessToken)
{
    return signOutWith(d, std::move(accessToken));
}

QCoro::Task<void> HttpAuthRepository::invalidateLocalSession()
{
    return invalidate(d);
}

std::optional<QString> HttpAuthRepository::accessToken() const
{
    return d->accessToken;
}

void HttpAuthRepository::close()
{
    d->accessToken.reset();
    d->core.close();
}

} // namespace ovrel
