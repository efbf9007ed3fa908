#pragma once

#include "core/failure.h"

#include <QString>
#include <exception>
#include <optional>
#include <string>

namespace ovrel {

// The failure of every sign-in operation: protocol (an unreadable answer, or a fault of local
// storage), rejected (the service refused; status and code are set) or connectivity. `message` is the
// finished user text that screens show unchanged. Neither the text form nor what() carries the message, or
// anything secret.
class AuthFailure : public Failure
{
public:
    AuthFailure(FailureKind kind, QString message, std::optional<int> statusCode = std::nullopt,
                std::optional<QString> code = std::nullopt);

    const std::optional<QString> &code() const { return m_code; }

    // "AuthFailure(rejected, 401, AUTHENTICATION_REQUIRED)"; a field that is none reads "none".
    QString toString() const;

    bool isRejectedWith(int status) const
    {
        return failureKind() == FailureKind::rejected && statusCode() == status;
    }

private:
    std::optional<QString> m_code;
};

} // namespace ovrel
