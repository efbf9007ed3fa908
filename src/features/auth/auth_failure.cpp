#include "features/auth/auth_failure.h"

namespace ovrel {

AuthFailure::AuthFailure(FailureKind kind, QString message, std::optional<int> statusCode,
                         std::optional<QString> code)
    : Failure(kind, std::move(message), statusCode), m_code(std::move(code))
{
    setDiagnostic(toString());
}

QString AuthFailure::toString() const
{
    const QString status = statusCode() ? QString::number(*statusCode()) : QStringLiteral("none");
    const QString code = m_code ? *m_code : QStringLiteral("none");
    return QStringLiteral("AuthFailure(%1, %2, %3)").arg(ovrel::toString(failureKind()), status, code);
}

} // namespace ovrel
