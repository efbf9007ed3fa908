#include "features/auth/auth_readers.h"

#include "core/json.h"
#include "features/auth/auth_failure.h"

namespace ovrel::auth_readers {
namespace {

const QString kFormatMessage = QStringLiteral("服务响应格式异常，请稍后重试。");

AuthFailure formatFailure()
{
    return AuthFailure(FailureKind::protocol, kFormatMessage);
}

QString requiredText(const boost::json::object &object, std::string_view key)
{
    try {
        QString text = json::string(object, key);
        if (text.isEmpty())
            throw formatFailure();
        return text;
    } catch (const json::JsonFormatError &) {
        throw formatFailure();
    }
}

const boost::json::object &requiredObject(const boost::json::object &object, std::string_view key)
{
    try {
        return json::object(object, key);
    } catch (const json::JsonFormatError &) {
        throw formatFailure();
    }
}

QDateTime requiredTime(const boost::json::object &object, std::string_view key)
{
    try {
        return json::time(object, key);
    } catch (const json::JsonFormatError &) {
        throw formatFailure();
    }
}

} // namespace

boost::json::object decodeObject(QByteArrayView body)
{
    try {
        return json::parseObject(body);
    } catch (const json::JsonFormatError &) {
        throw formatFailure();
    }
}

QString messageFor(int status, const std::optional<QString> &code)
{
    if (status == 401)
        return QStringLiteral("邮箱或密码不正确，或登录已过期。");
    if (status == 409)
        return QStringLiteral("账号状态已发生变化，请返回后重试。");
    if (status == 422 || code == QStringLiteral("VALIDATION_ERROR"))
        return QStringLiteral("验证码无效或已过期，请检查后重试。");
    if (status == 429)
        return QStringLiteral("操作过于频繁，请稍后再试。");
    if (status < 500)
        return QStringLiteral("请求未能完成，请检查输入后重试。");
    return QStringLiteral("服务暂时不可用，请稍后重试。");
}

void requireStatus(int status, QByteArrayView body, int expected)
{
    if (status == expected)
        return;
    std::optional<QString> code;
    try {
        const boost::json::object object = json::parseObject(body);
        if (const auto *value = object.if_contains("code"); value && value->is_string())
            code = json::toQString(value->get_string());
    } catch (const json::JsonFormatError &) {
        // An unreadable error body still is a refusal, only without a code.
    }
    throw AuthFailure(FailureKind::rejected, messageFor(status, code), status, code);
}

IssuedTokens readTokens(const boost::json::object &tokens)
{
    QString accessToken = requiredText(tokens, "access_token");
    const auto *refreshValue = tokens.if_contains("refresh_token");
    if (!refreshValue || !refreshValue->is_string() || refreshValue->get_string().empty())
        throw AuthFailure(FailureKind::protocol, QStringLiteral("登录响应不完整，请稍后重试。"));
    return IssuedTokens{std::move(accessToken), json::toQString(refreshValue->get_string())};
}

IssuedTokens readSessionTokens(const boost::json::object &answer)
{
    // The account must be there too, though its fields are read only once the tokens are stored.
    requiredObject(answer, "account");
    return readTokens(requiredObject(answer, "tokens"));
}

AuthAccount readAccount(const boost::json::object &account)
{
    return AuthAccount{requiredText(account, "id"), requiredText(account, "display_name")};
}

AuthAccount readSessionAccount(const boost::json::object &answer)
{
    return readAccount(requiredObject(answer, "account"));
}

RegistrationChallenge readRegistrationChallenge(const boost::json::object &answer)
{
    RegistrationChallenge challenge{requiredText(answer, "id"), requiredTime(answer, "expires_at")};
    requiredTime(answer, "resend_available_at");
    return challenge;
}

PasswordResetChallenge readPasswordResetChallenge(const boost::json::object &answer)
{
    const auto *accepted = answer.if_contains("accepted");
    if (!accepted || !accepted->is_bool() || !accepted->get_bool())
        throw formatFailure();
    return PasswordResetChallenge{requiredText(answer, "request_id")};
}

} // namespace ovrel::auth_readers
