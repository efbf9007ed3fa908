#include "features/usage/usage_grouping.h"

#include "features/usage/usage_formatters.h"

#include <QHash>
#include <algorithm>
#include <array>
#include <vector>

namespace ovrel {
namespace {

struct SummedFigure
{
    std::optional<qint64> UsageMetrics::*field;
    const char *wireName;
};

// The figures a group sums, with the names the overflow set uses.
constexpr std::array<SummedFigure, 10> kSummedFigures{{
    {&UsageMetrics::inputTokens, "input_tokens"},
    {&UsageMetrics::outputTokens, "output_tokens"},
    {&UsageMetrics::totalTokens, "total_tokens"},
    {&UsageMetrics::reasoningTokens, "reasoning_tokens"},
    {&UsageMetrics::audioInputTokens, "audio_input_tokens"},
    {&UsageMetrics::audioOutputTokens, "audio_output_tokens"},
    {&UsageMetrics::cacheReadTokens, "cache_read_tokens"},
    {&UsageMetrics::cacheWriteTokens, "cache_write_tokens"},
    {&UsageMetrics::cacheMissTokens, "cache_miss_tokens"},
    {&UsageMetrics::imageCount, "image_count"},
}};

// Adds `value` to `sum`; absent plus absent stays absent. Returns false when the total would pass
// 2^53 - 1 (the sum is then absent).
bool addFigure(std::optional<qint64> &sum, const std::optional<qint64> &value)
{
    if (!value)
        return true;
    const qint64 total = sum.value_or(0) + *value; // both at most 2^53 - 1: no wrap-around
    if (total > maxUsageFigure) {
        sum.reset();
        return false;
    }
    sum = total;
    return true;
}

struct MutableCost
{
    QString currency;
    std::optional<qint64> providerReportedMicros;
    std::optional<qint64> estimatedMicros;
    bool providerReportedOverflowed = false;
    bool estimatedOverflowed = false;

    static void addOne(std::optional<qint64> &held, bool &flag, const std::optional<qint64> &added,
                       bool addedFlag)
    {
        flag = flag || addedFlag;
        if (flag) {
            held.reset();
            return;
        }
        if (!addFigure(held, added))
            flag = true;
    }

    void add(const UsageCost &cost)
    {
        addOne(providerReportedMicros, providerReportedOverflowed, cost.providerReportedMicros,
               cost.providerReportedOverflowed);
        addOne(estimatedMicros, estimatedOverflowed, cost.estimatedMicros, cost.estimatedOverflowed);
    }

    UsageCost freeze() const
    {
        return {currency, providerReportedMicros, estimatedMicros, providerReportedOverflowed,
                estimatedOverflowed};
    }
};

struct MutableGroup
{
    QString key;
    QString label;
    qint64 operationCount = 0;
    UsageMetrics metrics;
    std::vector<MutableCost> costs; // a handful of currencies: a linear search beats a map
    qint64 unknownBillingCount = 0;
    unsigned overflowed = 0; // one bit per summed figure

    void add(const UsageEvent &event)
    {
        ++operationCount;
        for (std::size_t i = 0; i < kSummedFigures.size(); ++i) {
            const unsigned bit = 1u << i;
            if (overflowed & bit)
                continue;
            std::optional<qint64> &sum = metrics.*kSummedFigures[i].field;
            if (!addFigure(sum, event.metrics.*kSummedFigures[i].field))
                overflowed |= bit;
        }
        if (event.billing.unknown())
            ++unknownBillingCount;
        if (event.billing.currency)
            costOf(*event.billing.currency)
                .add(UsageCost{*event.billing.currency, event.billing.providerReportedCostMicros,
                               event.billing.estimatedCostMicros, false, false});
    }

    MutableCost &costOf(const QString &currency)
    {
        for (MutableCost &cost : costs)
            if (cost.currency == currency)
                return cost;
        costs.push_back(MutableCost{currency, std::nullopt, std::nullopt, false, false});
        return costs.back();
    }

    UsageGroup freeze() const
    {
        UsageGroup group{key, label, operationCount, metrics, {}, unknownBillingCount, {}};
        group.costs.reserve(static_cast<qsizetype>(costs.size()));
        for (const MutableCost &cost : costs)
            group.costs.append(cost.freeze());
        for (std::size_t i = 0; i < kSummedFigures.size(); ++i)
            if (overflowed & (1u << i))
                group.overflowedMetrics.insert(QString::fromLatin1(kSummedFigures[i].wireName));
        return group;
    }
};

QString keyOf(const UsageEvent &event, UsageGrouping grouping)
{
    switch (grouping) {
    case UsageGrouping::service:
        return event.serviceKindValue;
    case UsageGrouping::model:
        if (event.modelId)
            return *event.modelId;
        if (event.providerModelKey)
            return *event.providerModelKey;
        return QStringLiteral("unreported-model");
    case UsageGrouping::conversation:
        break;
    }
    return event.conversationId.value_or(QStringLiteral("unlinked-conversation"));
}

QString labelOf(const UsageEvent &event, UsageGrouping grouping)
{
    switch (grouping) {
    case UsageGrouping::service:
        return usageServiceLabel(event.serviceKind, event.serviceKindValue);
    case UsageGrouping::model:
        if (event.providerModelKey)
            return *event.providerModelKey;
        if (event.modelId)
            return *event.modelId;
        return QString::fromUtf8("模型未提供");
    case UsageGrouping::conversation:
        break;
    }
    if (event.conversationTitle)
        return *event.conversationTitle;
    if (!event.conversationId)
        return QString::fromUtf8("未关联会话");
    return QString::fromUtf8("会话 ") + shortUsageId(event.conversationId);
}

} // namespace

QList<UsageGroup> groupUsageEvents(const QList<UsageEvent> &events, UsageGrouping grouping)
{
    std::vector<MutableGroup> groups;
    QHash<QString, std::size_t> indexOf;
    for (const UsageEvent &event : events) {
        QString key = keyOf(event, grouping);
        auto found = indexOf.constFind(key);
        std::size_t index;
        if (found == indexOf.constEnd()) {
            index = groups.size();
            MutableGroup group;
            group.key = key;
            group.label = labelOf(event, grouping);
            groups.push_back(std::move(group));
            indexOf.insert(std::move(key), index);
        } else {
            index = *found;
        }
        groups[index].add(event);
    }
    std::stable_sort(groups.begin(), groups.end(), [](const MutableGroup &a, const MutableGroup &b) {
        return a.operationCount > b.operationCount;
    });
    QList<UsageGroup> result;
    result.reserve(static_cast<qsizetype>(groups.size()));
    for (const MutableGroup &group : groups)
        result.append(group.freeze());
    return result;
}

} // namespace ovrel
