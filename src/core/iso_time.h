#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace ovrel {

enum class ZonelessTime
{
    refuse,  // a text without an offset is none
    asLocal, // a text without an offset is a local time of this machine
};

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" as an instant in UTC; a text without an
// offset (unless `zoneless` allows it), with lower-case letters or with an impossible date is none.
// Fractions beyond milliseconds are cut off.
std::optional<QDateTime> parseIsoTime(const QString &text, ZonelessTime zoneless = ZonelessTime::refuse);

// UTC with milliseconds and "Z", e.g. "2026-12-15T04:09:33.000Z".
QString formatIsoTime(const QDateTime &time);

} // namespace ovrel
