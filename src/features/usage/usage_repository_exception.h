#pragma once

#include "core/failure.h"

#include <QString>
#include <exception>
#include <optional>
#include <string>

namespace ovrel {

// The one failure of every usage call. `message` is a finished user text, shown unchanged;
// `statusCode` is the HTTP status behind it, when there was one.
class UsageRepositoryException : public Failure
{
public:
    UsageRepositoryException(FailureKind kind, QString message, std::optional<int> statusCode = std::nullopt);

    // "UsageRepositoryException(UsageRepositoryFailureKind.rejected, 404)", "null" without a status;
    // the message is left out.
    QString toString() const;
};

} // namespace ovrel
