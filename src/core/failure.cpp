#include "core/failure.h"

#include <utility>

namespace ovrel {

QString toString(FailureKind kind)
{
    switch (kind) {
    case FailureKind::connectivity:
        return QStringLiteral("connectivity");
    case FailureKind::authentication:
        return QStringLiteral("authentication");
    case FailureKind::rejected:
        return QStringLiteral("rejected");
    case FailureKind::conflict:
        return QStringLiteral("conflict");
    case FailureKind::protocol:
        return QStringLiteral("protocol");
    case FailureKind::local:
        return QStringLiteral("local");
    }
    return QStringLiteral("unknown");
}

Failure::Failure(FailureKind kind, QString message, std::optional<int> statusCode)
    : m_failureKind(kind), m_message(std::move(message)), m_statusCode(statusCode), m_what("Failure")
{
}

QString userTextOf(std::exception_ptr failure, const QString &fallback)
{
    if (!failure)
        return fallback;
    try {
        std::rethrow_exception(failure);
    } catch (const Failure &error) {
        if (!error.message().isEmpty())
            return error.message();
    } catch (...) {
    }
    return fallback;
}

std::optional<FailureKind> failureKindOf(const std::exception_ptr &failure)
{
    if (!failure)
        return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const Failure &error) {
        return error.failureKind();
    } catch (...) {
        return std::nullopt;
    }
}

QString userTextOf(const QString &fallback)
{
    return userTextOf(std::current_exception(), fallback);
}

} // namespace ovrel
