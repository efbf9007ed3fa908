#pragma once

#include "core/failure.h"

#include <QString>
#include <exception>
#include <optional>
#include <string>

namespace ovrel {

// The one failure of every account-control operation. `message` is a finished user text, shown
// unchanged; `statusCode` and `code` are the HTTP status and the service's error code behind it.
class AccountSecurityException : public Failure
{
public:
    AccountSecurityException(FailureKind kind, QString message, std::optional<int> statusCode = std::nullopt,
                             std::optional<QString> code = std::nullopt);

    const std::optional<QString> &code() const { return m_code; }
    // "AccountSecurityException(AccountSecurityFailureKind.rejected, 404, null)"; the message is left out.
    QString toString() const;

private:
    std::optional<QString> m_code;
};

// Inside a catch block: logs the failure being handled under `context` (a fault in the program also
// goes to the unexpected-failure hook) and gives the text to show, the failure's own or the area's
// general one, so that no failure leaves a page busy.
QString caughtAccountFailureText(const char *context);

} // namespace ovrel
