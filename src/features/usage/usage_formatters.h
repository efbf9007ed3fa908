#pragma once

#include "features/usage/usage_models.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace ovrel {

// The texts of usage figures, exactly as the usage screens show them. Pure; the only outside input
// is the machine's time zone in formatUsageTimestamp.

namespace usage_texts {
inline QString notProvided()
{
    return QStringLiteral("未提供");
}

inline QString notReportedByProvider()
{
    return QStringLiteral("供应商未提供");
}

inline QString notLinked()
{
    return QStringLiteral("未关联");
}

inline QString overflowed()
{
    return QStringLiteral("超出可显示范围");
}
} // namespace usage_texts

// Grouped up to 12 digits ("1,234,567"), then "1.23e12" (digits cut off, not rounded).
QString formatUsageCount(std::optional<qint64> count);
// Grouped in full; "供应商未提供" when absent.
QString formatUsageExactCount(std::optional<qint64> count);
// One decimal place, half-way values up ("12.3%").
QString formatUsageRatio(std::optional<double> ratio);
// "999 ms", "1.2 s", "1.5 min".
QString formatUsageDuration(std::optional<qint64> milliseconds);
// Local "2026-03-05 09:02".
QString formatUsageTimestamp(const std::optional<QDateTime> &time);
// "¥1.00", "$1.50", "GBP 2.50": two to six decimals, nothing rounded.
QString formatUsageCost(std::optional<qint64> micros, const QString &currency);
// The first 8 characters and "…" for a text longer than 12; "未关联" when absent or empty.
QString shortUsageId(const std::optional<QString> &id);
// The name of a service; an unrecognised kind shows its own wire text.
QString usageServiceLabel(UsageServiceKind kind, const QString &value);

} // namespace ovrel
