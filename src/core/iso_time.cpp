#include "core/iso_time.h"

#include <QTimeZone>

namespace ovrel {
namespace {

bool digits(const QString &text, int from, int count, int &value)
{
    value = 0;
    for (int i = from; i < from + count; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
    }
    return true;
}

} // namespace

std::optional<QDateTime> parseIsoTime(const QString &text, ZonelessTime zoneless)
{
    // Fixed part: YYYY-MM-DDTHH:MM:SS (19 characters).
    if (text.size() < 19)
        return std::nullopt;
    int year, month, day, hour, minute, second;
    if (!digits(text, 0, 4, year) || text.at(4) != u'-' || !digits(text, 5, 2, month) || text.at(7) != u'-' ||
        !digits(text, 8, 2, day) || text.at(10) != u'T' || !digits(text, 11, 2, hour) ||
        text.at(13) != u':' || !digits(text, 14, 2, minute) || text.at(16) != u':' ||
        !digits(text, 17, 2, second))
        return std::nullopt;
    int pos = 19;
    int millis = 0;
    if (pos < text.size() && text.at(pos) == u'.') {
        ++pos;
        int count = 0;
        while (pos < text.size() && text.at(pos).unicode() >= u'0' && text.at(pos).unicode() <= u'9') {
            if (count < 3)
                millis = millis * 10 + (text.at(pos).unicode() - u'0');
            ++count;
            ++pos;
        }
        if (count == 0 || count > 9)
            return std::nullopt;
        for (int i = count; i < 3; ++i)
            millis *= 10;
    }
    int offsetSeconds = 0;
    bool local = false;
    if (pos == text.size() && zoneless == ZonelessTime::asLocal) {
        local = true;
    } else if (pos < text.size() && text.at(pos) == u'Z') {
        ++pos;
    } else if (pos + 6 == text.size() && (text.at(pos) == u'+' || text.at(pos) == u'-')) {
        int oh, om;
        if (!digits(text, pos + 1, 2, oh) || text.at(pos + 3) != u':' || !digits(text, pos + 4, 2, om) ||
            oh > 23 || om > 59)
            return std::nullopt;
        offsetSeconds = (oh * 3600 + om * 60) * (text.at(pos) == u'-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != text.size())
        return std::nullopt;
    const QDate date(year, month, day);
    const QTime clock(hour, minute, second, millis);
    if (!date.isValid() || !clock.isValid())
        return std::nullopt;
    QDateTime result = local ? QDateTime(date, clock, Qt::LocalTime)
                             : QDateTime(date, clock, Qt::OffsetFromUTC, offsetSeconds);
    if (!result.isValid())
        return std::nullopt;
    return result.toUTC();
}

QString formatIsoTime(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

} // namespace ovrel
