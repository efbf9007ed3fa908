/*
 * Passes the failure's data to the base class and sets a diagnostic from the kind and status
 * alone.
 */
#include "features/usage/usage_repository_exception.h"

#include <utility>

namespace ovrel {

UsageRepositoryException::UsageRepositoryException(FailureKind kind, QString message,
                                                   std::optional<int> statusCode)
    : Failure(kind, std::move(message), statusCode)
{
    // The base is built by now, so toString() can read the kind and status from it.
    setDiagnostic(toString());
}

QString UsageRepositoryException::toString() const
{
    return QStringLiteral("UsageRepositoryException(UsageRepositoryFailureKind.") +
           ovrel::toString(failureKind()) + QStringLiteral(", ") +
           (statusCode() ? QString::number(*statusCode()) : QStringLiteral("null")) + QLatin1Char(')');
}

} // namespace ovrel
