#pragma once

#include "core/failure.h"
#include "network/http_types.h"

#include <QList>
#include <QString>
#include <exception>
#include <optional>

namespace ovrel {

// The one failure of every chat-service call. `message` is a finished user text, shown unchanged;
// `statusCode` is the unexpected HTTP status behind it, when there was one.
class ChatRepositoryException : public Failure
{
public:
    ChatRepositoryException(FailureKind kind, QString message, std::optional<int> statusCode = std::nullopt);

    // "ChatRepositoryException(ChatRepositoryFailureKind.<kind>)"; the message is left out.
    QString toString() const;
};

namespace chat_client_texts {
inline QString networkInterrupted()
{
    return QStringLiteral("网络连接中断，请检查网络后重试。");
}

inline QString sessionExpired()
{
    return QStringLiteral("登录已过期，请重新登录。");
}

inline QString badResponse()
{
    return QStringLiteral("服务响应格式异常，请稍后重试。");
}

inline QString badStream()
{
    return QStringLiteral("流式响应格式异常，请重新连接。");
}
} // namespace chat_client_texts

// connectivity "网络连接中断，请检查网络后重试。": time-out, network failure, refresh failure.
ChatRepositoryException chatConnectivityFailure();
// authentication "登录已过期，请重新登录。".
ChatRepositoryException chatAuthenticationFailure();
// protocol, by default "服务响应格式异常，请稍后重试。".
ChatRepositoryException chatProtocolFailure(const QString &message = chat_client_texts::badResponse());

// Turns what the authenticated send can throw into the chat failure: HttpTimeoutError,
// HttpNetworkError and AuthenticatedRequestException(refreshUnavailable) become connectivity,
// AuthenticatedRequestException(credentialUnavailable) authentication. Anything else, a
// ChatRepositoryException included, is rethrown unchanged.
[[noreturn]] void rethrowAsChatFailure(std::exception_ptr failure);

// A row that replaces the general status table for one status (persona imports, attachments).
struct ChatStatusRule
{
    int status = 0;
    FailureKind kind = FailureKind::rejected;
    QString message;
};

// The failure for an unexpected status: 409/428 conflict; 404, 422, 429 and any other status
// below 500 rejected; 500 and above connectivity. `overrides` are looked at first.
ChatRepositoryException chatStatusFailure(int status, const QList<ChatStatusRule> &overrides = {});

// Returns when the status is the expected one, else throws chatStatusFailure(status, overrides).
void requireStatus(int status, int expected, const QList<ChatStatusRule> &overrides = {});
void requireStatus(const HttpResponse &response, int expected, const QList<ChatStatusRule> &overrides = {});

} // namespace ovrel
