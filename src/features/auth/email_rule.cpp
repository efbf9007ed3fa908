#include "features/auth/email_rule.h"

#include <QRegularExpression>

namespace ovrel {
namespace {

bool isWhitespace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000 || c == 0xFEFF;
}

// Not "\s": Qt's is ASCII-only. The class names every white space character the rule means.
const QRegularExpression &emailPattern()
{
    static const QString part = QStringLiteral(
        "[^@\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
        "\\x{205F}\\x{3000}\\x{FEFF}]+");
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        part + QStringLiteral("@") + part + QStringLiteral("\\.") + part));
    return pattern;
}

} // namespace

QString trimWhitespace(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isWhitespace(text.at(start).unicode()))
        ++start;
    while (end > start && isWhitespace(text.at(end - 1).unicode()))
        --end;
    return text.mid(start, end - start);
}

std::optional<QString> validateEmail(const QString &text)
{
    const QString trimmed = trimWhitespace(text);
    if (trimmed.isEmpty())
        return QStringLiteral("请输入邮箱");
    if (!emailPattern().match(trimmed).hasMatch())
        return QStringLiteral("请输入有效的邮箱地址");
    return std::nullopt;
}

} // namespace ovrel
