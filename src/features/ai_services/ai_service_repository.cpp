#include "features/ai_services/ai_service_repository.h"

#include <utility>

namespace ovrel {

AiServiceRepositoryException::AiServiceRepositoryException(AiServiceFailureKind kind, QString message)
    : m_kind(kind), m_message(std::move(message)), m_what(toString().toStdString())
{
}

QString AiServiceRepositoryException::toString() const
{
    return QStringLiteral("AiServiceRepositoryException(AiServiceFailureKind.") + name(m_kind) +
           QLatin1Char(')');
}

} // namespace ovrel
