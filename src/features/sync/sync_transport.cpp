#include "features/sync/sync_transport.h"

namespace ovrel {

QString toString(SyncFailureKind kind)
{
    switch (kind) {
    case SyncFailureKind::authentication:
        return QStringLiteral("authentication");
    case SyncFailureKind::conflict:
        return QStringLiteral("conflict");
    case SyncFailureKind::connectivity:
        return QStringLiteral("connectivity");
    case SyncFailureKind::invalidCursor:
        return QStringLiteral("invalidCursor");
    case SyncFailureKind::protocol:
        return QStringLiteral("protocol");
    }
    return QString();
}

namespace {

FailureKind failureKindOf(SyncFailureKind kind)
{
    switch (kind) {
    case SyncFailureKind::authentication:
        return FailureKind::authentication;
    case SyncFailureKind::conflict:
        return FailureKind::conflict;
    case SyncFailureKind::connectivity:
        return FailureKind::connectivity;
    case SyncFailureKind::invalidCursor:
        // The service no longer knows the position asked for.
        return FailureKind::rejected;
    case SyncFailureKind::protocol:
        return FailureKind::protocol;
    }
    return FailureKind::protocol;
}

} // namespace

SyncTransportException::SyncTransportException(SyncFailureKind kind, std::optional<int> status,
                                               std::optional<PublicSyncProblem> problem)
    : Failure(failureKindOf(kind), QString(), status), m_kind(kind), m_problem(std::move(problem))
{
    setDiagnostic(toString());
}

QString SyncTransportException::toString() const
{
    return QStringLiteral("SyncTransportException(") + ovrel::toString(m_kind) + QStringLiteral(", ") +
           (statusCode() ? QString::number(*statusCode()) : QStringLiteral("null")) + QLatin1Char(')');
}

} // namespace ovrel
