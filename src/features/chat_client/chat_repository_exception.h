#pragma once

#include "core/failure.h"
#include "network/http_types.h"

#include <QList>
#include <QString>
#include <exception>
#include <optional>

namespace ovrel {

enum class ChatRepositoryFailureKind
{
    connectivity,
    authentication,
    protocol,
    conflict,
    rejected
};

// "ChatRepositoryFailureKind.conflict" and so on.
QString qualifiedName(ChatRepositoryFailureKind kind);

// The one failure of every chat-service call. `message` is a finished user text, shown unchanged;
// `statusCode` is the unexpected HTTP status behind it, when there was one.
class ChatRepositoryException : public Failure
{
public:
    ChatRepositoryException(ChatRepositoryFailureKind kind, QString message,
                            std::optional<int> statusCode = std::nullopt);

    ChatRepositoryFailureKind kind() const { return m_kind; }
    // "ChatRepositoryException(ChatRepositoryFailureKind.<kind>)"; the message is left out.
    QString toString() const;

private:
    ChatRepositoryFailureKind m_kind;
};

namespace chat_messages {
inline constexpr const char *networkInterrupted = "网络连接中断，请检查网络后重试。";
inline constexpr const char *sessionExpired = "登录已过期，请重新登录。";
inline constexpr const char *badResponse = "服务响应格式异常，请稍后重试。";
inline constexpr const char *badStream = "流式响应格式异常，请重新连接。";
} // namespace chat_messages

// connectivity "网络连接中断，请检查网络后重试。": time-out, network failure, refresh failure.
ChatRepositoryException chatConnectivityFailure();
// authentication "登录已过期，请重新登录。".
ChatRepositoryException chatAuthenticationFailure();
// protocol, by default "服务响应格式异常，请稍后重试。".
ChatRepositoryException
chatProtocolFailure(const QString &message = QString::fromUtf8(chat_messages::badResponse));

// Turns what the authenticated send can throw into the chat failure: HttpTimeoutError,
// HttpNetworkError and AuthenticatedRequestException(refreshUnavailable) become connectivity,
// AuthenticatedRequestException(credentialUnavailable) authentication. Anything else, a
// ChatRepositoryException included, is rethrown unchanged.
[[noreturn]] void rethrowAsChatFailure(std::exception_ptr failure);

// A row that replaces the general status table for one status (persona imports, attachments).
struct ChatStatusRule
{
    int status = 0;
    ChatRepositoryFailureKind kind = ChatRepositoryFailureKind::rejected;
    QString message;
};

// The failure for an unexpected status: 409/428 conflict; 404, 422, 429 and any other status
// below 500 rejected; 500 and above connectivity. `overrides` are looked at first.
ChatRepositoryException chatStatusFailure(int status, const QList<ChatStatusRule> &overrides = {});

// Returns when the status is the expected one, else throws chatStatusFailure(status, overrides).
void requireStatus(int status, int expected, const QList<ChatStatusRule> &overrides = {});
void requireStatus(const HttpResponse &response, int expected, const QList<ChatStatusRule> &overrides = {});

// A copy of `headers` with "content-type" "application/json; charset=utf-8" and a fresh
// "idempotency-key" (`label`, "-", a random version-4 UUID), each replacing one already there.
// Build it inside the request builder so every attempt carries a key of its own.
HeaderList jsonHeaders(const HeaderList &headers, const QString &label);

} // namespace ovrel
