/*
 * Maps the enum values and error codes of AI connections to the Chinese texts, icons and keys the
 * page shows. The functions hold no state and depend on their arguments alone. runResultMessage
 * adds the text of runErrorText to its own prefix, while previewMessage keeps a separate table
 * whose texts mostly point to typing the model ID by hand.
 */
#include "features/ai_services/ai_service_texts.h"

namespace ovrel {

QString kindTitle(AiServiceKind kind)
{
    return label(kind);
}

QString kindDescription(AiServiceKind kind)
{
    switch (kind) {
    case AiServiceKind::chat:
        return QStringLiteral("用于对话、故事草案和结构化情绪信号。");
    case AiServiceKind::vision:
        return QStringLiteral("用于理解用户明确发送的图片。");
    case AiServiceKind::imageGeneration:
        return QStringLiteral("用于系统编排的私有聊天表情；自动生成默认关闭。");
    }
    // Reached only by a value outside the enum. With no default case, compilers can warn when a
    // new kind is left out; the switches below work the same way.
    return QString();
}

char32_t kindGlyph(AiServiceKind kind)
{
    switch (kind) {
    case AiServiceKind::chat:
        return 58741;
    case AiServiceKind::vision:
        return 57530;
    case AiServiceKind::imageGeneration:
        return 57847;
    }
    // Unlike the text functions, the fallback here is a usable value: the chat icon.
    return 58741;
}

QString kindKey(AiServiceKind kind)
{
    // The key becomes part of object names in the tiles, such as "service-group-image-generation",
    // so a changed key renames those controls.
    switch (kind) {
    case AiServiceKind::chat:
        return QStringLiteral("chat");
    case AiServiceKind::vision:
        return QStringLiteral("vision");
    case AiServiceKind::imageGeneration:
        return QStringLiteral("image-generation");
    }
    return QString();
}

QString verificationStatusText(AiServiceVerificationStatus status)
{
    switch (status) {
    case AiServiceVerificationStatus::notChecked:
        return QStringLiteral("待验证");
    case AiServiceVerificationStatus::checking:
        return QStringLiteral("验证中");
    case AiServiceVerificationStatus::valid:
        return QStringLiteral("验证有效");
    case AiServiceVerificationStatus::invalid:
        return QStringLiteral("验证失败");
    case AiServiceVerificationStatus::unavailable:
        return QStringLiteral("暂时不可用");
    }
    return QString();
}

QString capabilityText(AiServiceModelCapability capability)
{
    switch (capability) {
    case AiServiceModelCapability::verified:
        return QStringLiteral("已验证");
    case AiServiceModelCapability::unverified:
        return QStringLiteral("待验证");
    case AiServiceModelCapability::degraded:
        return QStringLiteral("能力受限");
    case AiServiceModelCapability::disabled:
        return QStringLiteral("已停用");
    }
    return QString();
}

QString runStatusText(AiServiceRunStatus status)
{
    switch (status) {
    case AiServiceRunStatus::queued:
        return QStringLiteral("排队中");
    case AiServiceRunStatus::running:
        return QStringLiteral("正在运行");
    case AiServiceRunStatus::succeeded:
        return QStringLiteral("已完成");
    case AiServiceRunStatus::failed:
        return QStringLiteral("失败");
    case AiServiceRunStatus::unknown:
        return QStringLiteral("状态未知");
    }
    return QString();
}

bool hasEnded(AiServiceRunStatus status)
{
    // runButtonEnabled and RunStatusLine rely on this: a status counted as ended unlocks the run
    // button and replaces the progress ring with a mark.
    return status == AiServiceRunStatus::succeeded || status == AiServiceRunStatus::failed ||
           status == AiServiceRunStatus::unknown;
}

QString runErrorText(const std::optional<QString> &errorCode)
{
    // No code becomes a null string, which matches none of the comparisons and falls through to
    // the last text.
    const QString code = errorCode.value_or(QString());
    if (code == QLatin1String("PROVIDER_AUTH_FAILED"))
        return QStringLiteral("供应商认证失败，请重新检查 API Key。");
    if (code == QLatin1String("PROVIDER_INSUFFICIENT_BALANCE"))
        return QStringLiteral("供应商余额不足。");
    if (code == QLatin1String("RATE_LIMITED"))
        return QStringLiteral("供应商限流，请稍后重试。");
    if (code == QLatin1String("PROVIDER_TIMEOUT"))
        return QStringLiteral("供应商响应超时。");
    if (code == QLatin1String("UNSAFE_BASE_URL"))
        return QStringLiteral("Base URL 未通过安全检查。");
    if (code == QLatin1String("PROVIDER_PROTOCOL_ERROR"))
        return QStringLiteral("供应商接口格式不兼容。");
    return QStringLiteral("供应商暂时不可用。");
}

QString runResultMessage(const AiServiceRun &run, bool discovery)
{
    if (run.status == AiServiceRunStatus::succeeded) {
        if (!discovery)
            return QStringLiteral("连接测试成功。");
        // The count is optional in the run, so a missing one reads as 0.
        return QStringLiteral("模型列表已更新，共发现 %1 个模型。").arg(run.discoveredModelCount.value_or(0));
    }
    // Every status but succeeded gets here, unknown included. A failed verification with
    // RATE_LIMITED reads "连接测试失败。供应商限流，请稍后重试。"; without a code the second sentence is the general
    // one.
    const QString prefix =
        discovery ? QStringLiteral("模型列表获取失败；手动模型已保留。") : QStringLiteral("连接测试失败。");
    return prefix + runErrorText(run.errorCode);
}

QString previewMessage(const std::optional<QString> &errorCode)
{
    // Codes are matched exactly, letter case included. One without a line here,
    // PROVIDER_INSUFFICIENT_BALANCE for instance, gets the general text at the end.
    const QString code = errorCode.value_or(QString());
    if (code == QLatin1String("PROVIDER_AUTH_FAILED"))
        return QStringLiteral("上游 API Key 无效，可检查后重试或手动填写模型 ID。");
    if (code == QLatin1String("PROVIDER_TIMEOUT"))
        return QStringLiteral("上游响应超时，可重试或手动填写模型 ID。");
    if (code == QLatin1String("RATE_LIMITED"))
        return QStringLiteral("上游请求过于频繁，请稍后重试。");
    if (code == QLatin1String("UNSAFE_BASE_URL"))
        return QStringLiteral("Base URL 未通过安全检查。");
    if (code == QLatin1String("PROVIDER_PROTOCOL_ERROR"))
        return QStringLiteral("上游返回格式不兼容，可手动填写模型 ID。");
    return QStringLiteral("模型列表获取失败，可直接手动填写模型 ID。");
}

} // namespace ovrel
