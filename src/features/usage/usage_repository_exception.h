#pragma once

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
class UsageRepositoryException : public std::exception
{
public:
    UsageRepositoryException(UsageRepositoryFailureKind kind, QString message,
                             std::optional<int> statusCode = std::nullopt);

    UsageRepositoryFailureKind kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    std::optional<int> statusCode() const { return m_statusCode; }
    // "UsageRepositoryException(UsageRepositoryFailureKind.rejected, 404)", "null" without a status;
    // the message is left out.
    QString toString() const;
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    UsageRepositoryFailureKind m_kind;
    QString m_message;
    std::optional<int> m_statusCode;
    std::string m_what;
};

} // namespace ovrel
