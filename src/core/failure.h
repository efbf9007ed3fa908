#pragma once

#include <QString>
#include <exception>
#include <optional>
#include <string>

namespace ovrel {

// What went wrong, the same words in every area. An area keeps a finer kind of its own only where
// it says more (the sync transport's invalid cursor).
enum class FailureKind
{
    connectivity,   // no answer: time-out, network, a service that is down
    authentication, // the session is gone
    rejected,       // the service refused the request
    conflict,       // the data changed elsewhere
    protocol,       // an answer that cannot be read
    local           // a fault of this machine: storage, files, the update library
};

// "connectivity" and so on.
QString toString(FailureKind kind);

// The base of every failure an area reports: its kind, the HTTP status behind it when there was one,
// and the finished user text that screens show unchanged (empty for a failure that carries none).
// what() is a diagnostic that names the type, kind and status: never the user text, nothing secret.
class Failure : public std::exception
{
public:
    FailureKind failureKind() const { return m_failureKind; }
    std::optional<int> statusCode() const { return m_statusCode; }
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_what.c_str(); }

protected:
    Failure(FailureKind kind, QString message, std::optional<int> statusCode = std::nullopt);
    // Each type sets its own diagnostic once its fields are set.
    void setDiagnostic(const QString &text) { m_what = text.toStdString(); }

private:
    FailureKind m_failureKind;
    QString m_message;
    std::optional<int> m_statusCode;
    std::string m_what;
};

// The user text of a failure: the message of a Failure that carries one, else `fallback` (any other
// exception, a failure without text, or no failure at all).
QString userTextOf(std::exception_ptr failure, const QString &fallback);
// The same for the exception being handled: call it inside a catch block.
QString userTextOf(const QString &fallback);

// The kind of the Failure that `failure` holds; none for any other exception, or no failure at all.
std::optional<FailureKind> failureKindOf(const std::exception_ptr &failure);

// Whether `failure` holds an E, for the few callers whose next step depends on the type.
template <typename E> bool holdsFailure(const std::exception_ptr &failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace ovrel
