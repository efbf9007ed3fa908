#pragma once

#include <QDateTime>
#include <QString>
#include <boost/json/object.hpp>
#include <optional>

namespace ovrel {

struct AuthAccount
{
    QString id; // scopes the outbox, the sync checkpoints and every mutation
    QString displayName;

    bool operator==(const AuthAccount &) const = default;
};

struct AuthSession
{
    AuthAccount account;

    bool operator==(const AuthSession &) const = default;
};

struct RegistrationChallenge
{
    QString id;
    QDateTime expiresAt;

    bool operator==(const RegistrationChallenge &) const = default;
};

struct PasswordResetChallenge
{
    QString requestId; // the challenge id of the reset

    bool operator==(const PasswordResetChallenge &) const = default;
};

enum class AuthClientPlatform
{
    android,
    web,
    windows
};

// "ANDROID", "WEB", "WINDOWS".
QString toWire(AuthClientPlatform platform);
std::optional<AuthClientPlatform> parseAuthClientPlatform(const QString &wire);

// The installation's identity, sent at sign-in, at registration and by the sync layer.
struct DeviceDescriptor
{
    QString deviceId;
    AuthClientPlatform platform = AuthClientPlatform::windows;
    QString deviceName;
    QString appVersion;

    // The "device" object: "device_id", "platform", "device_name", "app_version", in this order.
    boost::json::object toJson() const;

    bool operator==(const DeviceDescriptor &) const = default;
};

struct SignInRequest
{
    QString email;
    QString password;
};

struct VerifyRegistrationRequest
{
    RegistrationChallenge challenge;
    QString password;
    QString verificationCode;
};

struct ResetPasswordRequest
{
    PasswordResetChallenge challenge;
    QString newPassword;
    QString verificationCode;
};

} // namespace ovrel
