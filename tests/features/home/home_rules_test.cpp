#include "features/home/home_rules.h"
#include "home_fixture.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace ovrel::test {
namespace {

using Status = AiServiceVerificationStatus;

AiServiceModel model(bool enabled = true,
                     AiServiceModelCapability capability = AiServiceModelCapability::verified)
{
    AiServiceModel made;
    made.id = QStringLiteral("m");
    made.displayName = QStringLiteral("model");
    made.enabled = enabled;
    made.capability = capability;
    return made;
}

AiServiceConnection connection(AiServiceKind kind, Status status, bool ready = true)
{
    AiServiceConnection made;
    made.id = QStringLiteral("c");
    made.kind = kind;
    made.enabled = true;
    made.apiKeyConfigured = ready;
    made.verificationStatus = status;
    made.models = {model()};
    if (kind == AiServiceKind::imageGeneration)
        made.imageSettings = ImageGenerationSettings{};
    return made;
}

AiServiceConnection chat(Status status, bool ready = true)
{
    return connection(AiServiceKind::chat, status, ready);
}

AiServiceConnection imageSwitchedOff()
{
    AiServiceConnection made = connection(AiServiceKind::imageGeneration, Status::valid);
    made.imageSettings->enabled = false;
    return made;
}

struct ProviderCase
{
    const char *name;
    AiServiceKind kind;
    QList<AiServiceConnection> connections;
    bool loading;
    std::optional<QString> error;
    const char *expected;
    StatusTone tone;
};

TEST(HomeProviderStatus, FirstRuleThatAppliesGivesTheValue)
{
    AiServiceConnection disabledModels = chat(Status::valid);
    disabledModels.models = {model(false), model(true, AiServiceModelCapability::disabled)};
    AiServiceConnection noKey = chat(Status::valid, false);
    AiServiceConnection switchedOffChat = chat(Status::valid);
    switchedOffChat.enabled = false;
    AiServiceConnection imageWithoutSettings = connection(AiServiceKind::imageGeneration, Status::valid);
    imageWithoutSettings.imageSettings.reset();
    const auto image = AiServiceKind::imageGeneration;
    const auto chatKind = AiServiceKind::chat;

    const std::vector<ProviderCase> cases{
        {"loading wins over everything",
         chatKind,
         {chat(Status::valid)},
         true,
         QStringLiteral("x"),
         "正在读取",
         StatusTone::neutral},
        {"failed load",
         chatKind,
         {chat(Status::valid)},
         false,
         QStringLiteral("断了"),
         "读取失败",
         StatusTone::error},
        {"none of this kind",
         image,
         {chat(Status::valid)},
         false,
         std::nullopt,
         "未配置",
         StatusTone::warning},
        {"image settings switched off",
         image,
         {imageSwitchedOff(), imageSwitchedOff()},
         false,
         std::nullopt,
         "已停用",
         StatusTone::neutral},
        {"image without settings counts as on",
         image,
         {imageWithoutSettings},
         false,
         std::nullopt,
         "1 个可用",
         StatusTone::success},
        {"chat connection switched off",
         chatKind,
         {switchedOffChat},
         false,
         std::nullopt,
         "已停用",
         StatusTone::neutral},
        {"only disabled models",
         chatKind,
         {disabledModels},
         false,
         std::nullopt,
         "需要检查",
         StatusTone::error},
        {"no key", chatKind, {noKey}, false, std::nullopt, "需要检查", StatusTone::error},
        {"one valid among three ready",
         chatKind,
         {chat(Status::invalid), chat(Status::valid), chat(Status::notChecked), noKey},
         false,
         std::nullopt,
         "1 个可用",
         StatusTone::success},
        {"checking before not checked",
         chatKind,
         {chat(Status::checking), chat(Status::notChecked)},
         false,
         std::nullopt,
         "正在验证",
         StatusTone::neutral},
        {"not checked counts every ready one",
         chatKind,
         {chat(Status::notChecked), chat(Status::invalid), disabledModels},
         false,
         std::nullopt,
         "2 个待验证",
         StatusTone::warning},
        {"all ready ones invalid",
         chatKind,
         {chat(Status::invalid), chat(Status::invalid)},
         false,
         std::nullopt,
         "需要检查",
         StatusTone::error},
        {"invalid and unavailable",
         chatKind,
         {chat(Status::invalid), chat(Status::unavailable)},
         false,
         std::nullopt,
         "需要检查",
         StatusTone::error},
        {"vision connections do not count for chat",
         chatKind,
         {connection(AiServiceKind::vision, Status::valid)},
         false,
         std::nullopt,
         "未配置",
         StatusTone::warning},
    };
    for (const ProviderCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(providerStatus(c.kind, c.connections, c.loading, c.error),
                  (StatusValue{QString::fromUtf8(c.expected), c.tone}));
    }
}

TEST(HomeSyncStatus, OnlyOfflineOffersARetry)
{
    EXPECT_EQ(syncStatusItem(CloudSyncState::syncing).value,
              (StatusValue{QStringLiteral("同步中"), StatusTone::neutral}));
    EXPECT_EQ(syncStatusItem(CloudSyncState::synced).value,
              (StatusValue{QStringLiteral("已同步"), StatusTone::success}));
    EXPECT_EQ(syncStatusItem(CloudSyncState::offline).value,
              (StatusValue{QStringLiteral("离线"), StatusTone::warning}));
    EXPECT_EQ(syncStatusItem(CloudSyncState::conflict).value,
              (StatusValue{QStringLiteral("有冲突"), StatusTone::error}));
    EXPECT_TRUE(syncStatusItem(CloudSyncState::offline).offersRetry);
    EXPECT_FALSE(syncStatusItem(CloudSyncState::conflict).offersRetry);
    EXPECT_FALSE(syncStatusItem(CloudSyncState::syncing).offersRetry);
}

// Runs the test in a time zone of its choice and puts the old one back.
class LocalZone : public ::testing::Test
{
protected:
    void use(const char *zone)
    {
        if (!m_saved) {
            const char *old = std::getenv("TZ");
            m_saved = old ? std::optional<std::string>(old) : std::optional<std::string>(std::string());
            m_hadZone = old != nullptr;
        }
        qputenv("TZ", zone);
        tzset();
    }
    void TearDown() override
    {
        if (m_saved) {
            if (m_hadZone)
                qputenv("TZ", QByteArray::fromStdString(*m_saved));
            else
                qunsetenv("TZ");
            tzset();
        }
    }

private:
    std::optional<std::string> m_saved;
    bool m_hadZone = false;
};

using HomeRelativeLabel = LocalZone;

QDateTime local(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime);
}

TEST_F(HomeRelativeLabel, TodayYesterdayAndEarlierDaysByLocalDate)
{
    use("Asia/Shanghai");
    const QDateTime now = local(2026, 12, 15, 8, 0);
    EXPECT_EQ(relativeLabel(local(2026, 12, 15, 0, 0).toUTC(), now), QStringLiteral("今天 00:00"));
    EXPECT_EQ(relativeLabel(local(2026, 12, 14, 23, 59).toUTC(), now), QStringLiteral("昨天 23:59"));
    EXPECT_EQ(relativeLabel(local(2026, 12, 14, 0, 5), now), QStringLiteral("昨天 00:05"));
    EXPECT_EQ(relativeLabel(local(2026, 12, 12, 9, 7), now), QStringLiteral("12月12日"));
    EXPECT_EQ(relativeLabel(local(2025, 3, 4, 9, 7), now), QStringLiteral("3月4日"));
    // A time later today is still today; a later date is shown by its date.
    EXPECT_EQ(relativeLabel(local(2026, 12, 15, 21, 30), now), QStringLiteral("今天 21:30"));
    EXPECT_EQ(relativeLabel(local(2026, 12, 16, 1, 0), now), QStringLiteral("12月16日"));
    // An instant in UTC is shown in local time: 16:30 UTC on the 14th is 00:30 on the 15th here.
    EXPECT_EQ(relativeLabel(QDateTime(QDate(2026, 12, 14), QTime(16, 30), Qt::UTC), now),
              QStringLiteral("今天 00:30"));
}

TEST_F(HomeRelativeLabel, TheDayAfterADaylightSavingChangeIsYesterday)
{
    use("Europe/Berlin");
    // 29 March 2026 has 23 hours: its midnight and the next lie less than a full day apart.
    EXPECT_EQ(relativeLabel(local(2026, 3, 29, 10, 0).toUTC(), local(2026, 3, 30, 8, 0).toUTC()),
              QStringLiteral("昨天 10:00"));
    EXPECT_EQ(relativeLabel(local(2026, 3, 29, 1, 30).toUTC(), local(2026, 3, 30, 0, 10).toUTC()),
              QStringLiteral("昨天 01:30"));
    // 25 October 2026 has 25 hours.
    EXPECT_EQ(relativeLabel(local(2026, 10, 24, 23, 0).toUTC(), local(2026, 10, 25, 23, 30).toUTC()),
              QStringLiteral("昨天 23:00"));
    EXPECT_EQ(relativeLabel(local(2026, 10, 25, 0, 10).toUTC(), local(2026, 10, 25, 23, 50).toUTC()),
              QStringLiteral("今天 00:10"));
}

TEST(HomeWidthRules, StripAndPersonaGridChangeAtTheirWidths)
{
    EXPECT_FALSE(statusItemsSideBySide(619));
    EXPECT_TRUE(statusItemsSideBySide(620));
    EXPECT_EQ(personaColumns(719), 1);
    EXPECT_EQ(personaCardWidth(719), 719);
    EXPECT_EQ(personaColumns(720), 2);
    EXPECT_EQ(personaCardWidth(720), 354);
    EXPECT_EQ(personaCardWidth(1072), 530);
}

TEST(HomePersonaDescription, TrimmedOrAPlaceholder)
{
    Persona persona;
    EXPECT_EQ(personaDescription(persona), QStringLiteral("尚未填写描述"));
    persona.currentVersion.content.description = QStringLiteral(" \n\t ");
    EXPECT_EQ(personaDescription(persona), QStringLiteral("尚未填写描述"));
    persona.currentVersion.content.description = QStringLiteral("  温柔的向导 \n");
    EXPECT_EQ(personaDescription(persona), QStringLiteral("温柔的向导"));
}

} // namespace
} // namespace ovrel::test
