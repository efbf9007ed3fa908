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

namespace {

FailureKind failureKindOf(UsageRepositoryFailureKind kind)
{
    switch (kind) {
    case UsageRepositoryFailureKind::authentication:
        return FailureKind::authentication;
    case UsageRepositoryFailureKind::connectivity:
        return FailureKind::connectivity;
    case UsageRepositoryFailureKind::rejected:
        return FailureKind::rejected;
    case UsageRepositoryFailureKind::protocol:
        return FailureKind::protocol;
    }
    return FailureKind::protocol;
}

} // namespace

UsageRepositoryException::UsageRepositoryException(UsageRepositoryFailureKind kind, QString message,
                                                   std::optional<int> statusCode)
    : Failure(failureKindOf(kind), std::move(message), statusCode), m_kind(kind)
{
    setDiagnostic(toString());
}

QString UsageRepositoryException::toString() const
{
    return QStringLiteral("UsageRepositoryException(") + qualifiedName(m_kind) + QStringLiteral(", ") +
           (statusCode() ? QString::number(*statusCode()) : QStringLiteral("null")) + QLatin1Char(')');
}

} // namespace ovrel
