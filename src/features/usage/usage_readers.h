#pragma once

#include "features/usage/usage_models.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <boost/json/object.hpp>
#include <optional>
#include <string_view>

namespace ovrel::usage_readers {

// The usage service's answers, read leniently: only the two counts of a totals object, an event's
// operation id and an attempt's id and number are required; any other value of the wrong type or
// out of range counts as absent. Faults are UsageRepositoryException of kind protocol.

// Strict UTF-8 JSON with a top-level object; a number too large for a double reads as infinity
// (and then counts as absent wherever a figure is read).
boost::json::object decodeObject(QByteArrayView body);
// The "code" text of an error body, none when the body is not a JSON object or has none.
std::optional<QString> errorCode(QByteArrayView body);

UsageSummary parseSummary(const boost::json::object &object);
UsageTotals parseTotals(const boost::json::object &object);
UsageEvent parseEvent(const boost::json::object &object);
UsageEventPage parseEventPage(const boost::json::object &object);
UsageGenerationRunDetails parseGenerationRunDetails(const boost::json::object &object);
UsageAttempt parseAttempt(const boost::json::object &object);

// Field readers; a missing key and JSON null are the same.
std::optional<QString> optionalString(const boost::json::object &object, std::string_view key);
// A JSON integer, an integral finite real, or a text of ASCII digits; kept from 0 to 2^53 - 1.
std::optional<qint64> optionalSafeInt(const boost::json::object &object, std::string_view key);
// A number or a numeric text, finite, from 0 to 1.
std::optional<double> optionalRatio(const boost::json::object &object, std::string_view key);
// An ISO-8601 text; one without a zone is local time. As UTC.
std::optional<QDateTime> optionalDateTime(const boost::json::object &object, std::string_view key);
QSet<QString> stringSet(const boost::json::object &object, std::string_view key);

} // namespace ovrel::usage_readers
