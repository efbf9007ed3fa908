#include "features/usage/usage_grouping.h"
#include "usage_fixture.h"

#include <gtest/gtest.h>

using namespace ovrel;
using namespace ovrel::test;

namespace {

UsageEvent ofKind(const char *id, std::optional<QString> wire)
{
    UsageEvent e = usageEvent(QString::fromLatin1(id));
    e.serviceKindValue = wire.value_or(QStringLiteral("OTHER"));
    e.serviceKind = usageServiceKindFromApi(e.serviceKindValue);
    return e;
}

UsageEvent ofModel(const char *id, std::optional<QString> modelId, std::optional<QString> key)
{
    UsageEvent e = usageEvent(QString::fromLatin1(id));
    e.modelId = std::move(modelId);
    e.providerModelKey = std::move(key);
    return e;
}

UsageEvent ofConversation(const char *id, std::optional<QString> conversationId, std::optional<QString> title)
{
    UsageEvent e = usageEvent(QString::fromLatin1(id));
    e.conversationId = std::move(conversationId);
    e.conversationTitle = std::move(title);
    return e;
}

QList<std::pair<QString, QString>> keysAndLabels(const QList<UsageGroup> &groups)
{
    QList<std::pair<QString, QString>> out;
    for (const UsageGroup &g : groups)
        out.append({g.key, g.label});
    return out;
}

} // namespace

TEST(UsageGrouping, KeysAndLabelsTable)
{
    const struct
    {
        const char *name;
        QList<UsageEvent> events;
        UsageGrouping grouping;
        QList<std::pair<QString, QString>> expected;
    } cases[] = {
        {"story kinds stay apart, both labelled as stories; no kind is OTHER; unknown kinds show themselves",
         {ofKind("1", "STORY"), ofKind("2", "STORY_GENERATION"), ofKind("3", std::nullopt),
          ofKind("4", "BATCH"), ofKind("5", "CHAT")},
         UsageGrouping::service,
         {{"STORY", QStringLiteral("故事生成")},
          {"STORY_GENERATION", QStringLiteral("故事生成")},
          {"OTHER", QStringLiteral("其他服务")},
          {"BATCH", "BATCH"},
          {"CHAT", QStringLiteral("聊天")}}},
        {"one model id, two keys: the first event's key labels the group",
         {ofModel("1", "m-1", "gpt-a"), ofModel("2", "m-1", "gpt-b"), ofModel("3", std::nullopt, "key-only"),
          ofModel("4", std::nullopt, std::nullopt)},
         UsageGrouping::model,
         {{"m-1", "gpt-a"}, {"key-only", "key-only"}, {"unreported-model", QStringLiteral("模型未提供")}}},
        {"model id without a key labels itself",
         {ofModel("1", "m-2", std::nullopt)},
         UsageGrouping::model,
         {{"m-2", "m-2"}}},
        {"conversations: titled, untitled with a long id, unlinked",
         {ofConversation("1", "c-1", QStringLiteral("夜谈")),
          ofConversation("2", "0f8fad5b-d9cb-469f-a165", std::nullopt),
          ofConversation("3", std::nullopt, std::nullopt), ofConversation("4", "short-id", std::nullopt)},
         UsageGrouping::conversation,
         {{"c-1", QStringLiteral("夜谈")},
          {"0f8fad5b-d9cb-469f-a165", QStringLiteral("会话 0f8fad5b…")},
          {"unlinked-conversation", QStringLiteral("未关联会话")},
          {"short-id", QStringLiteral("会话 short-id")}}},
        {"a title wins even without an id",
         {ofConversation("1", std::nullopt, QStringLiteral("无编号"))},
         UsageGrouping::conversation,
         {{"unlinked-conversation", QStringLiteral("无编号")}}},
        {"no events, no groups", {}, UsageGrouping::service, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(keysAndLabels(groupUsageEvents(c.events, c.grouping)), c.expected) << c.name;
}

TEST(UsageGrouping, LargestGroupsFirstEqualCountsInFirstSeenOrder)
{
    QList<UsageEvent> events;
    const auto add = [&](const char *kind, int count) {
        for (int i = 0; i < count; ++i)
            events.append(ofKind("e", QString::fromLatin1(kind)));
    };
    add("A", 3);
    add("B", 9);
    add("C", 2);
    add("A", 2); // A: 5, first seen first
    add("C", 3); // C: 5
    const QList<UsageGroup> groups = groupUsageEvents(events, UsageGrouping::service);
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0].key, "B");
    EXPECT_EQ(groups[1].key, "A");
    EXPECT_EQ(groups[2].key, "C");
    EXPECT_EQ(groups[0].operationCount, 9);
    EXPECT_EQ(groups[1].operationCount, 5);
}

TEST(UsageGrouping, SumsOverflowAndCosts)
{
    UsageEvent a = ofKind("a", "CHAT");
    a.metrics.inputTokens = maxUsageFigure - 10;
    a.metrics.outputTokens = 5;
    a.metrics.imageWidth = 1024; // not summed
    a.metrics.source = QStringLiteral("PROVIDER");
    a.billing.state = QStringLiteral("PROVIDER_REPORTED");
    a.billing.currency = QStringLiteral("USD");
    a.billing.providerReportedCostMicros = 100;
    UsageEvent b = ofKind("b", "CHAT");
    b.metrics.inputTokens = 11; // passes 2^53 - 1
    b.metrics.outputTokens = 7;
    b.billing.currency = QStringLiteral("CNY");
    b.billing.estimatedCostMicros = maxUsageFigure;
    UsageEvent c = ofKind("c", "CHAT");
    c.metrics.inputTokens = 1; // stays absent once overflowed
    c.billing.currency = QStringLiteral("USD");
    c.billing.providerReportedCostMicros = 50;
    c.billing.estimatedCostMicros = 1;
    UsageEvent d = ofKind("d", "CHAT");
    d.billing.currency = QStringLiteral("CNY");
    d.billing.estimatedCostMicros = 1; // overflows CNY's estimate
    UsageEvent e = ofKind("e", "CHAT");
    e.billing.currency = QStringLiteral("CNY");
    e.billing.estimatedCostMicros = 0; // flagged: takes no further sums

    const QList<UsageGroup> groups = groupUsageEvents({a, b, c, d, e}, UsageGrouping::service);
    ASSERT_EQ(groups.size(), 1);
    const UsageGroup &g = groups[0];
    EXPECT_EQ(g.operationCount, 5);
    EXPECT_EQ(g.metrics.inputTokens, std::nullopt);
    EXPECT_EQ(g.metrics.outputTokens, 12);
    EXPECT_EQ(g.metrics.totalTokens, std::nullopt);
    EXPECT_EQ(g.metrics.imageWidth, std::nullopt);
    EXPECT_EQ(g.metrics.source, std::nullopt);
    EXPECT_EQ(g.overflowedMetrics, QSet<QString>{"input_tokens"});
    EXPECT_EQ(g.unknownBillingCount, 4); // every state but a's is absent, so UNKNOWN
    ASSERT_EQ(g.costs.size(), 2);
    EXPECT_EQ(g.costs[0], (UsageCost{"USD", 150, 1, false, false}));
    EXPECT_EQ(g.costs[1], (UsageCost{"CNY", std::nullopt, std::nullopt, false, true}));
}

TEST(UsageGrouping, EventsWithoutFiguresLeaveThemAbsent)
{
    const QList<UsageGroup> groups =
        groupUsageEvents({ofKind("a", "CHAT"), ofKind("b", "CHAT")}, UsageGrouping::service);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_FALSE(groups[0].metrics.hasAny());
    EXPECT_TRUE(groups[0].costs.isEmpty());
    EXPECT_TRUE(groups[0].overflowedMetrics.isEmpty());
}
