#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

namespace ovrel {

enum class UpdateChannel
{
    stable,
    beta
};

// "stable" or "beta": the name the native update library receives.
QString channelName(UpdateChannel channel);

// The number after the last "+" up to the first "." when it is a whole number above 0 ('0'..'9'
// only), else 1: 1.4.0+12 and 1.4.0+12.3 give 12, 1.4.0 and 1.4.0+x give 1.
qint64 buildNumberOf(const QString &version);

// The version as a person reads it, without the build part: what comes before the first "+",
// trimmed. 0.9.0+3 gives 0.9.0, 1.4.0 stays.
QString versionWithoutBuild(const QString &version);

struct InstalledApplication
{
    QString version; // trimmed, as the update library reports it
    qint64 buildNumber = 1;
    UpdateChannel channel = UpdateChannel::stable;

    QString displayVersion() const;
};

// A release the feed offers. Handed out once by a check and never copied: the engine recognises the
// release it bound by the pointer's identity.
struct UpdateRelease
{
    QString version; // trimmed, never empty
    qint64 buildNumber = 1;
    qint64 sizeBytes = 0; // above 0
    QStringList notes;
    QDateTime discoveredAt; // local time of the check that found it

    QString displayVersion() const;
};
using UpdateReleasePtr = std::shared_ptr<const UpdateRelease>;

enum class UpdateCheckDisposition
{
    upToDate,
    available,
    required,
    unsupported
};

struct UpdateCheckResult
{
    UpdateCheckDisposition disposition = UpdateCheckDisposition::upToDate;
    QDateTime checkedAt;
    UpdateReleasePtr release; // present exactly with `available`
};

enum class UpdatePhase
{
    idle,
    checking,
    upToDate,
    available,
    downloading,
    paused,
    readyToInstall,
    installing,
    succeeded,
    failed,
    rolledBack,
    required,
    unsupported
};

enum class UpdateFailureCode
{
    network,
    insufficientStorage,
    signatureInvalid,
    installationBusy,
    unknown
};

struct UpdateFailure
{
    UpdateFailureCode code = UpdateFailureCode::unknown;

    bool canRetryDownload() const;
};

struct UpdateState
{
    UpdatePhase phase = UpdatePhase::idle;
    InstalledApplication application;
    UpdateReleasePtr release;
    std::optional<qint64> totalBytes;
    std::optional<QDateTime> lastCheckedAt;
    std::optional<UpdateFailure> failure;
    bool installScheduled = false;
};

enum class UpdateDownloadPhase
{
    downloading,
    paused,
    readyToInstall,
    failed
};

struct UpdateDownloadState
{
    UpdateDownloadPhase phase = UpdateDownloadPhase::downloading;
    UpdateReleasePtr release;
    qint64 totalBytes = 0;
    std::optional<UpdateFailure> failure;
};

enum class UpdateEngineErrorCode
{
    notInstalled,
    updateSourceDisabled,
    transportFailure,
    invalidReleaseMetadata,
    releaseNotBound,
    releaseChanged,
    releaseNotDownloaded,
    unsupportedCapability
};

// The engines' one failure: its code, the operation that failed and a finished user text.
class UpdateEngineException : public std::runtime_error
{
public:
    UpdateEngineException(UpdateEngineErrorCode code, QString operation, QString message);

    UpdateEngineErrorCode code() const { return m_code; }
    const QString &operation() const { return m_operation; }
    const QString &message() const { return m_message; }
    // "UpdateEngineException(transportFailure, check): ..."
    QString toString() const;

private:
    UpdateEngineErrorCode m_code;
    QString m_operation;
    QString m_message;
};

UpdatePhase phaseOf(UpdateCheckDisposition disposition);
UpdatePhase phaseOf(UpdateDownloadPhase phase);

// Bare value names ("readyToInstall") and text forms ("UpdatePhase.readyToInstall").
QString valueName(UpdateChannel value);
QString valueName(UpdateCheckDisposition value);
QString valueName(UpdatePhase value);
QString valueName(UpdateFailureCode value);
QString valueName(UpdateDownloadPhase value);
QString valueName(UpdateEngineErrorCode value);
QString toString(UpdateChannel value);
QString toString(UpdateCheckDisposition value);
QString toString(UpdatePhase value);
QString toString(UpdateFailureCode value);
QString toString(UpdateDownloadPhase value);
QString toString(UpdateEngineErrorCode value);

} // namespace ovrel
