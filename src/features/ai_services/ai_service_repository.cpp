#include "features/ai_services/ai_service_repository.h"

#include <utility>

namespace ovrel {

namespace {

FailureKind failureKindOf(AiServiceFailureKind kind)
{
    switch (kind) {
    case AiServiceFailureKind::protocol:
        return FailureKind::protocol;
    case AiServiceFailureKind::rejected:
        return FailureKind::rejected;
    case AiServiceFailureKind::connectivity:
        return FailureKind::connectivity;
    case AiServiceFailureKind::authentication:
        return FailureKind::authentication;
    }
    return FailureKind::protocol;
}

} // namespace

AiServiceRepositoryException::AiServiceRepositoryException(AiServiceFailureKind kind, QString message,
                                                           std::optional<int> statusCode)
    : Failure(failureKindOf(kind), std::move(message), statusCode), m_kind(kind)
{
    setDiagnostic(toString());
}

QString AiServiceRepositoryException::toString() const
{
    return QStringLiteral("AiServiceRepositoryException(AiServiceFailureKind.") + name(m_kind) +
           QLatin1Char(')');
}

} // namespace ovrel
