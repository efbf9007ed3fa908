#pragma once

#include "core/failure.h"

#include <QString>
#include <exception>
#include <optional>
#include <string>

namespace ovrel {

enum class UsageRepositoryFailureKind
{
    authentication,
    connectivity,
    rejected,
    protocol
};

// "UsageRepositoryFailureKind.protocol" and so on.
QString qualifiedName(UsageRepositoryFailureKind kind);

// The one failure of every usage call. `message` is a finished user text, shown unchanged;
// `statusCode` is the HTTP status behind it, when there was one.
class UsageRepositoryException : public Failure
{
public:
    UsageRepositoryException(UsageRepositoryFailureKind kind, QString message,
                             std::optional<int> statusCode = std::nullopt);

    UsageRepositoryFailureKind kind() const { return m_kind; }
    // "UsageRepositoryException(UsageRepositoryFailureKind.rejected, 404)", "null" without a status;
    // the message is left out.
    QString toString() const;

private:
    UsageRepositoryFailureKind m_kind;
};

} // namespace ovrel
