#pragma once

#include "features/auth/auth_models.h"

#include <QByteArrayView>
#include <QString>
#include <boost/json/object.hpp>
#include <optional>
#include <string_view>

// The strict readers of the sign-in answers. Every fault of shape throws the AuthFailure of kind
// protocol with "服务响应格式异常，请稍后重试。", except a token pair without a refresh token, which is
// "登录响应不完整，请稍后重试。".
namespace ovrel::auth_readers {

// Strict UTF-8 JSON whose top level is an object.
boost::json::object decodeObject(QByteArrayView body);

// Throws the service's refusal (kind rejected, the status, the body's "code" when the body is a
// JSON object with a text there) when `status` is not `expected`.
void requireStatus(int status, QByteArrayView body, int expected);

// The user text for a refusal, by the rules in order.
QString messageFor(int status, const std::optional<QString> &code);

struct IssuedTokens
{
    QString accessToken;
    QString refreshToken;
};

// "access_token" and "refresh_token", both non-empty texts.
IssuedTokens readTokens(const boost::json::object &tokens);
// The "tokens" object of a session answer.
IssuedTokens readSessionTokens(const boost::json::object &answer);
// The "account" object of a session answer, or the answer of "me": "id" and "display_name".
AuthAccount readSessionAccount(const boost::json::object &answer);
AuthAccount readAccount(const boost::json::object &account);
RegistrationChallenge readRegistrationChallenge(const boost::json::object &answer);
PasswordResetChallenge readPasswordResetChallenge(const boost::json::object &answer);

} // namespace ovrel::auth_readers
