#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <string_view>

namespace ovrel {

// Texts of the outbox travel between QString (UTF-16) and byte strings (Boost.JSON, SQLite) as
// WTF-8: UTF-8 in which a surrogate that is not part of a pair is kept as its own three-byte
// sequence. Unlike QString::toUtf8, which turns a lone surrogate into "?", this loses nothing,
// so an identifier or patch text reads back exactly as it was stored.
QByteArray toWtf8(const QString &text);

// None when the bytes are not WTF-8 (malformed UTF-8, or an encoded surrogate pair, which WTF-8
// always writes as one four-byte sequence).
std::optional<QString> fromWtf8(std::string_view bytes);

// True when the bytes are WTF-8: UTF-8 whose lone surrogates may be encoded, but never a pair.
bool isWtf8(std::string_view bytes);

// Length of the WTF-8 sequence that starts at `data[0]` (1 to 4), or 0 when it is malformed or
// cut off: core's UTF-8 rules with encoded surrogates allowed. `code` receives the code point.
int decodeWtf8Sequence(const unsigned char *data, std::size_t available, char32_t &code);

} // namespace ovrel
