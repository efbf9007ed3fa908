#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace ovrel {

enum class DeviceSessionPlatform
{
    android,
    web,
    windows
};

enum class AccountExportStatus
{
    queued,
    running,
    succeeded,
    failed,
    cancelled,
    expired
};

enum class AccountDeletionStatus
{
    queued,
    running,
    succeeded,
    partialFailure,
    failed
};

// Wire texts ("ANDROID", "PARTIAL_FAILURE", ...), matched exactly; none for any other text.
QString toWire(DeviceSessionPlatform value);
QString toWire(AccountExportStatus value);
QString toWire(AccountDeletionStatus value);
std::optional<DeviceSessionPlatform> parseDeviceSessionPlatform(const QString &wire);
std::optional<AccountExportStatus> parseAccountExportStatus(const QString &wire);
std::optional<AccountDeletionStatus> parseAccountDeletionStatus(const QString &wire);

// "DeviceSessionPlatform.windows", "AccountDeletionStatus.partialFailure", ...
QString qualifiedName(DeviceSessionPlatform value);
QString qualifiedName(AccountExportStatus value);
QString qualifiedName(AccountDeletionStatus value);

// One signed-in device of the account.
struct DeviceSession
{
    QString deviceId;
    DeviceSessionPlatform platform = DeviceSessionPlatform::web;
    QString deviceName;
    QString appVersion;
    bool current = false; // the session this client is signed in with
    QDateTime lastSeenAt;
    bool revoked = false;

    bool operator==(const DeviceSession &) const = default;
};

// One export of the account's data.
struct AccountExportJob
{
    QString id;
    AccountExportStatus status = AccountExportStatus::queued;
    QDateTime createdAt; // names the saved file
    QDateTime expiresAt;

    bool operator==(const AccountExportJob &) const = default;
};

struct AccountDeletionChallenge
{
    QString id;
    QString confirmationPhrase; // typed by the user exactly

    bool operator==(const AccountDeletionChallenge &) const = default;
};

// An accepted deletion.
struct AccountDeletionRequest
{
    QDateTime backupExpiryDeadline;

    bool operator==(const AccountDeletionRequest &) const = default;
};

// The answer to a download-ticket request.
struct ExportDownloadTicket
{
    QString ticketUrl;
};

} // namespace ovrel
