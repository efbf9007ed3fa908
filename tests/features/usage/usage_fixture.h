#pragma once

#include "features/usage/usage_repository_exception.h"

#include <QByteArray>
#include <QString>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace ovrel::test {

// Pins the process's local time zone for one test; the previous one comes back afterwards.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char *zone)
    {
        if (const char *previous = std::getenv("TZ"))
            m_previous = previous;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_previous)
            ::setenv("TZ", m_previous->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    std::optional<std::string> m_previous;
};

struct UsageFailure
{
    UsageRepositoryFailureKind kind;
    QString message;
    std::optional<int> status;

    bool operator==(const UsageFailure &) const = default;
};

inline void PrintTo(const UsageFailure &failure, std::ostream *os)
{
    *os << qualifiedName(failure.kind).toStdString() << " " << failure.message.toStdString() << " "
        << (failure.status ? std::to_string(*failure.status) : std::string("null"));
}

inline UsageFailure usageFailure(UsageRepositoryFailureKind kind, const char *message,
                                 std::optional<int> status = std::nullopt)
{
    return {kind, QString::fromUtf8(message), status};
}

// The UsageRepositoryException that `call` throws, or a test failure.
template <typename Call> std::optional<UsageFailure> usageFailureOf(Call call)
{
    try {
        call();
    } catch (const UsageRepositoryException &error) {
        return UsageFailure{error.kind(), error.message(), error.statusCode()};
    } catch (const std::exception &error) {
        ADD_FAILURE() << "not a usage failure: " << error.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "the call succeeded";
    return std::nullopt;
}

} // namespace ovrel::test
