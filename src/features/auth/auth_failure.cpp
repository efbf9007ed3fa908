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

AuthFailure::AuthFailure(AuthFailureKind kind, QString message, std::optional<int> statusCode,
                         std::optional<QString> code)
    : m_kind(kind), m_message(std::move(message)), m_statusCode(statusCode), m_code(std::move(code))
{
    m_text = toString().toStdString();
}

QString AuthFailure::toString() const
{
    const QString status = m_statusCode ? QString::number(*m_statusCode) : QStringLiteral("none");
    const QString code = m_code ? *m_code : QStringLiteral("none");
    return QStringLiteral("AuthFailure(%1, %2, %3)").arg(ovrel::toString(m_kind), status, code);
}

} // namespace ovrel
