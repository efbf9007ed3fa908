#include "ai_service_fixture.h"

#include <vector>

namespace ovrel::test {
namespace {

TEST(AiServiceModels, WireTextsRoundTripExactly)
{
    const std::vector<std::pair<QString, std::vector<const char *>>> lists = {
        {"kind", {"CHAT", "VISION", "IMAGE_GENERATION"}},
        {"verification", {"NOT_CHECKED", "CHECKING", "VALID", "INVALID", "UNAVAILABLE"}},
        {"capability", {"VERIFIED", "UNVERIFIED", "DEGRADED", "DISABLED"}},
        {"run", {"QUEUED", "RUNNING", "SUCCEEDED", "FAILED", "UNKNOWN"}},
        {"format", {"PNG", "WEBP", "JPEG"}},
    };
    // Each list in declaration order: the n-th value has the n-th text.
    const auto wireAt = [](const QString &list, int i) -> QString {
        if (list == "kind")
            return toWire(static_cast<AiServiceKind>(i));
        if (list == "verification")
            return toWire(static_cast<AiServiceVerificationStatus>(i));
        if (list == "capability")
            return toWire(static_cast<AiServiceModelCapability>(i));
        if (list == "run")
            return toWire(static_cast<AiServiceRunStatus>(i));
        return toWire(static_cast<ImageOutputFormat>(i));
    };
    const auto parses = [](const QString &list, const QString &wire) -> std::optional<int> {
        const auto cast = [](auto v) { return v ? std::optional<int>(static_cast<int>(*v)) : std::nullopt; };
        if (list == "kind")
            return cast(parseAiServiceKind(wire));
        if (list == "verification")
            return cast(parseAiServiceVerificationStatus(wire));
        if (list == "capability")
            return cast(parseAiServiceModelCapability(wire));
        if (list == "run")
            return cast(parseAiServiceRunStatus(wire));
        return cast(parseImageOutputFormat(wire));
    };
    for (const auto &[list, texts] : lists) {
        SCOPED_TRACE(list.toStdString());
        for (int i = 0; i < static_cast<int>(texts.size()); ++i) {
            const QString wire = QString::fromLatin1(texts[i]);
            EXPECT_EQ(wireAt(list, i), wire);
            EXPECT_EQ(parses(list, wire), i);
            EXPECT_EQ(parses(list, wire.toLower()), std::nullopt);
            EXPECT_EQ(parses(list, wire + QLatin1Char(' ')), std::nullopt);
        }
        EXPECT_EQ(parses(list, QString()), std::nullopt);
    }
}

TEST(AiServiceModels, LabelsSizesAndOrder)
{
    EXPECT_EQ(aiServiceKinds,
              (std::array{AiServiceKind::chat, AiServiceKind::vision, AiServiceKind::imageGeneration}));
    QStringList kindLabels;
    for (const auto kind : aiServiceKinds)
        kindLabels.append(label(kind));
    EXPECT_EQ(kindLabels, (QStringList{"聊天模型", "视觉模型", "图片生成"}));

    QStringList formatLabels;
    for (const auto format : imageOutputFormats)
        formatLabels.append(label(format));
    EXPECT_EQ(formatLabels, (QStringList{"PNG", "WebP", "JPEG"}));

    const struct
    {
        ImageSizePreset preset;
        int width;
        int height;
        const char *label;
        const char *ratio;
    } presets[] = {
        {ImageSizePreset::square1024, 1024, 1024, "1024 x 1024", "1:1"},
        {ImageSizePreset::portrait1024, 1024, 1536, "1024 x 1536", "2:3"},
        {ImageSizePreset::landscape1024, 1536, 1024, "1536 x 1024", "3:2"},
    };
    for (std::size_t i = 0; i < std::size(presets); ++i) {
        const auto &p = presets[i];
        SCOPED_TRACE(p.label);
        EXPECT_EQ(imageSizePresets[i], p.preset);
        EXPECT_EQ(width(p.preset), p.width);
        EXPECT_EQ(height(p.preset), p.height);
        EXPECT_EQ(label(p.preset), QString::fromUtf8(p.label));
        EXPECT_EQ(aspectRatio(p.preset), QString::fromUtf8(p.ratio));
    }
}

TEST(AiServiceModels, ModelSummaryAndCopyWith)
{
    AiServiceConnection connection;
    connection.id = "conn-1";
    connection.name = "主力";
    connection.version = 7;
    connection.imageSettings = ImageGenerationSettings{};
    EXPECT_EQ(connection.modelSummary(), QStringLiteral("未配置模型"));

    AiServiceModel a{"m-1", "gpt-x", "GPT X", true, AiServiceModelCapability::verified, 1};
    AiServiceModel b{"m-2", "k", "  ", false, AiServiceModelCapability::disabled, 2};
    const AiServiceConnection copy = connection.copyWith({a, b});
    EXPECT_EQ(copy.modelSummary(), QStringLiteral("GPT X、  "));
    EXPECT_EQ(copy.models, (QList<AiServiceModel>{a, b}));
    EXPECT_EQ(copy.copyWith({}), connection);
    EXPECT_TRUE(connection.models.isEmpty());
}

TEST(AiServiceModels, PreviewSucceedsOnlyOnItsExactResult)
{
    for (const auto &[result, succeeded] : std::vector<std::pair<QString, bool>>{
             {"SUCCEEDED", true}, {"succeeded", false}, {"FAILED", false}, {" SUCCEEDED", false}}) {
        AiServiceModelPreview preview;
        preview.result = result;
        EXPECT_EQ(preview.succeeded(), succeeded) << result.toStdString();
    }
}

TEST(AiServiceModels, ExceptionTextFormNamesOnlyTheKind)
{
    const struct
    {
        FailureKind kind;
        const char *text;
    } cases[] = {
        {FailureKind::protocol, "AiServiceRepositoryException(AiServiceFailureKind.protocol)"},
        {FailureKind::rejected, "AiServiceRepositoryException(AiServiceFailureKind.rejected)"},
        {FailureKind::connectivity, "AiServiceRepositoryException(AiServiceFailureKind.connectivity)"},
        {FailureKind::authentication, "AiServiceRepositoryException(AiServiceFailureKind.authentication)"},
    };
    for (const auto &c : cases) {
        const AiServiceRepositoryException error(c.kind, QStringLiteral("密钥 sk-secret 无效"));
        EXPECT_EQ(error.toString(), QString::fromLatin1(c.text));
        EXPECT_STREQ(error.what(), c.text);
        EXPECT_EQ(error.message(), QStringLiteral("密钥 sk-secret 无效"));
    }
}

} // namespace
} // namespace ovrel::test
