/*
 * Turns failed requests into AiServiceRepositoryException with a kind and a message ready for the
 * user. Exceptions from sending go through rethrowAsAiServiceFailure, while a response with an
 * unexpected status goes through requireAiServiceStatus. Of an error body just the "code" is used,
 * and it only helps to choose among fixed texts.
 */
#include "features/ai_services/ai_service_failures.h"

#include "core/json.h"
#include "network/authenticated_request.h"

#include <stdexcept>

namespace ovrel {
namespace {

// A missing or non-string code gives none, just as malformed JSON does, so an unreadable error
// body still leads to a message based on the status.
std::optional<QString> codeOf(QByteArrayView body)
{
    try {
        const auto object = json::parseObject(body);
        const auto *code = object.if_contains("code");
        if (code && code->is_string())
            return json::toQString(std::string_view(code->get_string().data(), code->get_string().size()));
    } catch (const json::JsonFormatError &) {
    }
    return std::nullopt;
}

} // namespace

AiServiceRepositoryException aiServiceFailure(FailureKind kind, const QString &message)
{
    return {kind, message};
}

AiServiceRepositoryException aiServiceProtocolFailure(const QString &message)
{
    return aiServiceFailure(FailureKind::protocol, message);
}

void rethrowAsAiServiceFailure(std::exception_ptr failure)
{
    // std::rethrow_exception has undefined behaviour for a null pointer, so this is checked first.
    if (!failure)
        throw std::logic_error("rethrowAsAiServiceFailure without a failure");
    using Kind = FailureKind;
    try {
        std::rethrow_exception(failure);
    } catch (const HttpTimeoutError &) {
        throw aiServiceFailure(Kind::connectivity, ai_services_texts::timedOut());
    } catch (const HttpNetworkError &) {
        throw aiServiceFailure(Kind::connectivity, ai_services_texts::unreachable());
    } catch (const AuthenticatedRequestException &error) {
        if (error.kind() == AuthenticatedRequestFailureKind::credentialUnavailable)
            throw aiServiceFailure(Kind::authentication, ai_services_texts::sessionExpired());
        throw aiServiceFailure(Kind::connectivity, ai_services_texts::refreshUnavailable());
    }
}

QString aiServiceStatusMessage(int status, const std::optional<QString> &code)
{
    if (status == 400)
        return QStringLiteral("连接参数不完整，请检查后重试。");
    if (status == 404)
        return ai_services_texts::notFound();
    if (status == 409)
        return QStringLiteral("该连接或模型已存在，请刷新列表。");
    // The code counts only after the rows above: 400 with "VALIDATION_ERROR" keeps the 400 text,
    // while 500 with it gets this one.
    if (status == 422 || code == QLatin1String("VALIDATION_ERROR"))
        return QStringLiteral("服务拒绝了该配置，请检查 Base URL 和模型设置。");
    if (status == 429)
        return QStringLiteral("操作过于频繁，请稍后重试。");
    // Also takes an unexpected success, such as 204 where 200 was required.
    if (status < 500)
        return QStringLiteral("请求未能完成，请检查后重试。");
    return QStringLiteral("服务暂时不可用，请稍后重试。");
}

void requireAiServiceStatus(const HttpResponse &response, int expected, ConflictMeaning conflict)
{
    if (response.status == expected)
        return;
    // Must precede the general case, whose text for 409 says that the resource already exists.
    if (response.status == 409 && conflict == ConflictMeaning::versionChanged)
        throw aiServiceFailure(FailureKind::rejected, ai_services_texts::versionConflict());
    throw AiServiceRepositoryException(FailureKind::rejected,
                                       aiServiceStatusMessage(response.status, codeOf(response.body)));
}

} // namespace ovrel
