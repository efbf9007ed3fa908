#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <stdexcept>

namespace ovrel {

// The store could not be read, written or cleared. The detail never holds the token.
class RefreshTokenStoreError : public std::runtime_error
{
public:
    explicit RefreshTokenStoreError(const std::string &detail) : std::runtime_error(detail) {}
};

// Where the refresh token survives restarts. No entry reads as none, which is not a failure.
class RefreshTokenStore
{
public:
    virtual ~RefreshTokenStore() = default;

    virtual QCoro::Task<std::optional<QString>> read() = 0;
    virtual QCoro::Task<void> write(QString token) = 0;
    // Removing when nothing is stored succeeds.
    virtual QCoro::Task<void> remove() = 0;
};

} // namespace ovrel
