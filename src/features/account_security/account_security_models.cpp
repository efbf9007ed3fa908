#include "features/account_security/account_security_models.h"

#include "core/wire_enum.h"
#include "features/account_security/account_security_exception.h"

#include <array>
#include <utility>

namespace ovrel {
namespace {

constexpr std::array<std::pair<DeviceSessionPlatform, const char *>, 3> kPlatforms{{
    {DeviceSessionPlatform::android, "ANDROID"},
    {DeviceSessionPlatform::web, "WEB"},
    {DeviceSessionPlatform::windows, "WINDOWS"},
}};

constexpr std::array<std::pair<AccountExportStatus, const char *>, 6> kExportStatuses{{
    {AccountExportStatus::queued, "QUEUED"},
    {AccountExportStatus::running, "RUNNING"},
    {AccountExportStatus::succeeded, "SUCCEEDED"},
    {AccountExportStatus::failed, "FAILED"},
    {AccountExportStatus::cancelled, "CANCELLED"},
    {AccountExportStatus::expired, "EXPIRED"},
}};

constexpr std::array<std::pair<AccountDeletionStatus, const char *>, 5> kDeletionStatuses{{
    {AccountDeletionStatus::queued, "QUEUED"},
    {AccountDeletionStatus::running, "RUNNING"},
    {AccountDeletionStatus::succeeded, "SUCCEEDED"},
    {AccountDeletionStatus::partialFailure, "PARTIAL_FAILURE"},
    {AccountDeletionStatus::failed, "FAILED"},
}};

QString qualified(const char *enumeration, const char *value)
{
    return QString::fromLatin1(enumeration) + QLatin1Char('.') + QString::fromLatin1(value);
}

} // namespace

QString toWire(DeviceSessionPlatform value)
{
    return wire::wireOf(kPlatforms, value);
}
QString toWire(AccountExportStatus value)
{
    return wire::wireOf(kExportStatuses, value);
}
QString toWire(AccountDeletionStatus value)
{
    return wire::wireOf(kDeletionStatuses, value);
}
std::optional<DeviceSessionPlatform> parseDeviceSessionPlatform(const QString &text)
{
    return wire::parseWire(kPlatforms, text);
}
std::optional<AccountExportStatus> parseAccountExportStatus(const QString &text)
{
    return wire::parseWire(kExportStatuses, text);
}
std::optional<AccountDeletionStatus> parseAccountDeletionStatus(const QString &text)
{
    return wire::parseWire(kDeletionStatuses, text);
}

QString qualifiedName(DeviceSessionPlatform value)
{
    switch (value) {
    case DeviceSessionPlatform::android:
        return qualified("DeviceSessionPlatform", "android");
    case DeviceSessionPlatform::web:
        return qualified("DeviceSessionPlatform", "web");
    case DeviceSessionPlatform::windows:
        return qualified("DeviceSessionPlatform", "windows");
    }
    return {};
}

QString qualifiedName(AccountExportStatus value)
{
    switch (value) {
    case AccountExportStatus::queued:
        return qualified("AccountExportStatus", "queued");
    case AccountExportStatus::running:
        return qualified("AccountExportStatus", "running");
    case AccountExportStatus::succeeded:
        return qualified("AccountExportStatus", "succeeded");
    case AccountExportStatus::failed:
        return qualified("AccountExportStatus", "failed");
    case AccountExportStatus::cancelled:
        return qualified("AccountExportStatus", "cancelled");
    case AccountExportStatus::expired:
        return qualified("AccountExportStatus", "expired");
    }
    return {};
}

QString qualifiedName(AccountDeletionStatus value)
{
    switch (value) {
    case AccountDeletionStatus::queued:
        return qualified("AccountDeletionStatus", "queued");
    case AccountDeletionStatus::running:
        return qualified("AccountDeletionStatus", "running");
    case AccountDeletionStatus::succeeded:
        return qualified("AccountDeletionStatus", "succeeded");
    case AccountDeletionStatus::partialFailure:
        return qualified("AccountDeletionStatus", "partialFailure");
    case AccountDeletionStatus::failed:
        return qualified("AccountDeletionStatus", "failed");
    }
    return {};
}

AccountSecurityException::AccountSecurityException(FailureKind kind, QString message,
                                                   std::optional<int> statusCode, std::optional<QString> code)
    : Failure(kind, std::move(message), statusCode), m_code(std::move(code))
{
    setDiagnostic(toString());
}

QString AccountSecurityException::toString() const
{
    return QStringLiteral("AccountSecurityException(AccountSecurityFailureKind.") +
           // A failed local save keeps the name it had in diagnostics.
           (failureKind() == FailureKind::local ? QStringLiteral("localSave")
                                                : ovrel::toString(failureKind())) +
           QStringLiteral(", ") + (statusCode() ? QString::number(*statusCode()) : QStringLiteral("null")) +
           QStringLiteral(", ") + (m_code ? *m_code : QStringLiteral("null")) + QLatin1Char(')');
}

} // namespace ovrel
