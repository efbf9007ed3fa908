#pragma once

#include "platform/refresh_token_store.h"

namespace ovrel {

// The refresh token in the operating system's secure store (Credential Manager on Windows, the
// Secret Service on Linux), under the key "ovrelchat.auth.refresh-token". Never falls back to
// storing it in clear.
class SecureRefreshTokenStore final : public RefreshTokenStore
{
public:
    static QString key();

    // `service` names the application in the secure store; tests may use their own.
    explicit SecureRefreshTokenStore(QString service = QStringLiteral("OvrelChat"));

    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<void> write(QString token) override;
    QCoro::Task<void> remove() override;

private:
    QString m_service;
};

} // namespace ovrel
