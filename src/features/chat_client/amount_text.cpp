/*
 * Checks amounts typed as text and converts money to and from whole fen, in integers, so no
 * floating-point rounding enters. The three patterns are anchored to the entire text and differ in
 * the unfinished forms they let through. minorUnits() does not validate, so its callers check the
 * text first.
 */
#include "features/chat_client/amount_text.h"

#include <QRegularExpression>
#include <QStringList>

namespace ovrel::amount_text {
namespace {

QRegularExpression anchoredAmount(const char *pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)));
}

} // namespace

bool isCount(const QString &text, int maxDigits)
{
    if (text.isEmpty() || text.size() > maxDigits)
        return false;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

bool isTypingAllowed(const QString &text)
{
    static const QRegularExpression pattern = anchoredAmount("[0-9]{0,7}(\\.[0-9]{0,2})?");
    return pattern.match(text).hasMatch();
}

bool isValid(const QString &text)
{
    static const QRegularExpression pattern = anchoredAmount("[0-9]{1,7}(\\.[0-9]{1,2})?");
    return pattern.match(text).hasMatch();
}

bool isReadable(const QString &text)
{
    static const QRegularExpression pattern = anchoredAmount("[0-9]{1,7}(\\.[0-9]{0,2})?");
    return pattern.match(text).hasMatch();
}

std::optional<qint64> minorUnits(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QStringList pieces = trimmed.split(u'.');
    const qint64 yuan = pieces.first().toLongLong();
    qint64 fen = 0;
    // Padding on the right turns "12.5" into 50 fen, 1250 in all; the empty piece after "12."
    // becomes "00".
    if (pieces.size() > 1)
        fen = pieces.last().leftJustified(2, u'0').toLongLong();
    return yuan * 100 + fen;
}

QString format(std::optional<qint64> minor)
{
    if (!minor)
        return QString();
    const qint64 yuan = *minor / 100;
    const qint64 fen = *minor % 100;
    // Whole yuan drop the decimals: 1200 gives "12", while 1205 gives "12.05" through the zero
    // padding below.
    if (fen == 0)
        return QString::number(yuan);
    return QString::number(yuan) + u'.' + QStringLiteral("%1").arg(fen, 2, 10, QChar(u'0'));
}

} // namespace ovrel::amount_text
