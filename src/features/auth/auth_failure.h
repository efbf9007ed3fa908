#pragma once

#include "core/failure.h"

#include <QString>
#include <exception>
#include <optional>
#include <string>

namespace ovrel {

enum class AuthFailureKind
{
    protocol,     // an unreadable answer, or a fault of local storage
    rejected,     // the service refused; status and code are set
    connectivity, // time-out or network error
};

QString toString(AuthFailureKind kind);

// The failure of every sign-in operation. `message` is the finished user text that screens show
// unchanged. Neither the text form nor what() carries the message, or anything secret.
class AuthFailure : public Failure
{
public:
    AuthFailure(AuthFailureKind kind, QString message, std::optional<int> statusCode = std::nullopt,
                std::optional<QString> code = std::nullopt);

    AuthFailureKind kind() const { return m_kind; }
    const std::optional<QString> &code() const { return m_code; }

    // "AuthFailure(rejected, 401, AUTHENTICATION_REQUIRED)"; a field that is none reads "none".
    QString toString() const;

    bool isRejectedWith(int status) const
    {
        return m_kind == AuthFailureKind::rejected && statusCode() == status;
    }

private:
    AuthFailureKind m_kind;
    std::optional<QString> m_code;
};

} // namespace ovrel
