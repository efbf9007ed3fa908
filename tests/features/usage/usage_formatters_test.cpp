#include "features/usage/usage_formatters.h"
#include "usage_fixture.h"

#include <gtest/gtest.h>

using namespace ovrel;
using namespace ovrel::test;

TEST(UsageFormatters, Counts)
{
    const struct
    {
        std::optional<qint64> n;
        const char *shortForm;
        const char *exact;
    } cases[] = {
        {std::nullopt, "未提供", "供应商未提供"},
        {0, "0", "0"},
        {123, "123", "123"},
        {1234, "1,234", "1,234"},
        {1234567, "1,234,567", "1,234,567"},
        {999999999999, "999,999,999,999", "999,999,999,999"},
        {1234567890123, "1.23e12", "1,234,567,890,123"},
        {1999999999999, "1.99e12", "1,999,999,999,999"},
        {9007199254740991, "9.00e15", "9,007,199,254,740,991"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(formatUsageCount(c.n), QString::fromUtf8(c.shortForm)) << c.exact;
        EXPECT_EQ(formatUsageExactCount(c.n), QString::fromUtf8(c.exact));
    }
}

TEST(UsageFormatters, RatiosAndDurationsRoundHalfUpOnTheExactDouble)
{
    const struct
    {
        std::optional<double> r;
        const char *text;
    } ratios[] = {
        {std::nullopt, "未提供"}, {0.0, "0.0%"},    {0.1234, "12.3%"}, {1.0, "100.0%"},
        {0.0125, "1.3%"},         {0.0005, "0.1%"}, {0.00049, "0.0%"}, {0.99951, "100.0%"},
    };
    for (const auto &c : ratios)
        EXPECT_EQ(formatUsageRatio(c.r), QString::fromUtf8(c.text)) << c.text;

    const struct
    {
        std::optional<qint64> ms;
        const char *text;
    } durations[] = {
        {std::nullopt, "未提供"}, {0, "0 ms"},        {999, "999 ms"},    {1000, "1.0 s"},
        {1234, "1.2 s"},          {1250, "1.3 s"},    {59949, "59.9 s"},  {59950, "60.0 s"},
        {59999, "60.0 s"},        {60000, "1.0 min"}, {90500, "1.5 min"}, {3600000, "60.0 min"},
    };
    for (const auto &c : durations)
        EXPECT_EQ(formatUsageDuration(c.ms), QString::fromUtf8(c.text)) << c.text;
}

TEST(UsageFormatters, TimestampsInTheLocalZone)
{
    ScopedTimeZone zone("CST-8");
    EXPECT_EQ(formatUsageTimestamp(QDateTime(QDate(2026, 3, 5), QTime(1, 2, 59, 999), Qt::UTC)),
              "2026-03-05 09:02");
    EXPECT_EQ(formatUsageTimestamp(QDateTime(QDate(2026, 12, 31), QTime(16, 0), Qt::UTC)),
              "2027-01-01 00:00");
    EXPECT_EQ(formatUsageTimestamp(QDateTime(QDate(999, 1, 1), QTime(0, 0), Qt::UTC)), "999-01-01 08:00");
    EXPECT_EQ(formatUsageTimestamp(std::nullopt), QStringLiteral("未提供"));
}

TEST(UsageFormatters, Costs)
{
    const struct
    {
        std::optional<qint64> micros;
        const char *currency;
        const char *text;
    } cases[] = {
        {1000000, "cny", "¥1.00"},
        {1500000, "USD", "$1.50"},
        {1234567, "EUR", "€1.234567"},
        {5, "CNY", "¥0.000005"},
        {123456789000, "JPY", "¥123,456.789"},
        {2500000, "gbp", "GBP 2.50"},
        {0, "CNY", "¥0.00"},
        {10000, "CNY", "¥0.01"},
        {1234567890123456, "USD", "$1,234,567,890.123456"},
        {1000000, "UNKNOWN", "UNKNOWN 1.00"},
        {std::nullopt, "CNY", "未提供"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatUsageCost(c.micros, QString::fromLatin1(c.currency)), QString::fromUtf8(c.text))
            << c.text;
}

TEST(UsageFormatters, IdsAndServiceLabels)
{
    EXPECT_EQ(shortUsageId(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")),
              QStringLiteral("0f8fad5b…"));
    EXPECT_EQ(shortUsageId(QStringLiteral("abcdefghijklm")), QStringLiteral("abcdefgh…"));
    EXPECT_EQ(shortUsageId(QStringLiteral("abcdefghijkl")), "abcdefghijkl");
    EXPECT_EQ(shortUsageId(QString()), QStringLiteral("未关联"));
    EXPECT_EQ(shortUsageId(std::nullopt), QStringLiteral("未关联"));

    EXPECT_EQ(usageServiceLabel(UsageServiceKind::chat, "CHAT"), QStringLiteral("聊天"));
    EXPECT_EQ(usageServiceLabel(UsageServiceKind::vision, "VISION"), QStringLiteral("视觉"));
    EXPECT_EQ(usageServiceLabel(UsageServiceKind::imageGeneration, "IMAGE_GENERATION"),
              QStringLiteral("图片生成"));
    EXPECT_EQ(usageServiceLabel(UsageServiceKind::story, "STORY"), QStringLiteral("故事生成"));
    EXPECT_EQ(usageServiceLabel(UsageServiceKind::story, "STORY_GENERATION"), QStringLiteral("故事生成"));
    EXPECT_EQ(usageServiceLabel(UsageServiceKind::other, "OTHER"), QStringLiteral("其他服务"));
    EXPECT_EQ(usageServiceLabel(UsageServiceKind::other, "BATCH"), "BATCH");
    EXPECT_EQ(usageServiceLabel(UsageServiceKind::other, "chat"), "chat");
}
