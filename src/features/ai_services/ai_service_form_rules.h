#pragma once

#include "widgets/modal_host.h"

#include <QString>
#include <optional>

namespace ovrel {

// The longest text a number field of the AI service forms takes.
inline constexpr int numberFieldLimit = 32767;

// The field rules of the add-connection form and the edit dialogs. Each gives the error text, or
// none when the text is valid.

// Absent or blank after trimming gives `message`.
std::optional<QString> requiredText(const QString &text, const QString &message);
// The trimmed text must be an https URL (scheme in any letter case) with a host, and without user
// information, query (an empty one included) or fragment.
std::optional<QString> validateBaseUrl(const QString &text);
// A whole decimal number from `minimum` to `maximum`; else `label` + "需为 " + minimum + " 到 " +
// maximum + " 的整数".
std::optional<QString> validateInteger(const QString &text, const QString &label, qint64 minimum,
                                       qint64 maximum);
// The edit dialog's time-out: 1 to 120, else "请求超时需要是 1 到 120 的整数".
std::optional<QString> validateEditTimeout(const QString &text);

// The text as a whole decimal number (surrounding blanks and a sign allowed, "060" is 60), or none.
std::optional<qint64> parseWholeNumber(const QString &text);
// Only the digits 0 to 9 are typed into the number fields.
bool isAsciiDigit(QChar c);

// The add form opens as a dialog in a window at least 700 wide, as a bottom sheet below.
ModalStyle addFormStyle(int windowWidth);
ModalOptions addFormOptions(int windowWidth);

} // namespace ovrel
