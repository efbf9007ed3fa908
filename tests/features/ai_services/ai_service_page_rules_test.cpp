#include "features/ai_services/ai_service_form_rules.h"
#include "features/ai_services/ai_service_texts.h"
#include "features/ai_services/ai_service_tiles.h"

#include <gtest/gtest.h>

namespace ovrel {
namespace {

std::string text(const std::optional<QString> &value)
{
    return value ? value->toStdString() : std::string("<valid>");
}

TEST(AiServiceFormRules, BaseUrl)
{
    const std::string https = "Base URL 必须使用 HTTPS";
    const std::string parts = "Base URL 不能包含账号信息、查询参数或片段";
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"", "请输入 Base URL"},
        {"   ", "请输入 Base URL"},
        {"https://api.example.com/v1", "<valid>"},
        {"  https://api.example.com/v1  ", "<valid>"},
        {"HTTPS://api.example.com/v1", "<valid>"},
        {"https://api.example.com:8443", "<valid>"},
        {"http://api.example.com/v1", https},
        {"ftp://api.example.com", https},
        {"api.example.com/v1", https},
        {"https:///v1", https},
        {"https://", https},
        {"https://api.example.com/v1?", parts},
        {"https://api.example.com/v1?a=1", parts},
        {"https://api.example.com/v1#top", parts},
        {"https://user:secret@api.example.com/v1", parts},
        {"https://user@api.example.com", parts},
        {"https://@api.example.com", parts},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(text(validateBaseUrl(QString::fromUtf8(input))), expected) << input;
}

TEST(AiServiceFormRules, IntegerRanges)
{
    const std::string timeout = "请求超时需为 1 到 120 的整数";
    const std::string priority = "优先级需为 0 到 1000 的整数";
    const std::vector<std::pair<const char *, std::string>> timeouts = {
        {"0", timeout},   {"121", timeout},   {"", timeout},      {"abc", timeout},
        {"1", "<valid>"}, {"120", "<valid>"}, {"060", "<valid>"}, {"99999999999999999999999", timeout}};
    for (const auto &[input, expected] : timeouts)
        EXPECT_EQ(text(validateInteger(QString::fromUtf8(input), QStringLiteral("请求超时"), 1, 120)),
                  expected)
            << input;
    const std::vector<std::pair<const char *, std::string>> priorities = {
        {"0", "<valid>"}, {"1000", "<valid>"}, {"1001", priority}, {"", priority}};
    for (const auto &[input, expected] : priorities)
        EXPECT_EQ(text(validateInteger(QString::fromUtf8(input), QStringLiteral("优先级"), 0, 1000)),
                  expected)
            << input;

    const std::string edit = "请求超时需要是 1 到 120 的整数";
    for (const char *refused : {"0", "121", ""})
        EXPECT_EQ(text(validateEditTimeout(QString::fromUtf8(refused))), edit) << refused;
    for (const char *accepted : {"1", "120", "060"})
        EXPECT_EQ(validateEditTimeout(QString::fromUtf8(accepted)), std::nullopt) << accepted;
    EXPECT_EQ(parseWholeNumber(QStringLiteral("060")), 60);
    EXPECT_EQ(parseWholeNumber(QStringLiteral("٣")), std::nullopt); // digits are 0 to 9 only
}

TEST(AiServiceFormRules, RequiredAndFormStyle)
{
    EXPECT_EQ(requiredText(QStringLiteral(" \t "), QStringLiteral("请输入连接名称")),
              QStringLiteral("请输入连接名称"));
    EXPECT_EQ(requiredText(QStringLiteral(" a "), QStringLiteral("x")), std::nullopt);
    EXPECT_EQ(addFormStyle(699), ModalStyle::bottomSheet);
    EXPECT_EQ(addFormStyle(700), ModalStyle::dialog);
    EXPECT_EQ(addFormOptions(700).maxWidth, 640);
    EXPECT_EQ(addFormOptions(700).maxHeight, 760);
    EXPECT_EQ(addFormOptions(699).sheetHeightFactor, 0.9);
}

TEST(AiServiceTexts, RunResultMessages)
{
    using S = AiServiceRunStatus;
    const auto run = [](S status, std::optional<qint64> count, std::optional<QString> code) {
        return AiServiceRun{QStringLiteral("r"), status, count, std::move(code)};
    };
    EXPECT_EQ(runResultMessage(run(S::succeeded, std::nullopt, std::nullopt), false),
              QStringLiteral("连接测试成功。"));
    EXPECT_EQ(runResultMessage(run(S::succeeded, 7, std::nullopt), true),
              QStringLiteral("模型列表已更新，共发现 7 个模型。"));
    const std::vector<std::pair<std::optional<QString>, const char *>> codes = {
        {QStringLiteral("PROVIDER_AUTH_FAILED"), "供应商认证失败，请重新检查 API Key。"},
        {QStringLiteral("PROVIDER_INSUFFICIENT_BALANCE"), "供应商余额不足。"},
        {QStringLiteral("RATE_LIMITED"), "供应商限流，请稍后重试。"},
        {QStringLiteral("PROVIDER_TIMEOUT"), "供应商响应超时。"},
        {QStringLiteral("UNSAFE_BASE_URL"), "Base URL 未通过安全检查。"},
        {QStringLiteral("PROVIDER_PROTOCOL_ERROR"), "供应商接口格式不兼容。"},
        {QStringLiteral("rate_limited"), "供应商暂时不可用。"},
        {std::nullopt, "供应商暂时不可用。"},
    };
    for (const auto &[code, expected] : codes) {
        EXPECT_EQ(runResultMessage(run(S::failed, std::nullopt, code), false),
                  QStringLiteral("连接测试失败。") + QString::fromUtf8(expected));
        EXPECT_EQ(runResultMessage(run(S::unknown, 0, code), true),
                  QStringLiteral("模型列表获取失败；手动模型已保留。") + QString::fromUtf8(expected));
    }
    // A poll that gave up on a run still going reads like a failure without a code.
    EXPECT_EQ(runResultMessage(run(S::running, std::nullopt, std::nullopt), false),
              QStringLiteral("连接测试失败。供应商暂时不可用。"));
}

TEST(AiServiceTexts, PreviewMessages)
{
    const std::vector<std::pair<std::optional<QString>, const char *>> codes = {
        {QStringLiteral("PROVIDER_AUTH_FAILED"), "上游 API Key 无效，可检查后重试或手动填写模型 ID。"},
        {QStringLiteral("PROVIDER_TIMEOUT"), "上游响应超时，可重试或手动填写模型 ID。"},
        {QStringLiteral("RATE_LIMITED"), "上游请求过于频繁，请稍后重试。"},
        {QStringLiteral("UNSAFE_BASE_URL"), "Base URL 未通过安全检查。"},
        {QStringLiteral("PROVIDER_PROTOCOL_ERROR"), "上游返回格式不兼容，可手动填写模型 ID。"},
        {QStringLiteral("OTHER"), "模型列表获取失败，可直接手动填写模型 ID。"},
        {std::nullopt, "模型列表获取失败，可直接手动填写模型 ID。"},
    };
    for (const auto &[code, expected] : codes)
        EXPECT_EQ(previewMessage(code), QString::fromUtf8(expected));
}

TEST(AiServiceTiles, LayoutRulesSubtitlesAndFacts)
{
    EXPECT_FALSE(tileHeadInOneRow(519));
    EXPECT_TRUE(tileHeadInOneRow(520));

    EXPECT_TRUE(runButtonEnabled(std::nullopt));
    for (AiServiceRunStatus status : {AiServiceRunStatus::queued, AiServiceRunStatus::running})
        EXPECT_FALSE(runButtonEnabled(AiServiceRun{QStringLiteral("r"), status, std::nullopt, std::nullopt}));
    for (AiServiceRunStatus status :
         {AiServiceRunStatus::succeeded, AiServiceRunStatus::failed, AiServiceRunStatus::unknown})
        EXPECT_TRUE(runButtonEnabled(AiServiceRun{QStringLiteral("r"), status, std::nullopt, std::nullopt}));

    AiServiceModel model;
    model.providerModelKey = QStringLiteral("gpt-x ");
    model.displayName = QStringLiteral(" gpt-x");
    model.capability = AiServiceModelCapability::degraded;
    EXPECT_EQ(modelSubtitle(model), QStringLiteral("能力受限"));
    model.displayName = QStringLiteral("主力");
    EXPECT_EQ(modelSubtitle(model), QStringLiteral("gpt-x  · 能力受限"));

    AiServiceConnection image;
    image.kind = AiServiceKind::imageGeneration;
    image.timeoutSeconds = 90;
    image.apiKeyConfigured = false;
    image.verificationStatus = AiServiceVerificationStatus::unavailable;
    image.enabled = false;
    image.imageSettings = ImageGenerationSettings{ImageSizePreset::portrait1024, ImageOutputFormat::webp};
    EXPECT_EQ(connectionFacts(image), (QStringList{"90 秒", "暂时不可用", "已停用", "1024 x 1536", "WebP"}));
    AiServiceConnection chat;
    chat.timeoutSeconds = 60;
    chat.apiKeyConfigured = true;
    chat.verificationStatus = AiServiceVerificationStatus::valid;
    chat.enabled = true;
    EXPECT_EQ(connectionFacts(chat), (QStringList{"60 秒", "密钥已保存，不可查看", "验证有效", "已启用"}));
}

} // namespace
} // namespace ovrel
