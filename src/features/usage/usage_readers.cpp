#include "features/usage/usage_readers.h"

#include "core/iso_time.h"
#include "core/json.h"
#include "features/usage/usage_repository_exception.h"

#include <boost/json/value.hpp>
#include <charconv>
#include <cmath>
#include <string>

namespace ovrel::usage_readers {
namespace {

const boost::json::object kEmptyObject;

[[noreturn]] void protocolFailure(const QString &message)
{
    throw UsageRepositoryException(FailureKind::protocol, message);
}

QString unparsableText()
{
    return QStringLiteral("服务返回了无法解析的用量数据。");
}
QString notAnObjectText()
{
    return QStringLiteral("服务返回的用量数据格式异常。");
}
QString badCountText()
{
    return QStringLiteral("服务返回的用量计数格式异常。");
}
QString badItemsText()
{
    return QStringLiteral("服务返回的用量明细格式异常。");
}
QString noOperationIdText()
{
    return QStringLiteral("服务返回的用量明细缺少操作标识。");
}
QString badAttemptsText()
{
    return QStringLiteral("服务返回的单次用量明细格式异常。");
}
QString badAttemptText()
{
    return QStringLiteral("服务返回的 Provider 尝试明细格式异常。");
}

// Null and a missing key alike.
const boost::json::value *member(const boost::json::object &object, std::string_view key)
{
    const boost::json::value *value = object.if_contains(boost::json::string_view(key.data(), key.size()));
    return value && !value->is_null() ? value : nullptr;
}

const boost::json::object &asObject(const boost::json::value &value)
{
    if (!value.is_object())
        protocolFailure(notAnObjectText());
    return value.get_object();
}

// Absent or null is an empty object; anything else must be one.
const boost::json::object &optionalObject(const boost::json::object &object, std::string_view key)
{
    const boost::json::value *value = member(object, key);
    return value ? asObject(*value) : kEmptyObject;
}

std::optional<qint64> inRange(qint64 value)
{
    if (value < 0 || value > maxUsageFigure)
        return std::nullopt;
    return value;
}

bool asciiDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// Decimal or exponent notation with an optional sign; what a number text may look like.
std::optional<double> realFromText(const QString &text)
{
    QByteArray bytes = text.trimmed().toLatin1();
    if (text.trimmed().size() != bytes.size() || bytes.isEmpty())
        return std::nullopt;
    int pos = 0;
    const int size = static_cast<int>(bytes.size());
    if (bytes[0] == '+' || bytes[0] == '-')
        ++pos;
    int mantissaDigits = 0;
    while (pos < size && bytes[pos] >= '0' && bytes[pos] <= '9') {
        ++pos;
        ++mantissaDigits;
    }
    if (pos < size && bytes[pos] == '.') {
        ++pos;
        while (pos < size && bytes[pos] >= '0' && bytes[pos] <= '9') {
            ++pos;
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0)
        return std::nullopt;
    if (pos < size && (bytes[pos] == 'e' || bytes[pos] == 'E')) {
        ++pos;
        if (pos < size && (bytes[pos] == '+' || bytes[pos] == '-'))
            ++pos;
        int exponentDigits = 0;
        while (pos < size && bytes[pos] >= '0' && bytes[pos] <= '9') {
            ++pos;
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return std::nullopt;
    }
    if (pos != size)
        return std::nullopt;
    // from_chars takes no leading "+".
    const char *begin = bytes.constData() + (bytes[0] == '+' ? 1 : 0);
    double value = 0;
    const auto [end, error] = std::from_chars(begin, bytes.constData() + size, value);
    if (error == std::errc::result_out_of_range) // beyond a double, or below its smallest: not a ratio
        return std::nullopt;
    if (error != std::errc() || end != bytes.constData() + size)
        return std::nullopt;
    return value;
}

UsageMetrics parseMetrics(const boost::json::object &object)
{
    UsageMetrics metrics;
    metrics.source = optionalString(object, "source");
    metrics.inputTokens = optionalSafeInt(object, "input_tokens");
    metrics.outputTokens = optionalSafeInt(object, "output_tokens");
    metrics.totalTokens = optionalSafeInt(object, "total_tokens");
    metrics.reasoningTokens = optionalSafeInt(object, "reasoning_tokens");
    metrics.audioInputTokens = optionalSafeInt(object, "audio_input_tokens");
    metrics.audioOutputTokens = optionalSafeInt(object, "audio_output_tokens");
    metrics.cacheReadTokens = optionalSafeInt(object, "cache_read_tokens");
    metrics.cacheWriteTokens = optionalSafeInt(object, "cache_write_tokens");
    metrics.cacheMissTokens = optionalSafeInt(object, "cache_miss_tokens");
    metrics.imageCount = optionalSafeInt(object, "image_count");
    metrics.imageWidth = optionalSafeInt(object, "image_width");
    metrics.imageHeight = optionalSafeInt(object, "image_height");
    metrics.imageQuality = optionalString(object, "image_quality");
    metrics.imageFormat = optionalString(object, "image_format");
    return metrics;
}

std::optional<qint64> firstSafeInt(const boost::json::object &object, std::string_view key,
                                   std::string_view fallback)
{
    if (auto value = optionalSafeInt(object, key))
        return value;
    return optionalSafeInt(object, fallback);
}

bool isTrue(const boost::json::object &object, std::string_view key)
{
    const boost::json::value *value = member(object, key);
    return value && value->is_bool() && value->get_bool();
}

QList<UsageCost> parseCosts(const boost::json::object &object)
{
    QList<UsageCost> costs;
    const boost::json::value *value = member(object, "costs");
    if (!value || !value->is_array())
        return costs;
    for (const boost::json::value &element : value->get_array()) {
        if (!element.is_object())
            continue;
        const boost::json::object &entry = element.get_object();
        UsageCost cost;
        cost.currency = optionalString(entry, "currency").value_or(QStringLiteral("UNKNOWN")).toUpper();
        cost.providerReportedMicros =
            firstSafeInt(entry, "provider_reported_micros", "provider_reported_cost_micros");
        cost.estimatedMicros = firstSafeInt(entry, "estimated_micros", "estimated_cost_micros");
        cost.providerReportedOverflowed = isTrue(entry, "provider_reported_overflowed");
        cost.estimatedOverflowed = isTrue(entry, "estimated_overflowed");
        costs.append(std::move(cost));
    }
    return costs;
}

UsageEventBilling parseEventBilling(const boost::json::object &object)
{
    UsageEventBilling billing;
    billing.state = optionalString(object, "state").value_or(QStringLiteral("UNKNOWN"));
    if (auto currency = optionalString(object, "currency"))
        billing.currency = currency->toUpper();
    billing.providerReportedCostMicros = optionalSafeInt(object, "provider_reported_cost_micros");
    billing.estimatedCostMicros = optionalSafeInt(object, "estimated_cost_micros");
    return billing;
}

} // namespace

boost::json::object decodeObject(QByteArrayView body)
{
    json::ParseOptions options;
    options.keepInfinities = true;
    boost::json::value value;
    try {
        value = json::parse(body, options);
    } catch (const json::JsonFormatError &) {
        protocolFailure(unparsableText());
    }
    if (!value.is_object())
        protocolFailure(notAnObjectText());
    return std::move(value.as_object());
}

std::optional<QString> errorCode(QByteArrayView body)
{
    try {
        const boost::json::object object = decodeObject(body);
        const boost::json::value *code = member(object, "code");
        if (code && code->is_string())
            return json::StrictFields::textOf(code->get_string());
    } catch (const UsageRepositoryException &) {
    }
    return std::nullopt;
}

std::optional<QString> optionalString(const boost::json::object &object, std::string_view key)
{
    const boost::json::value *value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    QString text = json::StrictFields::textOf(value->get_string()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<qint64> optionalSafeInt(const boost::json::object &object, std::string_view key)
{
    const boost::json::value *value = member(object, key);
    if (!value)
        return std::nullopt;
    if (value->is_int64())
        return inRange(value->get_int64());
    if (value->is_uint64())
        return value->get_uint64() <= static_cast<std::uint64_t>(maxUsageFigure)
                   ? std::optional<qint64>(static_cast<qint64>(value->get_uint64()))
                   : std::nullopt;
    if (value->is_double()) {
        const double d = value->get_double();
        if (!std::isfinite(d) || std::trunc(d) != d || d > static_cast<double>(maxUsageFigure) || d < 0)
            return std::nullopt;
        return inRange(static_cast<qint64>(d));
    }
    if (value->is_string()) {
        const QString text = json::StrictFields::textOf(value->get_string()).trimmed();
        if (!asciiDigits(text))
            return std::nullopt;
        bool ok = false;
        const qint64 parsed = text.toLongLong(&ok);
        return ok ? inRange(parsed) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<double> optionalRatio(const boost::json::object &object, std::string_view key)
{
    const boost::json::value *value = member(object, key);
    if (!value)
        return std::nullopt;
    std::optional<double> ratio;
    if (value->is_int64())
        ratio = static_cast<double>(value->get_int64());
    else if (value->is_uint64())
        ratio = static_cast<double>(value->get_uint64());
    else if (value->is_double())
        ratio = value->get_double();
    else if (value->is_string())
        ratio = realFromText(json::StrictFields::textOf(value->get_string()));
    if (!ratio || !std::isfinite(*ratio) || *ratio < 0 || *ratio > 1)
        return std::nullopt;
    return *ratio == 0 ? 0.0 : *ratio; // no negative zero
}

std::optional<QDateTime> optionalDateTime(const boost::json::object &object, std::string_view key)
{
    const std::optional<QString> text = optionalString(object, key);
    if (!text)
        return std::nullopt;
    return parseIsoTime(*text, ZonelessTime::asLocal);
}

QSet<QString> stringSet(const boost::json::object &object, std::string_view key)
{
    QSet<QString> names;
    const boost::json::value *value = member(object, key);
    if (!value || !value->is_array())
        return names;
    for (const boost::json::value &element : value->get_array()) {
        if (!element.is_string())
            continue;
        QString name = json::StrictFields::textOf(element.get_string()).trimmed();
        if (!name.isEmpty())
            names.insert(std::move(name));
    }
    return names;
}

UsageSummary parseSummary(const boost::json::object &object)
{
    const boost::json::object &totals = optionalObject(object, "totals");
    optionalObject(object, "availability"); // only its shape is checked
    return UsageSummary{parseTotals(totals)};
}

UsageTotals parseTotals(const boost::json::object &object)
{
    UsageTotals totals;
    const auto operations = optionalSafeInt(object, "operation_count");
    const auto attempts = optionalSafeInt(object, "attempt_count");
    if (!operations || !attempts)
        protocolFailure(badCountText());
    totals.operationCount = *operations;
    totals.attemptCount = *attempts;
    totals.durationMs = firstSafeInt(object, "duration_ms", "total_duration_ms");
    totals.averageDurationMs = optionalSafeInt(object, "average_duration_ms");
    totals.metrics = parseMetrics(object);
    totals.tokenMetricsCoverageRatio = optionalRatio(object, "token_metrics_coverage_ratio");
    totals.cacheInputRatio = optionalRatio(object, "cache_input_ratio");
    totals.cacheTokenHitRatio = optionalRatio(object, "cache_token_hit_ratio");
    totals.cacheRequestHitRatio = optionalRatio(object, "cache_request_hit_ratio");
    totals.cacheMetricsCoverageRatio = optionalRatio(object, "cache_metrics_coverage_ratio");
    totals.costs = parseCosts(object);
    totals.unknownCostAttempts = optionalSafeInt(object, "unknown_cost_attempts");
    totals.costCoverageRatio = optionalRatio(object, "cost_coverage_ratio");
    totals.overflowedMetrics = stringSet(object, "overflowed_metrics");
    return totals;
}

UsageEvent parseEvent(const boost::json::object &object)
{
    UsageEvent event;
    event.serviceKindValue = optionalString(object, "service_kind").value_or(QStringLiteral("OTHER"));
    event.serviceKind = usageServiceKindFromApi(event.serviceKindValue);
    const boost::json::object &usage = optionalObject(object, "usage");
    const boost::json::object &billing = optionalObject(object, "billing");
    std::optional<QString> id = optionalString(object, "operation_id");
    if (!id)
        id = optionalString(object, "id");
    if (!id)
        protocolFailure(noOperationIdText());
    event.id = *id;
    event.conversationId = optionalString(object, "conversation_id");
    event.conversationTitle = optionalString(object, "conversation_title");
    event.status = optionalString(object, "status").value_or(QStringLiteral("UNKNOWN"));
    event.modelId = optionalString(object, "model_id");
    event.providerType = optionalString(object, "provider_type");
    event.providerModelKey = optionalString(object, "provider_model_key");
    event.completedAt = optionalDateTime(object, "completed_at");
    event.durationMs = optionalSafeInt(object, "duration_ms");
    event.metrics = parseMetrics(usage);
    event.billing = parseEventBilling(billing);
    event.attemptCount = optionalSafeInt(object, "attempt_count");
    return event;
}

UsageEventPage parseEventPage(const boost::json::object &object)
{
    const boost::json::value *items = member(object, "items");
    if (!items || !items->is_array())
        protocolFailure(badItemsText());
    UsageEventPage page;
    page.items.reserve(static_cast<qsizetype>(items->get_array().size()));
    for (const boost::json::value &item : items->get_array())
        page.items.append(parseEvent(asObject(item)));
    page.nextCursor = optionalString(object, "next_cursor");
    const boost::json::value *hasMore = member(object, "has_more");
    page.hasMore = hasMore && hasMore->is_bool() ? hasMore->get_bool() : page.nextCursor.has_value();
    return page;
}

UsageGenerationRunDetails parseGenerationRunDetails(const boost::json::object &object)
{
    const boost::json::value *attempts = member(object, "attempts");
    if (!attempts || !attempts->is_array())
        protocolFailure(badAttemptsText());
    UsageGenerationRunDetails details;
    details.event = parseEvent(object);
    for (const boost::json::value &attempt : attempts->get_array())
        details.attempts.append(parseAttempt(asObject(attempt)));
    return details;
}

UsageAttempt parseAttempt(const boost::json::object &object)
{
    const std::optional<QString> id = optionalString(object, "id");
    const std::optional<qint64> number = optionalSafeInt(object, "attempt_number");
    const boost::json::value *retryable = member(object, "retryable");
    if (!id || !number || (retryable && !retryable->is_bool()))
        protocolFailure(badAttemptText());
    UsageAttempt attempt;
    attempt.id = *id;
    attempt.attemptNumber = *number;
    if (retryable)
        attempt.retryable = retryable->get_bool();
    attempt.status = optionalString(object, "status").value_or(QStringLiteral("UNKNOWN"));
    attempt.metrics = parseMetrics(optionalObject(object, "usage"));
    attempt.billing = parseEventBilling(optionalObject(object, "billing"));
    attempt.httpStatus = optionalSafeInt(object, "http_status");
    attempt.errorCode = optionalString(object, "error_code");
    attempt.firstByteAt = optionalDateTime(object, "first_byte_at");
    attempt.completedAt = optionalDateTime(object, "completed_at");
    attempt.durationMs = optionalSafeInt(object, "duration_ms");
    return attempt;
}

} // namespace ovrel::usage_readers
