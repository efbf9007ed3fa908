#pragma once

#include <QString>
#include <optional>

namespace ovrel {

// The text without the white space around it: every Unicode white space character (the ideographic
// space U+3000 and the no-break spaces included), as the sign-in forms trim what was typed.
QString trimWhitespace(const QString &text);

// The e-mail rule of the sign-in forms: "请输入邮箱" when the trimmed text is empty, "请输入有效的邮箱地址"
// when it is not one address (something, "@", something, ".", something, without white space or a
// second "@"), else none.
std::optional<QString> validateEmail(const QString &text);

} // namespace ovrel
