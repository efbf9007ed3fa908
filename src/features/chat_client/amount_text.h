#pragma once

#include <QString>
#include <optional>

// Amounts as the user types them: counts, and money in yuan with up to two decimals of fen ("12",
// "12.5", "0.05"). Digits are '0'..'9' only.
namespace ovrel::amount_text {

// One to `maxDigits` digits and nothing else.
bool isCount(const QString &text, int maxDigits);

// What a field may hold while the user types: up to seven digits, then "." and up to two ("" and "."
// included).
bool isTypingAllowed(const QString &text);
// A finished amount: one to seven digits, then "." and one or two.
bool isValid(const QString &text);
// An amount that names its yuan: one to seven digits, then "." and up to two ("12." included).
bool isReadable(const QString &text);
// The amount in fen of a text that isValid or isReadable (surrounding white space ignored); none for
// an empty text.
std::optional<qint64> minorUnits(const QString &text);
// "12", "12.50"; empty for none.
QString format(std::optional<qint64> minor);

} // namespace ovrel::amount_text
