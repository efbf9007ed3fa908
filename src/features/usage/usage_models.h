#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>
#include <utility>

namespace ovrel {

// The largest figure the service reports and the screens sum: 2^53 - 1.
inline constexpr qint64 maxUsageFigure = 9007199254740991;

// Declaration order matters: the screens list the services in this order.
enum class UsageServiceKind
{
    chat,
    vision,
    imageGeneration,
    story,
    other
};

enum class UsageRangePreset
{
    today,
    sevenDays,
    thirtyDays
};

enum class UsageGrouping
{
    service,
    model,
    conversation
};

QString toWire(UsageServiceKind kind);
// "CHAT", "VISION", "IMAGE_GENERATION"; "STORY" and "STORY_GENERATION" are story; anything else,
// compared exactly, is other.
UsageServiceKind usageServiceKindFromApi(const QString &text);

struct UsageQuery
{
    std::optional<QDateTime> from;
    std::optional<QDateTime> to;
    std::optional<UsageServiceKind> serviceKind;

    // "from", "to" (UTC, milliseconds, "Z"), then "service_kind" for chat, vision and image
    // generation only.
    QList<std::pair<QString, QString>> toQueryParameters() const;

    bool operator==(const UsageQuery &) const = default;
};

struct UsageMetrics
{
    std::optional<QString> source;
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;
    std::optional<qint64> totalTokens;
    std::optional<qint64> reasoningTokens;
    std::optional<qint64> audioInputTokens;
    std::optional<qint64> audioOutputTokens;
    std::optional<qint64> cacheReadTokens;
    std::optional<qint64> cacheWriteTokens;
    std::optional<qint64> cacheMissTokens;
    std::optional<qint64> imageCount;
    std::optional<qint64> imageWidth;
    std::optional<qint64> imageHeight;
    std::optional<QString> imageQuality;
    std::optional<QString> imageFormat;

    // Any figure or text other than the source.
    bool hasAny() const;
    bool hasImageFigures() const;

    bool operator==(const UsageMetrics &) const = default;
};

struct UsageCost
{
    QString currency; // upper case; "UNKNOWN" when the service named none
    std::optional<qint64> providerReportedMicros;
    std::optional<qint64> estimatedMicros;
    bool providerReportedOverflowed = false;
    bool estimatedOverflowed = false;

    // A figure or an overflow flag.
    bool hasFigure() const;

    bool operator==(const UsageCost &) const = default;
};

struct UsageTotals
{
    qint64 operationCount = 0;
    qint64 attemptCount = 0;
    std::optional<qint64> durationMs;
    std::optional<qint64> averageDurationMs;
    UsageMetrics metrics;
    std::optional<double> tokenMetricsCoverageRatio;
    std::optional<double> cacheInputRatio;
    std::optional<double> cacheTokenHitRatio;
    std::optional<double> cacheRequestHitRatio;
    std::optional<double> cacheMetricsCoverageRatio;
    QList<UsageCost> costs;
    std::optional<qint64> unknownCostAttempts;
    std::optional<double> costCoverageRatio;
    QSet<QString> overflowedMetrics; // wire names, such as "input_tokens"

    bool isEmpty() const;
    bool overflowed(const QString &name) const { return overflowedMetrics.contains(name); }

    bool operator==(const UsageTotals &) const = default;
};

struct UsageSummary
{
    UsageTotals totals;

    bool operator==(const UsageSummary &) const = default;
};

struct UsageEventBilling
{
    QString state = QStringLiteral("UNKNOWN");
    std::optional<QString> currency; // upper case
    std::optional<qint64> providerReportedCostMicros;
    std::optional<qint64> estimatedCostMicros;

    // None without a currency, else one cost of it with both flags false.
    QList<UsageCost> costs() const;
    bool unknown() const { return state == QLatin1String("UNKNOWN"); }

    bool operator==(const UsageEventBilling &) const = default;
};

struct UsageEvent
{
    QString id;
    UsageServiceKind serviceKind = UsageServiceKind::other;
    QString serviceKindValue = QStringLiteral("OTHER"); // as received, to show and group unknown kinds
    QString status = QStringLiteral("UNKNOWN");
    std::optional<QString> conversationId;
    std::optional<QString> conversationTitle;
    std::optional<QString> modelId;
    std::optional<QString> providerType;
    std::optional<QString> providerModelKey;
    std::optional<QDateTime> completedAt;
    std::optional<qint64> durationMs;
    UsageMetrics metrics;
    UsageEventBilling billing;
    std::optional<qint64> attemptCount;

    bool operator==(const UsageEvent &) const = default;
};

struct UsageAttempt
{
    QString id;
    qint64 attemptNumber = 0;
    QString status = QStringLiteral("UNKNOWN");
    UsageMetrics metrics;
    UsageEventBilling billing;
    std::optional<qint64> httpStatus;
    std::optional<QString> errorCode;
    std::optional<bool> retryable;
    std::optional<QDateTime> firstByteAt;
    std::optional<QDateTime> completedAt;
    std::optional<qint64> durationMs;

    bool operator==(const UsageAttempt &) const = default;
};

struct UsageEventPage
{
    QList<UsageEvent> items;
    std::optional<QString> nextCursor;
    bool hasMore = false;
};

struct UsageGenerationRunDetails
{
    UsageEvent event;
    QList<UsageAttempt> attempts;
};

} // namespace ovrel
