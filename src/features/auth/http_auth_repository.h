#pragma once

#include "features/auth/auth_repository.h"
#include "features/auth/device_descriptor_provider.h"
#include "network/http_client_core.h"
#include "platform/refresh_token_store.h"

#include <memory>

namespace ovrel {

namespace detail {
struct HttpAuthState;
}

// What the program fixes and tests replace: the HTTP settings (time-out, the test server's CA),
// the refresh token store (the secure store when unset) and the device provider (the persisted one
// on the native preferences when unset).
struct HttpAuthRepositoryOptions
{
    HttpClientSettings http;
    std::shared_ptr<RefreshTokenStore> tokenStore;
    std::shared_ptr<DeviceDescriptorProvider> deviceDescriptorProvider;
};

// The client of the sign-in part of the service API. The access token lives in memory only; the
// refresh token lives in the token store. Sends no request through the authenticated-request
// procedure: every POST goes without an authorization header.
class HttpAuthRepository final : public AuthRepository
{
public:
    // Fails with ArgumentError ("API 地址无效" / "API 地址必须使用 HTTPS", argument "baseUrl").
    explicit HttpAuthRepository(const QString &baseUrl, HttpAuthRepositoryOptions options = {});
    ~HttpAuthRepository() override;
    HttpAuthRepository(const HttpAuthRepository &) = delete;
    HttpAuthRepository &operator=(const HttpAuthRepository &) = delete;

    QCoro::Task<std::optional<AuthSession>> restoreSession() override;
    QCoro::Task<std::optional<QString>> refreshAccessToken(StillCurrent stillCurrent) override;
    QCoro::Task<AuthSession> signIn(SignInRequest request) override;
    QCoro::Task<RegistrationChallenge> startRegistration(QString email) override;
    QCoro::Task<AuthSession> verifyRegistration(VerifyRegistrationRequest request) override;
    QCoro::Task<PasswordResetChallenge> startPasswordReset(QString email) override;
    QCoro::Task<void> resetPassword(ResetPasswordRequest request) override;
    QCoro::Task<void> signOut(std::optional<QString> accessToken) override;
    QCoro::Task<void> invalidateLocalSession() override;
    std::optional<QString> accessToken() const override;
    void close() override;

private:
    // Shared with running operations, so an answer that arrives after the repository is gone
    // lands in state that still exists.
    std::shared_ptr<detail::HttpAuthState> d;
};

} // namespace ovrel
