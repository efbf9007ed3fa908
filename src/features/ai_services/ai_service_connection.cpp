#include "features/ai_services/ai_service_connection.h"

#include "core/wire_enum.h"

#include <QStringList>
#include <numeric>
#include <utility>

namespace ovrel {
namespace {

using wire::parseWire;
using wire::wireOf;

constexpr std::array<std::pair<AiServiceKind, const char *>, 3> kinds{{
    {AiServiceKind::chat, "CHAT"},
    {AiServiceKind::vision, "VISION"},
    {AiServiceKind::imageGeneration, "IMAGE_GENERATION"},
}};

constexpr std::array<std::pair<AiServiceKind, const char *>, 3> kindLabels{{
    {AiServiceKind::chat, "聊天模型"},
    {AiServiceKind::vision, "视觉模型"},
    {AiServiceKind::imageGeneration, "图片生成"},
}};

constexpr std::array<std::pair<AiServiceVerificationStatus, const char *>, 5> verificationStatuses{{
    {AiServiceVerificationStatus::notChecked, "NOT_CHECKED"},
    {AiServiceVerificationStatus::checking, "CHECKING"},
    {AiServiceVerificationStatus::valid, "VALID"},
    {AiServiceVerificationStatus::invalid, "INVALID"},
    {AiServiceVerificationStatus::unavailable, "UNAVAILABLE"},
}};

constexpr std::array<std::pair<AiServiceModelCapability, const char *>, 4> capabilities{{
    {AiServiceModelCapability::verified, "VERIFIED"},
    {AiServiceModelCapability::unverified, "UNVERIFIED"},
    {AiServiceModelCapability::degraded, "DEGRADED"},
    {AiServiceModelCapability::disabled, "DISABLED"},
}};

constexpr std::array<std::pair<AiServiceRunStatus, const char *>, 5> runStatuses{{
    {AiServiceRunStatus::queued, "QUEUED"},
    {AiServiceRunStatus::running, "RUNNING"},
    {AiServiceRunStatus::succeeded, "SUCCEEDED"},
    {AiServiceRunStatus::failed, "FAILED"},
    {AiServiceRunStatus::unknown, "UNKNOWN"},
}};

constexpr std::array<std::pair<ImageOutputFormat, const char *>, 3> formats{{
    {ImageOutputFormat::png, "PNG"},
    {ImageOutputFormat::webp, "WEBP"},
    {ImageOutputFormat::jpeg, "JPEG"},
}};

constexpr std::array<std::pair<ImageOutputFormat, const char *>, 3> formatLabels{{
    {ImageOutputFormat::png, "PNG"},
    {ImageOutputFormat::webp, "WebP"},
    {ImageOutputFormat::jpeg, "JPEG"},
}};

} // namespace

QString toWire(AiServiceKind value)
{
    return wireOf(kinds, value);
}

QString toWire(AiServiceVerificationStatus value)
{
    return wireOf(verificationStatuses, value);
}

QString toWire(AiServiceModelCapability value)
{
    return wireOf(capabilities, value);
}

QString toWire(AiServiceRunStatus value)
{
    return wireOf(runStatuses, value);
}

QString toWire(ImageOutputFormat value)
{
    return wireOf(formats, value);
}

std::optional<AiServiceKind> parseAiServiceKind(const QString &wire)
{
    return parseWire(kinds, wire);
}

std::optional<AiServiceVerificationStatus> parseAiServiceVerificationStatus(const QString &wire)
{
    return parseWire(verificationStatuses, wire);
}

std::optional<AiServiceModelCapability> parseAiServiceModelCapability(const QString &wire)
{
    return parseWire(capabilities, wire);
}

std::optional<AiServiceRunStatus> parseAiServiceRunStatus(const QString &wire)
{
    return parseWire(runStatuses, wire);
}

std::optional<ImageOutputFormat> parseImageOutputFormat(const QString &wire)
{
    return parseWire(formats, wire);
}

QString label(AiServiceKind value)
{
    return wireOf(kindLabels, value);
}

QString label(ImageOutputFormat value)
{
    return wireOf(formatLabels, value);
}

QString label(ImageSizePreset value)
{
    return QString::number(width(value)) + QStringLiteral(" x ") + QString::number(height(value));
}

int width(ImageSizePreset value)
{
    return value == ImageSizePreset::landscape1024 ? 1536 : 1024;
}

int height(ImageSizePreset value)
{
    return value == ImageSizePreset::portrait1024 ? 1536 : 1024;
}

QString aspectRatio(ImageSizePreset value)
{
    const int w = width(value);
    const int h = height(value);
    const int divisor = std::gcd(w, h);
    return QString::number(w / divisor) + QLatin1Char(':') + QString::number(h / divisor);
}

AiServiceConnection AiServiceConnection::copyWith(QList<AiServiceModel> newModels) const
{
    AiServiceConnection copy = *this;
    copy.models = std::move(newModels);
    return copy;
}

QString AiServiceConnection::modelSummary() const
{
    if (models.isEmpty())
        return QStringLiteral("未配置模型");
    QStringList names;
    names.reserve(models.size());
    for (const AiServiceModel &model : models)
        names.append(model.displayName);
    return names.join(QStringLiteral("、"));
}

} // namespace ovrel
