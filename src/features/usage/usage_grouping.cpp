/*
 * Sums a list of usage events into groups by service, model or conversation. groupUsageEvents()
 * makes one pass: keyOf() gives the group's key, a hash index finds the running group or a new one
 * is made, and add() takes in the event's figures and its costs per currency. The groups are then
 * sorted by their number of operations and frozen into the UsageGroup values returned. A sum that
 * passes the limit is dropped and flagged, which keeps it apart from a figure that no event gave.
 */
#include "features/usage/usage_grouping.h"

#include "features/usage/usage_formatters.h"

#include <QStringView>
#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ovrel {
namespace {

// Pairs a metrics field with its name so that the figures can be handled in a loop. A figure's
// position in the table below is also its bit in MutableGroup's masks, so the table may not have
// more entries than an unsigned has bits.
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
    // A total exactly at the limit is kept; one more drops it.
    if (total > maxUsageFigure) {
        sum.reset();
        return false;
    }
    sum = total;
    return true;
}

// The running cost in one currency. The reported and the estimated amount are summed apart, each
// with its own flag, so an overflow in one leaves the other intact.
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
        // Overflow is final. Without the flag, the next amount would start again from the emptied
        // sum, and a partial figure would pass for the total.
        flag = flag || addedFlag;
        if (flag) {
            held.reset();
            return;
        }
        if (!addFigure(held, added))
            flag = true;
    }

    // An event's billing: its figures carry no overflow flags.
    void add(const std::optional<qint64> &providerReported, const std::optional<qint64> &estimated)
    {
        addOne(providerReportedMicros, providerReportedOverflowed, providerReported, false);
        addOne(estimatedMicros, estimatedOverflowed, estimated, false);
    }

    UsageCost freeze() const
    {
        // The values go by position: swapping the two amounts or the two flags would still
        // compile.
        return {currency, providerReportedMicros, estimatedMicros, providerReportedOverflowed,
                estimatedOverflowed};
    }
};

// The running state of one group. Each figure is in one of three states: no bit set (no event gave
// it), present, or overflowed. The two bits are never set together.
struct MutableGroup
{
    // Hot while summing: kept small so that a pass over many groups stays in the cache.
    qint64 operationCount = 0;
    // A 0 here does not tell whether the figure was given; the bit in `present` does. Events with
    // nothing, 0 and 5 give 5, events with nothing at all stay absent.
    std::array<qint64, kSummedFigures.size()> sums{};
    unsigned present = 0;    // one bit per summed figure that has a value
    unsigned overflowed = 0; // one bit per summed figure that passed 2^53 - 1
    qint64 unknownBillingCount = 0;
    std::vector<MutableCost> costs; // a handful of currencies: a linear search beats a map
    QString key;
    QString label;

    void add(const UsageEvent &event)
    {
        ++operationCount;
        for (std::size_t i = 0; i < kSummedFigures.size(); ++i) {
            const std::optional<qint64> &value = event.metrics.*kSummedFigures[i].field;
            const unsigned bit = 1u << i;
            // Skipping a figure that has overflowed keeps it from becoming present again through a
            // later, smaller value.
            if (!value || (overflowed & bit))
                continue;
            const qint64 total = sums[i] + *value; // both at most 2^53 - 1: no wrap-around
            if (total > maxUsageFigure) {
                // sums[i] keeps its last value, but freeze() no longer reads it once the present
                // bit is cleared.
                overflowed |= bit;
                present &= ~bit;
            } else {
                sums[i] = total;
                present |= bit;
            }
        }
        const UsageEventBilling &billing = event.billing;
        if (billing.unknown())
            ++unknownBillingCount;
        // Amounts without a currency enter no cost entry, as there is none they could be added to.
        if (billing.currency)
            costOf(*billing.currency).add(billing.providerReportedCostMicros, billing.estimatedCostMicros);
    }

    // The reference holds only until the next currency is appended, which may move the vector's
    // elements; add() uses it at once. Currencies keep the order in which they were first seen.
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
        UsageGroup group{key, label, operationCount, {}, {}, unknownBillingCount, {}};
        for (std::size_t i = 0; i < kSummedFigures.size(); ++i) {
            if (present & (1u << i))
                group.metrics.*kSummedFigures[i].field = sums[i];
            if (overflowed & (1u << i))
                group.overflowedMetrics.insert(QString::fromLatin1(kSummedFigures[i].wireName));
        }
        group.costs.reserve(static_cast<qsizetype>(costs.size()));
        for (const MutableCost &cost : costs)
            group.costs.append(cost.freeze());
        return group;
    }
};

// The key lives in the event (or is a constant), so the pass can look groups up by view, without
// copying a text per event.
QStringView keyOf(const UsageEvent &event, UsageGrouping grouping)
{
    // These must be static because a view is returned: a local string would be gone before the
    // caller read it.
    static const QString unreportedModel = QStringLiteral("unreported-model");
    static const QString unlinkedConversation = QStringLiteral("unlinked-conversation");
    switch (grouping) {
    case UsageGrouping::service:
        return event.serviceKindValue;
    case UsageGrouping::model:
        if (event.modelId)
            return *event.modelId;
        if (event.providerModelKey)
            return *event.providerModelKey;
        return unreportedModel;
    case UsageGrouping::conversation:
        break;
    }
    return event.conversationId ? QStringView(*event.conversationId) : QStringView(unlinkedConversation);
}

// Hashes the characters, not the address, so equal texts held by different events land in the same
// group.
struct ViewHash
{
    std::size_t operator()(QStringView text) const noexcept
    {
        return std::hash<std::u16string_view>()(
            std::u16string_view(text.utf16(), static_cast<std::size_t>(text.size())));
    }
};

QString labelOf(const UsageEvent &event, UsageGrouping grouping)
{
    switch (grouping) {
    case UsageGrouping::service:
        return usageServiceLabel(event.serviceKind, event.serviceKindValue);
    case UsageGrouping::model:
        // The order is the reverse of keyOf(), which prefers modelId. Two model ids with the same
        // provider key therefore form two groups with the same label, told apart by their keys.
        if (event.providerModelKey)
            return *event.providerModelKey;
        if (event.modelId)
            return *event.modelId;
        return QStringLiteral("模型未提供");
    case UsageGrouping::conversation:
        break;
    }
    if (event.conversationTitle)
        return *event.conversationTitle;
    if (!event.conversationId)
        return QStringLiteral("未关联会话");
    return QStringLiteral("会话 ") + shortUsageId(event.conversationId);
}

} // namespace

QList<UsageGroup> groupUsageEvents(const QList<UsageEvent> &events, UsageGrouping grouping)
{
    std::vector<MutableGroup> groups;
    // The keys are views into `events` or into keyOf()'s static texts, so the events must stay
    // unchanged during the pass. The values are indices, not pointers, because push_back() may
    // move the groups.
    std::unordered_map<QStringView, std::size_t, ViewHash> indexOf;
    for (const UsageEvent &event : events) {
        const QStringView key = keyOf(event, grouping);
        // groups.size() is the index that a new group is about to get. For a known key nothing is
        // inserted and `found` points to the earlier entry.
        auto [found, inserted] = indexOf.try_emplace(key, groups.size());
        if (inserted) {
            MutableGroup group;
            group.key = key.toString();
            // The label comes from the group's first event; later events with the same key do not
            // change it.
            group.label = labelOf(event, grouping);
            groups.push_back(std::move(group));
        }
        groups[found->second].add(event);
    }
    // Stable, so equal counts keep the order of first appearance: counts 2, 5, 2 become 5, 2, 2
    // with the earlier 2 ahead. The indices in indexOf no longer fit after this.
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
