/*
 * Turns a thrown AccountSecurityException into a plain value that GoogleTest can compare and
 * print. securityFailureOf runs a call and copies the exception's four parts into a
 * SecurityFailure, while securityFailure and malformedAnswer build the value a test expects to
 * get. The defaulted equality compares all four fields, so a missing status or code differs from a
 * present one.
 */
#pragma once

#include "features/account_security/account_security_exception.h"
#include "support/temporary_home.h"

#include <QString>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>

// Stands in the global namespace because QString does: GoogleTest finds PrintTo by
// argument-dependent lookup.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace ovrel::test {

struct SecurityFailure
{
    FailureKind kind;
    QString message;
    std::optional<int> status;
    std::optional<QString> code;

    bool operator==(const SecurityFailure &) const = default;
};

inline void PrintTo(const SecurityFailure &failure, std::ostream *os)
{
    *os << toString(failure.kind).toStdString() << " " << failure.message.toStdString() << " "
        << (failure.status ? std::to_string(*failure.status) : std::string("null")) << " "
        << (failure.code ? failure.code->toStdString() : std::string("null"));
}

inline SecurityFailure securityFailure(FailureKind kind, const char *message,
                                       std::optional<int> status = std::nullopt,
                                       std::optional<QString> code = std::nullopt)
{
    return {kind, QString::fromUtf8(message), status, std::move(code)};
}

inline SecurityFailure malformedAnswer()
{
    return securityFailure(FailureKind::protocol, "服务响应格式异常，请稍后重试。");
}

// The AccountSecurityException that `call` throws, or a test failure.
template <typename Call> std::optional<SecurityFailure> securityFailureOf(Call call)
{
    try {
        call();
    } catch (const AccountSecurityException &error) {
        return SecurityFailure{error.failureKind(), error.message(), error.statusCode(), error.code()};
    } catch (const std::exception &error) {
        // Another standard exception fails the test here but goes no further, so the caller gets
        // nullopt; one not derived from std::exception passes through.
        ADD_FAILURE() << "not an account-security failure: " << error.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "no failure";
    return std::nullopt;
}

} // namespace ovrel::test
