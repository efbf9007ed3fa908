#pragma once

#include "platform/refresh_token_store.h"

#include <QtGlobal>

// The keychain library's store on Linux and the other free systems is the Secret Service (or KWallet).
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
#define OVREL_SECRET_SERVICE_SEARCH
#endif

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

#ifdef OVREL_SECRET_SERVICE_SEARCH
enum class SecretServiceEntry
{
    none,    // the Secret Service holds no item of the service's token, locked or not
    unknown, // it may hold one, or the keychain library may be using another store
};

// Asks the Secret Service itself over D-Bus whether it holds an item that a read of the token of
// `service` could find. A read that would find nothing then needs no keychain job, whose Secret
// Service backend loads libsecret and gio into the process.
QCoro::Task<SecretServiceEntry> findSecretServiceEntry(QString service);
#endif

} // namespace ovrel
