#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <boost/json/value.hpp>
#include <cstdint>

namespace ovrel {

// The largest integer that every JSON reader, JavaScript's included, holds exactly: 2^53 - 1.
inline constexpr std::int64_t maxSafeJsonInteger = 9007199254740991;

// The deterministic JSON text of outbox payloads and request fingerprints: no white space,
// object keys sorted by their UTF-16 code units, integers only within +-(2^53 - 1), finite
// doubles as JavaScript's String(x) writes them, strings in standard escaping with lower-case
// hexadecimal. Strings are WTF-8 (see sync_text.h): a lone surrogate is written as "\udxxx".
// Refusals are ArgumentError under "value".
QByteArray canonicalJsonUtf8(const boost::json::value &value);
QByteArray canonicalJsonUtf8(const boost::json::object &object);
QString canonicalJson(const boost::json::value &value);
QString canonicalJson(const boost::json::object &object);

// Reads a text that claims to be canonical so that writing it again reproduces it exactly when
// it was: strict UTF-8 JSON, lone surrogate escapes kept as WTF-8, and integer literals outside
// +-(2^53 - 1) read as doubles (2^60 written as a double reads back as that double, not as an
// integer that canonical JSON refuses). Throws SyncFormatError with the reader's message.
boost::json::value readCanonicalCandidate(QByteArrayView utf8);

} // namespace ovrel
