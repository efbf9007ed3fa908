#include "features/usage/usage_repository_exception.h"

#include <utility>

namespace ovrel {

QString qualifiedName(UsageRepositoryFailureKind kind)
{
    switch (kind) {
    case UsageRepositoryFailureKind::authentication:
        return QStringLiteral("UsageRepositoryFailureKind.authentication");
    case UsageRepositoryFailureKind::connectivity:
        return QStringLiteral("UsageRepositoryFailureKind.connectivity");
    case UsageRepositoryFailureKind::rejected:
        return QStringLiteral("UsageRepositoryFailureKind.rejected");
    case UsageRepositoryFailureKind::protocol:
        return QStringLiteral("UsageRepositoryFailureKind.protocol");
    }
    return QStringLiteral("UsageRepositoryFailureKind.unknown");
}

UsageRepositoryException::UsageRepositoryException(UsageRepositoryFailureKind kind, QString message,
                                                   std::optional<int> statusCode)
    : m_kind(kind), m_message(std::move(message)), m_statusCode(statusCode), m_what(toString().toStdString())
{
}

QString UsageRepositoryException::toString() const
{
    return QStringLiteral("UsageRepositoryException(") + qualifiedName(m_kind) + QStringLiteral(", ") +
           (m_statusCode ? QString::number(*m_statusCode) : QStringLiteral("null")) + QLatin1Char(')');
}

} // namespace ovrel
