#include "features/usage/usage_models.h"

#include "core/iso_time.h"
#include "core/wire_enum.h"

#include <array>
#include <utility>

namespace ovrel {

namespace {

constexpr std::array<std::pair<UsageServiceKind, const char *>, 5> serviceKinds{{
    {UsageServiceKind::chat, "CHAT"},
    {UsageServiceKind::vision, "VISION"},
    {UsageServiceKind::imageGeneration, "IMAGE_GENERATION"},
    {UsageServiceKind::story, "STORY"},
    {UsageServiceKind::other, "OTHER"},
}};

} // namespace

QString toWire(UsageServiceKind kind)
{
    const QString wire = wire::wireOf(serviceKinds, kind);
    return wire.isEmpty() ? QStringLiteral("OTHER") : wire;
}

UsageServiceKind usageServiceKindFromApi(const QString &text)
{
    if (text == QLatin1String("CHAT"))
        return UsageServiceKind::chat;
    if (text == QLatin1String("VISION"))
        return UsageServiceKind::vision;
    if (text == QLatin1String("IMAGE_GENERATION"))
        return UsageServiceKind::imageGeneration;
    if (text == QLatin1String("STORY") || text == QLatin1String("STORY_GENERATION"))
        return UsageServiceKind::story;
    return UsageServiceKind::other;
}

QList<std::pair<QString, QString>> UsageQuery::toQueryParameters() const
{
    // QDateTime holds milliseconds only, so the microsecond digits never arise.
    QList<std::pair<QString, QString>> parameters;
    if (from)
        parameters.append({QStringLiteral("from"), formatIsoTime(*from)});
    if (to)
        parameters.append({QStringLiteral("to"), formatIsoTime(*to)});
    if (serviceKind && (*serviceKind == UsageServiceKind::chat || *serviceKind == UsageServiceKind::vision ||
                        *serviceKind == UsageServiceKind::imageGeneration))
        parameters.append({QStringLiteral("service_kind"), toWire(*serviceKind)});
    return parameters;
}

bool UsageMetrics::hasImageFigures() const
{
    return imageCount || imageWidth || imageHeight || imageQuality || imageFormat;
}

bool UsageMetrics::hasAny() const
{
    return inputTokens || outputTokens || totalTokens || reasoningTokens || audioInputTokens ||
           audioOutputTokens || cacheReadTokens || cacheWriteTokens || cacheMissTokens || hasImageFigures();
}

bool UsageCost::hasFigure() const
{
    return providerReportedMicros || estimatedMicros || providerReportedOverflowed || estimatedOverflowed;
}

bool UsageTotals::isEmpty() const
{
    if (operationCount != 0 || attemptCount != 0 || metrics.hasAny())
        return false;
    for (const UsageCost &cost : costs)
        if (cost.hasFigure())
            return false;
    return !unknownCostAttempts || *unknownCostAttempts == 0;
}

QList<UsageCost> UsageEventBilling::costs() const
{
    if (!currency)
        return {};
    return {UsageCost{*currency, providerReportedCostMicros, estimatedCostMicros, false, false}};
}

} // namespace ovrel
