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

SyncTransportException::SyncTransportException(SyncFailureKind kind, std::optional<int> status,
                                               std::optional<PublicSyncProblem> problem)
    : m_kind(kind), m_status(status), m_problem(std::move(problem)), m_what(toString().toStdString())
{
}

QString SyncTransportException::toString() const
{
    return QStringLiteral("SyncTransportException(") + ovrel::toString(m_kind) + QStringLiteral(", ") +
           (m_status ? QString::number(*m_status) : QStringLiteral("null")) + QLatin1Char(')');
}

} // namespace ovrel
