/*
 * Turns transport errors, authentication errors and unexpected HTTP statuses into
 * ChatRepositoryException, each with a kind and a finished user text. rethrowAsChatFailure handles
 * requests that threw; requireStatus handles those that were answered, and hands a wrong status to
 * chatStatusFailure, where the caller's own rules come before the general ones.
 */
#include "features/chat_client/chat_repository_exception.h"

#include "network/authenticated_request.h"

#include <stdexcept>
#include <utility>

namespace ovrel {
ChatRepositoryException::ChatRepositoryException(FailureKind kind, QString message,
                                                 std::optional<int> statusCode)
    : Failure(kind, std::move(message), statusCode)
{
    // Set in the body because toString() reads the kind held by the base class. The user message
    // and the status code are left out of the diagnostic.
    setDiagnostic(toString());
}

QString ChatRepositoryException::toString() const
{
    return QStringLiteral("ChatRepositoryException(ChatRepositoryFailureKind.") +
           ovrel::toString(failureKind()) + QLatin1Char(')');
}

ChatRepositoryException chatConnectivityFailure()
{
    return {FailureKind::connectivity, chat_client_texts::networkInterrupted()};
}

ChatRepositoryException chatAuthenticationFailure()
{
    return {FailureKind::authentication, chat_client_texts::sessionExpired()};
}

ChatRepositoryException chatProtocolFailure(const QString &message)
{
    return {FailureKind::protocol, message};
}

void rethrowAsChatFailure(std::exception_ptr failure)
{
    // std::rethrow_exception requires a non-null pointer, so a call without a failure is reported
    // as a programming error.
    if (!failure)
        throw std::logic_error("rethrowAsChatFailure without a failure");
    // Rethrowing lets the handlers sort a stored exception by its type. One that matches none of
    // them, such as a ChatRepositoryException, leaves unchanged.
    try {
        std::rethrow_exception(failure);
    } catch (const HttpTimeoutError &) {
        throw chatConnectivityFailure();
    } catch (const HttpNetworkError &) {
        throw chatConnectivityFailure();
    } catch (const AuthenticatedRequestException &error) {
        if (error.kind() == AuthenticatedRequestFailureKind::credentialUnavailable)
            throw chatAuthenticationFailure();
        throw chatConnectivityFailure();
    }
}

ChatRepositoryException chatStatusFailure(int status, const QList<ChatStatusRule> &overrides)
{
    // The first matching row wins. With attachmentStatusRules() a 413 gets the attachment size
    // text; without them it falls through to the last return.
    for (const auto &rule : overrides) {
        if (rule.status == status)
            return {rule.kind, rule.message, status};
    }
    using Kind = FailureKind;
    if (status == 409 || status == 428)
        return {Kind::conflict, QStringLiteral("内容已在其他设备更新，请刷新后重试。"), status};
    if (status == 404)
        return {Kind::rejected, QStringLiteral("内容不存在或你没有访问权限。"), status};
    if (status == 422)
        return {Kind::rejected, QStringLiteral("当前设置无法完成操作，请检查人格场景和模型配置。"), status};
    if (status == 429)
        return {Kind::rejected, QStringLiteral("操作过于频繁，请稍后重试。"), status};
    if (status >= 500)
        return {Kind::connectivity, QStringLiteral("OvrelChat 服务暂时不可用，请稍后重试。"), status};
    return {Kind::rejected, QStringLiteral("请求未能完成，请检查设置后重试。"), status};
}

void requireStatus(int status, int expected, const QList<ChatStatusRule> &overrides)
{
    // The comparison is exact: a 200 where 201 is expected also throws, as the general rejected
    // failure if no override names it.
    if (status != expected)
        throw chatStatusFailure(status, overrides);
}

void requireStatus(const HttpResponse &response, int expected, const QList<ChatStatusRule> &overrides)
{
    requireStatus(response.status, expected, overrides);
}

} // namespace ovrel
