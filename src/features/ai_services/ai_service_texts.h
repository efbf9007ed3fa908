#pragma once

#include "features/ai_services/ai_service_connection.h"

#include <QString>
#include <optional>

namespace ovrel {

// What the AI services page and its forms say about connections, models and runs.

// The kind's group title ("聊天模型"), its description and its icon (a code point of the icon font).
QString kindTitle(AiServiceKind kind);
QString kindDescription(AiServiceKind kind);
char32_t kindGlyph(AiServiceKind kind);
// "chat", "vision", "image-generation": the kind in the page's control keys.
QString kindKey(AiServiceKind kind);

// "待验证", "验证中", "验证有效", "验证失败", "暂时不可用".
QString verificationStatusText(AiServiceVerificationStatus status);
// "已验证", "待验证", "能力受限", "已停用".
QString capabilityText(AiServiceModelCapability capability);
// "排队中", "正在运行", "已完成", "失败", "状态未知".
QString runStatusText(AiServiceRunStatus status);
// Succeeded, failed and unknown runs have ended; queued and running ones go on.
bool hasEnded(AiServiceRunStatus status);

// The snack bar of a finished (or given-up) verification or discovery run.
QString runResultMessage(const AiServiceRun &run, bool discovery);
// The run's error code as the user reads it; an unknown code or none reads as "供应商暂时不可用。".
QString runErrorText(const std::optional<QString> &errorCode);
// The line under the preview button for an upstream list that could not be had.
QString previewMessage(const std::optional<QString> &errorCode);

} // namespace ovrel
