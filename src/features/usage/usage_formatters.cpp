/*
 * Turns usage figures into display texts: counts, ratios, durations, times, costs, shortened ids
 * and service names. The public functions do not depend on each other, and an absent figure
 * becomes a fixed text before anything is computed. Counts and costs share groupDigits(); ratios
 * and the longer durations share oneDecimal().
 */
#include "features/usage/usage_formatters.h"

#include <double-conversion/double-conversion.h>

namespace ovrel {
namespace {

// Expects digits only, as a sign would be counted like a digit. A comma goes before a digit when
// the digits from there to the end are a multiple of three: in 1234567 that is at i = 1 (six left)
// and i = 4 (three left).
QString groupDigits(const QString &digits)
{
    QString out;
    out.reserve(digits.size() + digits.size() / 3);
    const qsizetype size = digits.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (i > 0 && (size - i) % 3 == 0)
            out.append(QLatin1Char(','));
        out.append(digits.at(i));
    }
    return out;
}

// One decimal place on the exact double, a half-way value rounded up (ECMAScript's toFixed(1)).
QString oneDecimal(double value)
{
    char buffer[128];
    double_conversion::StringBuilder builder(buffer, sizeof buffer);
    // Works on the double as stored: 0.25 is exactly half-way and becomes 0.3, while 0.35 is held
    // slightly below its written value and also becomes 0.3.
    if (!double_conversion::DoubleToStringConverter::EcmaScriptConverter().ToFixed(value, 1, &builder))
        return QString::number(value, 'f', 1); // beyond 1e21: not a figure the service sends
    return QString::fromLatin1(builder.Finalize());
}

} // namespace

QString formatUsageCount(std::optional<qint64> count)
{
    if (!count)
        return usage_texts::notProvided();
    const QString digits = QString::number(*count);
    if (digits.size() <= 12)
        return groupDigits(digits);
    // The exponent is the digit count less one. 1999999999999 has 13 digits and gives 1.99e12.
    return digits.left(1) + QLatin1Char('.') + digits.mid(1, 2) + QLatin1Char('e') +
           QString::number(digits.size() - 1);
}

QString formatUsageExactCount(std::optional<qint64> count)
{
    if (!count)
        return usage_texts::notReportedByProvider();
    return groupDigits(QString::number(*count));
}

QString formatUsageRatio(std::optional<double> ratio)
{
    if (!ratio)
        return usage_texts::notProvided();
    return oneDecimal(*ratio * 100) + QLatin1Char('%');
}

QString formatUsageDuration(std::optional<qint64> milliseconds)
{
    if (!milliseconds)
        return usage_texts::notProvided();
    const qint64 ms = *milliseconds;
    // The unit is picked before rounding, so 59999 ms still counts as seconds and reads "60.0 s",
    // while 60000 ms reads "1.0 min".
    if (ms < 1000)
        return QString::number(ms) + QStringLiteral(" ms");
    if (ms < 60000)
        return oneDecimal(static_cast<double>(ms) / 1000) + QStringLiteral(" s");
    return oneDecimal(static_cast<double>(ms) / 60000) + QStringLiteral(" min");
}

QString formatUsageTimestamp(const std::optional<QDateTime> &time)
{
    if (!time)
        return usage_texts::notProvided();
    // Date and clock are both read after the conversion, so an event near midnight can show
    // another day than in UTC.
    const QDateTime local = time->toLocalTime();
    const QDate date = local.date();
    const QTime clock = local.time();
    const auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    return QString::number(date.year()) + QLatin1Char('-') + two(date.month()) + QLatin1Char('-') +
           two(date.day()) + QLatin1Char(' ') + two(clock.hour()) + QLatin1Char(':') + two(clock.minute());
}

QString formatUsageCost(std::optional<qint64> micros, const QString &currency)
{
    if (!micros)
        return usage_texts::notProvided();
    const QString code = currency.toUpper();
    // The zero padding keeps the decimal places right: 1000050 micros leave 50, padded to "000050"
    // and trimmed to "00005", giving 1.00005. Unpadded it would read 1.50. The trimming stops at
    // two digits, so 1500000 gives 1.50.
    QString fraction = QStringLiteral("%1").arg(*micros % 1000000, 6, 10, QLatin1Char('0'));
    while (fraction.size() > 2 && fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    QString prefix;
    if (code == QLatin1String("CNY") || code == QLatin1String("JPY"))
        prefix = QString(QChar(0x00A5));
    else if (code == QLatin1String("USD"))
        prefix = QStringLiteral("$");
    else if (code == QLatin1String("EUR"))
        prefix = QString(QChar(0x20AC));
    else
        prefix = code + QLatin1Char(' ');
    return prefix + groupDigits(QString::number(*micros / 1000000)) + QLatin1Char('.') + fraction;
}

QString shortUsageId(const std::optional<QString> &id)
{
    if (!id || id->isEmpty())
        return usage_texts::notLinked();
    // Ids of 9 to 12 characters stay whole; from 13 on, the cut text is at least four characters
    // shorter than the id.
    if (id->size() > 12)
        return id->left(8) + QChar(0x2026);
    return *id;
}

QString usageServiceLabel(UsageServiceKind kind, const QString &value)
{
    switch (kind) {
    case UsageServiceKind::chat:
        return QStringLiteral("聊天");
    case UsageServiceKind::vision:
        return QStringLiteral("视觉");
    case UsageServiceKind::imageGeneration:
        return QStringLiteral("图片生成");
    case UsageServiceKind::story:
        return QStringLiteral("故事生成");
    case UsageServiceKind::other:
        break;
    }
    // Reached for `other`, which stands both for the literal OTHER and for unrecognised kinds;
    // `value` tells them apart.
    if (value != QLatin1String("OTHER"))
        return value;
    return QStringLiteral("其他服务");
}

} // namespace ovrel
