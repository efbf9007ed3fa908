#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>

namespace ovrel {

// application/x-www-form-urlencoded query text: UTF-8, space as "+", "+" as %2B, unreserved
// characters raw, everything else percent-encoded with upper-case hex.
QByteArray encodeQuery(const QList<std::pair<QString, QString>> &parameters);

// One path segment, percent-encoded so that "/", "?", "#" and "%" stay inside it. An empty
// segment, "." and ".." would change which path is requested and are refused with an
// ArgumentError naming `argumentName`.
QString encodePathSegment(const QString &segment, const QString &argumentName = QStringLiteral("id"));

} // namespace ovrel
