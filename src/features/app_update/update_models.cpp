/*
 * Turns version strings, enum values and engine errors into the numbers and texts the update
 * feature works with. Parsing falls back to a default instead of reporting bad input, so a build
 * number is always at least 1. The text functions build on each other: toString() puts the type's
 * name before valueName(), which, apart from the channel, looks the name up by the enum's
 * position, and the exception's text takes its code's name from there too. Nothing here keeps
 * state between calls.
 */
#include "features/app_update/update_models.h"

#include <limits>

namespace ovrel {

QString channelName(UpdateChannel channel)
{
    return valueName(channel);
}

qint64 buildNumberOf(const QString &version)
{
    // The last plus decides here, while versionWithoutBuild() cuts at the first: 1.0+a+5 has build
    // 5 and reads as 1.0.
    const qsizetype plus = version.lastIndexOf(QLatin1Char('+'));
    if (plus < 0 || plus == version.size() - 1)
        return 1;
    QStringView digits = QStringView(version).mid(plus + 1);
    if (const qsizetype dot = digits.indexOf(QLatin1Char('.')); dot >= 0)
        digits = digits.left(dot);
    if (digits.isEmpty())
        return 1;
    qint64 value = 0;
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 1;
        const int digit = c.unicode() - '0';
        // Tests before multiplying, because signed overflow is undefined. With value
        // 922337203685477580 a next digit 7 still fits and gives exactly the qint64 maximum; a
        // next digit 8 makes the limit 922337203685477579, so the result is 1.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return 1;
        value = value * 10 + digit;
    }
    // Zero is no valid build, so +0 gives 1; leading zeros are harmless, +007 gives 7.
    return value > 0 ? value : 1;
}

QString versionWithoutBuild(const QString &version)
{
    // Without a plus indexOf() gives -1, and left() returns the whole string for a negative
    // length.
    return version.left(version.indexOf(QLatin1Char('+'))).trimmed();
}

QString InstalledApplication::displayVersion() const
{
    return version + QStringLiteral(" (") + QString::number(buildNumber) + QLatin1Char(')');
}

QString UpdateRelease::displayVersion() const
{
    return version + QStringLiteral(" (") + QString::number(buildNumber) + QLatin1Char(')');
}

bool UpdateFailure::canRetryDownload() const
{
    switch (code) {
    case UpdateFailureCode::network:
    case UpdateFailureCode::insufficientStorage:
    case UpdateFailureCode::installationBusy:
        return true;
    case UpdateFailureCode::signatureInvalid:
    case UpdateFailureCode::unknown:
        return false;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new code is not sorted into either group.
    return false;
}

// The base class is initialised before the members, so the text is built while operation and
// message still hold their values; the moves come after. The three-argument arg() replaces in one
// pass, so a "%1" inside the message stays as it is.
UpdateEngineException::UpdateEngineException(UpdateEngineErrorCode code, QString operation, QString message)
    : std::runtime_error(QStringLiteral("UpdateEngineException(%1, %2): %3")
                             .arg(valueName(code), operation, message)
                             .toStdString()),
      m_code(code), m_operation(std::move(operation)), m_message(std::move(message))
{
}

QString UpdateEngineException::toString() const
{
    return QString::fromStdString(what());
}

UpdatePhase phaseOf(UpdateCheckDisposition disposition)
{
    switch (disposition) {
    case UpdateCheckDisposition::upToDate:
        return UpdatePhase::upToDate;
    case UpdateCheckDisposition::available:
        return UpdatePhase::available;
    case UpdateCheckDisposition::required:
        return UpdatePhase::required;
    case UpdateCheckDisposition::unsupported:
        return UpdatePhase::unsupported;
    }
    return UpdatePhase::unsupported;
}

UpdatePhase phaseOf(UpdateDownloadPhase phase)
{
    switch (phase) {
    case UpdateDownloadPhase::downloading:
        return UpdatePhase::downloading;
    case UpdateDownloadPhase::paused:
        return UpdatePhase::paused;
    case UpdateDownloadPhase::readyToInstall:
        return UpdatePhase::readyToInstall;
    case UpdateDownloadPhase::failed:
        return UpdatePhase::failed;
    }
    return UpdatePhase::failed;
}

QString valueName(UpdateChannel value)
{
    // Whatever is not stable reads as beta, so a third channel would need its own case here.
    return value == UpdateChannel::stable ? QStringLiteral("stable") : QStringLiteral("beta");
}

QString valueName(UpdateCheckDisposition value)
{
    static const char *const names[] = {"upToDate", "available", "required", "unsupported"};
    return QString::fromLatin1(names[static_cast<int>(value)]);
}

QString valueName(UpdatePhase value)
{
    // The enum's number is the index, so the names must keep the order of the declaration, and a
    // new enumerator needs its name at the same position: rolledBack is 10 and finds the eleventh
    // entry. There is no range check. The other name tables follow the same rule.
    static const char *const names[] = {
        "idle",       "checking",  "upToDate", "available",  "downloading", "paused",     "readyToInstall",
        "installing", "succeeded", "failed",   "rolledBack", "required",    "unsupported"};
    return QString::fromLatin1(names[static_cast<int>(value)]);
}

QString valueName(UpdateFailureCode value)
{
    static const char *const names[] = {"network", "insufficientStorage", "signatureInvalid",
                                        "installationBusy", "unknown"};
    return QString::fromLatin1(names[static_cast<int>(value)]);
}

QString valueName(UpdateDownloadPhase value)
{
    static const char *const names[] = {"downloading", "paused", "readyToInstall", "failed"};
    return QString::fromLatin1(names[static_cast<int>(value)]);
}

QString valueName(UpdateEngineErrorCode value)
{
    static const char *const names[] = {"notInstalled",           "updateSourceDisabled", "transportFailure",
                                        "invalidReleaseMetadata", "releaseNotBound",      "releaseChanged",
                                        "releaseNotDownloaded",   "unsupportedCapability"};
    return QString::fromLatin1(names[static_cast<int>(value)]);
}

QString toString(UpdateChannel value)
{
    return QStringLiteral("UpdateChannel.") + valueName(value);
}
QString toString(UpdateCheckDisposition value)
{
    return QStringLiteral("UpdateCheckDisposition.") + valueName(value);
}
QString toString(UpdatePhase value)
{
    return QStringLiteral("UpdatePhase.") + valueName(value);
}
QString toString(UpdateFailureCode value)
{
    return QStringLiteral("UpdateFailureCode.") + valueName(value);
}
QString toString(UpdateDownloadPhase value)
{
    return QStringLiteral("UpdateDownloadPhase.") + valueName(value);
}
QString toString(UpdateEngineErrorCode value)
{
    return QStringLiteral("UpdateEngineErrorCode.") + valueName(value);
}

} // namespace ovrel
