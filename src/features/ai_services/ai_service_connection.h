#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <array>
#include <optional>

namespace ovrel {

// Every list shown to the user and every search over values follows declaration order, which
// the arrays below repeat. Wire texts are matched exactly: case matters, nothing is trimmed;
// parse... gives none for a text outside the list.
enum class AiServiceKind
{
    chat,
    vision,
    imageGeneration
};
enum class AiServiceVerificationStatus
{
    notChecked,
    checking,
    valid,
    invalid,
    unavailable
};
enum class AiServiceModelCapability
{
    verified,
    unverified,
    degraded,
    disabled
};
enum class AiServiceRunStatus
{
    queued,
    running,
    succeeded,
    failed,
    unknown
};
enum class ImageOutputFormat
{
    png,
    webp,
    jpeg
};
enum class ImageSizePreset
{
    square1024,
    portrait1024,
    landscape1024
};

inline constexpr std::array<AiServiceKind, 3> aiServiceKinds{AiServiceKind::chat, AiServiceKind::vision,
                                                             AiServiceKind::imageGeneration};
inline constexpr std::array<ImageOutputFormat, 3> imageOutputFormats{
    ImageOutputFormat::png, ImageOutputFormat::webp, ImageOutputFormat::jpeg};
inline constexpr std::array<ImageSizePreset, 3> imageSizePresets{
    ImageSizePreset::square1024, ImageSizePreset::portrait1024, ImageSizePreset::landscape1024};

QString toWire(AiServiceKind value);
QString toWire(AiServiceVerificationStatus value);
QString toWire(AiServiceModelCapability value);
QString toWire(AiServiceRunStatus value);
// "PNG", "WEBP", "JPEG".
QString toWire(ImageOutputFormat value);

std::optional<AiServiceKind> parseAiServiceKind(const QString &wire);
std::optional<AiServiceVerificationStatus> parseAiServiceVerificationStatus(const QString &wire);
std::optional<AiServiceModelCapability> parseAiServiceModelCapability(const QString &wire);
std::optional<AiServiceRunStatus> parseAiServiceRunStatus(const QString &wire);
std::optional<ImageOutputFormat> parseImageOutputFormat(const QString &wire);

// "聊天模型", "视觉模型", "图片生成".
QString label(AiServiceKind value);
// "PNG", "WebP", "JPEG".
QString label(ImageOutputFormat value);
// Width, " x ", height: "1024 x 1536".
QString label(ImageSizePreset value);

int width(ImageSizePreset value);
int height(ImageSizePreset value);
// Width and height each divided by their greatest common divisor, joined by ":" ("2:3").
QString aspectRatio(ImageSizePreset value);

// "protocol", "rejected", ...

// A provider model registered on a connection.
struct AiServiceModel
{
    QString id;
    QString providerModelKey; // the identifier the provider expects
    QString displayName;
    bool enabled = false;
    AiServiceModelCapability capability = AiServiceModelCapability::unverified;
    qint64 version = 0; // sent in "if-match"

    bool operator==(const AiServiceModel &) const = default;
};

// The defaults of an image-generation connection. Read from the service, `priority` and `enabled`
// are the connection's own.
struct ImageGenerationSettings
{
    ImageSizePreset sizePreset = ImageSizePreset::square1024;
    ImageOutputFormat outputFormat = ImageOutputFormat::png;
    bool transparentBackground = false;
    qint64 priority = 100;
    bool enabled = true;

    bool operator==(const ImageGenerationSettings &) const = default;
};

struct AiServiceConnection
{
    QString id;
    AiServiceKind kind = AiServiceKind::chat;
    QString name;
    QString baseUrl;
    QList<AiServiceModel> models; // in the service's order
    qint64 timeoutSeconds = 0;
    bool apiKeyConfigured = false;
    AiServiceVerificationStatus verificationStatus = AiServiceVerificationStatus::notChecked;
    QDateTime createdAt;
    qint64 version = 0; // sent in "if-match"
    bool enabled = false;
    std::optional<ImageGenerationSettings> imageSettings; // exactly for image generation

    // A copy with `newModels` and every other field unchanged.
    AiServiceConnection copyWith(QList<AiServiceModel> newModels) const;
    // "未配置模型" without models, else the display names in order joined by "、".
    QString modelSummary() const;

    bool operator==(const AiServiceConnection &) const = default;
};

// What the add form hands to the creation. It carries the user's API key: it has no text form,
// and nobody keeps it once the creation has ended.
struct AiServiceDraft
{
    AiServiceKind kind = AiServiceKind::chat;
    QString name;
    QString baseUrl;
    QString apiKey;  // sent exactly as typed
    QString modelId; // trimmed; blank registers no model
    qint64 timeoutSeconds = 0;
    std::optional<ImageGenerationSettings> imageSettings; // for image generation only
};

// One model of an upstream list.
struct AiServicePreviewModel
{
    QString providerModelKey;
    QString displayName;

    bool operator==(const AiServicePreviewModel &) const = default;
};

// The service's answer to a preview of an upstream model list.
struct AiServiceModelPreview
{
    QString result;
    QList<AiServicePreviewModel> models;
    std::optional<QString> errorCode;

    bool succeeded() const { return result == QLatin1String("SUCCEEDED"); }
    bool operator==(const AiServiceModelPreview &) const = default;
};

// A verification or model-discovery run.
struct AiServiceRun
{
    QString id;
    AiServiceRunStatus status = AiServiceRunStatus::queued;
    std::optional<qint64> discoveredModelCount; // discovery runs only
    std::optional<QString> errorCode;

    bool operator==(const AiServiceRun &) const = default;
};

} // namespace ovrel
