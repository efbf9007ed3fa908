#pragma once

#include "features/ai_services/ai_service_repository.h"
#include "network/http_types.h"

#include <QByteArrayView>
#include <QString>
#include <exception>
#include <optional>

namespace ovrel {

namespace ai_services_texts {
inline QString timedOut()
{
    return QStringLiteral("连接超时，请检查网络后重试。");
}

inline QString unreachable()
{
    return QStringLiteral("无法连接 OvrelChat 服务，请检查网络后重试。");
}

inline QString refreshUnavailable()
{
    return QStringLiteral("登录状态暂时无法续期，请检查网络后重试。");
}

inline QString sessionExpired()
{
    return QStringLiteral("登录已过期，请重新登录。");
}

inline QString badResponse()
{
    return QStringLiteral("服务响应格式异常，请稍后重试。");
}

inline QString emptyApiKey()
{
    return QStringLiteral("API Key 不能为空。");
}

inline QString emptyModelKey()
{
    return QStringLiteral("模型名称不能为空。");
}

inline QString notFound()
{
    return QStringLiteral("连接已不存在，请刷新列表。");
}

inline QString versionConflict()
{
    return QStringLiteral("配置已在其他位置更新，请刷新后重试。");
}
} // namespace ai_services_texts

AiServiceRepositoryException aiServiceFailure(FailureKind kind, const QString &message);
// protocol, by default "服务响应格式异常，请稍后重试。".
AiServiceRepositoryException
aiServiceProtocolFailure(const QString &message = ai_services_texts::badResponse());

// Turns what the authenticated send can throw into the AI-connection failure: the time-out,
// the network failure and a refresh that failed are connectivity, a credential that cannot be had
// is authentication. Anything else is rethrown unchanged.
[[noreturn]] void rethrowAsAiServiceFailure(std::exception_ptr failure);

// The message of a refused request: the status rows first, then the code "VALIDATION_ERROR",
// then the rest by status.
QString aiServiceStatusMessage(int status, const std::optional<QString> &code);

// Whether a 409 means that the resource changed elsewhere (updates and deletes) or that it exists
// already (everything else).
enum class ConflictMeaning
{
    exists,
    versionChanged
};

// Returns when the status is the expected one, else fails with kind rejected and the message
// for the status and the body's "code" (a body that is not a JSON object gives no code).
void requireAiServiceStatus(const HttpResponse &response, int expected,
                            ConflictMeaning conflict = ConflictMeaning::exists);

} // namespace ovrel
