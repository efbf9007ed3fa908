#include "features/auth/auth_failure.h"

namespace ovrel {

QString toString(AuthFailureKind kind)
{
    switch (kind) {
    case AuthFailureKind::protocol:
        return QStringLiteral("protocol");
    case AuthFailureKind::rejected:
        return QStringLiteral("rejected");
    case AuthFailureKind::connectivity:
        return QStringLiteral("connectivity");
    }
    return QStringLiteral("unknown");
}

namespace {

FailureKind failureKindOf(AuthFailureKind kind)
{
    switch (kind) {
    case AuthFailureKind::protocol:
        return FailureKind::protocol;
    case AuthFailureKind::rejected:
        return FailureKind::rejected;
    case AuthFailureKind::connectivity:
        return FailureKind::connectivity;
    }
    return FailureKind::protocol;
}

} // namespace

AuthFailure::AuthFailure(AuthFailureKind kind, QString message, std::optional<int> statusCode,
                         std::optional<QString> code)
    : Failure(failureKindOf(kind), std::move(message), statusCode), m_kind(kind), m_code(std::move(code))
{
    setDiagnostic(toString());
}

QString AuthFailure::toString() const
{
    const QString status = statusCode() ? QString::number(*statusCode()) : QStringLiteral("none");
    const QString code = m_code ? *m_code : QStringLiteral("none");
    return QStringLiteral("AuthFailure(%1, %2, %3)").arg(ovrel::toString(m_kind), status, code);
}

} // namespace ovrel
