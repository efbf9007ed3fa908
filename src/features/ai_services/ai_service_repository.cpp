/*
 * Gives the exception a diagnostic that names its failure kind and leaves the user's message out.
 */
#include "features/ai_services/ai_service_repository.h"

#include <utility>

namespace ovrel {

AiServiceRepositoryException::AiServiceRepositoryException(FailureKind kind, QString message,
                                                           std::optional<int> statusCode)
    : Failure(kind, std::move(message), statusCode)
{
    setDiagnostic(toString());
}

QString AiServiceRepositoryException::toString() const
{
    // `ovrel::` is needed, since the member toString() hides the free function of that name.
    return QStringLiteral("AiServiceRepositoryException(AiServiceFailureKind.") +
           ovrel::toString(failureKind()) + QLatin1Char(')');
}

} // namespace ovrel
