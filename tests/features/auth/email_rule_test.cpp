/*
 * Runs a table of inputs through validateEmail and compares the message it gives. White space
 * around the address, including full-width and no-break spaces, is dropped first; what is left is
 * either empty, malformed or accepted. The rule is loose on purpose-neutral grounds of shape only:
 * "a@b..c" passes.
 */
#include "features/auth/email_rule.h"

#include <gtest/gtest.h>
#include <optional>
#include <utility>

namespace ovrel::test {
namespace {

TEST(EmailRuleTest, TrimsThenMatchesOneAddress)
{
    const std::optional<QString> empty = QStringLiteral("请输入邮箱");
    const std::optional<QString> invalid = QStringLiteral("请输入有效的邮箱地址");
    // Left without a value: an accepted address has no message.
    const std::optional<QString> valid;
    // Blank input and malformed input have different messages, so "   " must report a missing
    // address, while "someone@example" must report an invalid one.
    const std::pair<QString, std::optional<QString>> rows[] = {
        {QStringLiteral("someone@example.com"), valid},
        {QStringLiteral("  someone@example.com  "), valid},
        {QStringLiteral("someone@example.com\n"), valid},           // a trailing newline is trimmed
        {QStringLiteral("\u3000someone@example.com\u3000"), valid}, // full-width spaces around it
        {QStringLiteral("\u00A0someone@example.com\t"), valid},
        {QStringLiteral("名字@例子.中国"), valid},
        {QStringLiteral("a@b..c"), valid},
        {QString(), empty},
        {QStringLiteral("   "), empty},
        {QStringLiteral("\n\t "), empty},
        {QStringLiteral("\u3000\u3000"), empty},
        {QStringLiteral("someone@example"), invalid},           // no dot after the at sign
        {QStringLiteral("some one@example.com"), invalid},      // white space inside
        {QStringLiteral("some\u3000one@example.com"), invalid}, // full-width space inside
        {QStringLiteral("someone@exa\u00A0mple.com"), invalid},
        {QStringLiteral("someone@example.com\nx"), invalid}, // a line break inside is not trimmed
        {QStringLiteral("some@one@example.com"), invalid},
        {QStringLiteral("@example.com"), invalid},
        {QStringLiteral("someone@.com"), invalid},
        {QStringLiteral("someone@example."), invalid},
    };
    // Prints the input on failure, as the rows have no names.
    for (const auto &[text, expected] : rows)
        EXPECT_EQ(validateEmail(text), expected) << text.toStdString();
}

} // namespace
} // namespace ovrel::test
