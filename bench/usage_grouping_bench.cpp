// The usage page's grouping: 100,000 events over 2,000 conversations and 40 models, each grouping
// formed in one pass. The page forms its groups again on every rebuild, so one grouping must stay
// well under a frame's worth of a slow machine (target: under 25 ms on one core, release build).

#include "features/usage/usage_grouping.h"

#include <benchmark/benchmark.h>

namespace {

using namespace ovrel;

QList<UsageEvent> sampleEvents()
{
    static const char *kinds[] = {"CHAT", "CHAT", "CHAT", "VISION", "IMAGE_GENERATION", "STORY_GENERATION",
                                  "BATCH"};
    static const char *currencies[] = {"CNY", "USD"};
    QList<UsageEvent> events;
    events.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        UsageEvent e;
        e.id = QStringLiteral("op-%1").arg(i);
        e.serviceKindValue = QString::fromLatin1(kinds[i % 7]);
        e.serviceKind = usageServiceKindFromApi(e.serviceKindValue);
        e.modelId = QStringLiteral("model-%1").arg(i % 40);
        e.providerModelKey = QStringLiteral("provider/model-key-%1").arg(i % 40);
        if (i % 11 != 0) {
            e.conversationId =
                QStringLiteral("0f8fad5b-d9cb-469f-a165-%1").arg(i % 2000, 12, 10, QLatin1Char('0'));
            if (i % 3 == 0)
                e.conversationTitle = QStringLiteral("会话标题 %1").arg(i % 2000);
        }
        e.metrics.inputTokens = 1000 + i % 500;
        e.metrics.outputTokens = 200 + i % 100;
        e.metrics.totalTokens = 1200 + i % 600;
        e.metrics.cacheReadTokens = i % 4 == 0 ? std::optional<qint64>(300) : std::nullopt;
        e.billing.state = i % 13 == 0 ? QStringLiteral("UNKNOWN") : QStringLiteral("ESTIMATED");
        if (i % 13 != 0) {
            e.billing.currency = QString::fromLatin1(currencies[i % 2]);
            e.billing.estimatedCostMicros = 1500 + i % 100;
            e.billing.providerReportedCostMicros = i % 5 == 0 ? std::optional<qint64>(1400) : std::nullopt;
        }
        events.append(std::move(e));
    }
    return events;
}

void groupEvents(benchmark::State &state)
{
    static const QList<UsageEvent> events = sampleEvents();
    const auto grouping = static_cast<UsageGrouping>(state.range(0));
    for (auto _ : state) {
        QList<UsageGroup> groups = groupUsageEvents(events, grouping);
        benchmark::DoNotOptimize(groups);
    }
    state.SetItemsProcessed(state.iterations() * events.size());
}

} // namespace

// 0: service, 1: model, 2: conversation.
BENCHMARK(groupEvents)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
