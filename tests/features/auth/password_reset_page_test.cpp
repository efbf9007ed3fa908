#include "features/auth/password_reset_page.h"
#include "page_harness_fixture.h"
#include "support/repeated_text.h"

#include <stdexcept>

namespace ovrel::test {
namespace {

const PasswordResetChallenge challenge{QStringLiteral("reset-1")};

TEST(PasswordResetRulesTest, NewPasswordHasTenToOneHundredTwentyEightUtf16Units)
{
    const std::optional<QString> tooShort = QStringLiteral("密码至少 10 位");
    const std::optional<QString> tooLong = QStringLiteral("密码不能超过 128 位");
    const std::pair<QString, std::optional<QString>> rows[] = {
        {QString(), tooShort},
        {repeated("a", 9), tooShort},
        {repeated("a", 10), std::nullopt},
        {repeated("a", 128), std::nullopt},
        {repeated("a", 129), tooLong},
        {repeated("😀", 64), std::nullopt},  // 128 units
        {repeated("😀", 64) + "a", tooLong}, // 129 units, though 65 characters
        {repeated("😀", 4) + " ", tooShort},
    };
    for (const auto &[text, expected] : rows)
        EXPECT_EQ(PasswordResetPage::validatePassword(text), expected) << text.size();
}

class PasswordResetPageTest : public PageHarness
{
protected:
    PasswordResetPage *open() { return show(new PasswordResetPage(controller.get(), &navigator)); }
    PasswordResetPage *reset() const { return static_cast<PasswordResetPage *>(page()); }
    void reachResetStep()
    {
        type("password-reset-email-field", QStringLiteral(" someone@example.com"));
        click("password-reset-start-button");
        repository->startPasswordResetCalls.last().succeed(challenge);
        ASSERT_TRUE(reset()->challenge());
    }
    void fillResetStep(const QString &code, const QString &password, const QString &confirmation)
    {
        type("password-reset-code-field", code);
        type("password-reset-password-field", password);
        type("password-reset-confirmation-field", confirmation);
    }
};

TEST_F(PasswordResetPageTest, StepTextsFollowTheChallenge)
{
    open();
    EXPECT_TRUE(labelShown(QStringLiteral("找回密码")));
    EXPECT_TRUE(labelShown(QStringLiteral("输入注册邮箱，我们会发送用于重置密码的验证码。")));
    reachResetStep();
    EXPECT_EQ(repository->startPasswordResetEmails.at(0), QStringLiteral(" someone@example.com"));
    EXPECT_TRUE(labelShown(QStringLiteral("设置新密码")));
    EXPECT_TRUE(labelShown(QStringLiteral("如果该邮箱已注册，验证码会发送至 someone@example.com。")));
    EXPECT_TRUE(isShown("password-reset-code-field"));
    EXPECT_FALSE(isShown("password-reset-email-field"));
}

TEST_F(PasswordResetPageTest, SuccessEmptiesTheFieldsAndGoesToLoginWithTheNotice)
{
    open();
    reachResetStep();
    fillResetStep(QStringLiteral("123456"), repeated("n", 128), repeated("n", 128));
    click("password-reset-complete-button");
    click("password-reset-complete-button");
    ASSERT_EQ(repository->resetPasswordCalls.count(), 1u);
    const ResetPasswordRequest &sent = repository->resetPasswordRequests.at(0);
    EXPECT_EQ(sent.challenge, challenge);
    EXPECT_EQ(sent.newPassword, repeated("n", 128));
    EXPECT_EQ(sent.verificationCode, QStringLiteral("123456"));
    EXPECT_TRUE(navigator.calls.empty());

    repository->resetPasswordCalls.at(0).succeed();
    EXPECT_EQ(field("password-reset-code-field")->text(), QString());
    EXPECT_EQ(field("password-reset-password-field")->text(), QString());
    EXPECT_EQ(field("password-reset-confirmation-field")->text(), QString());
    ASSERT_EQ(navigator.calls.size(), 1u);
    const NavigationCall &go = navigator.calls.at(0);
    EXPECT_EQ(go.kind, NavigationCall::Kind::go);
    EXPECT_EQ(go.location, QStringLiteral("/auth/login"));
    const QString *extra = std::any_cast<QString>(&go.extra);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(*extra, QStringLiteral("密码已重置，请使用新密码登录。"));
    EXPECT_EQ(controller->session(), std::nullopt); // a reset signs nobody in
}

TEST_F(PasswordResetPageTest, TooLongPasswordAndDifferingConfirmationAreRefusedUnderTheFields)
{
    open();
    reachResetStep();
    fillResetStep(QStringLiteral("123456"), repeated("n", 129), repeated("n", 128));
    pressReturn("password-reset-confirmation-field");
    EXPECT_EQ(fieldError("password-reset-password-field"), QStringLiteral("密码不能超过 128 位"));
    EXPECT_EQ(fieldError("password-reset-confirmation-field"), QStringLiteral("两次输入的密码不一致"));
    EXPECT_EQ(repository->resetPasswordCalls.count(), 0u);
}

TEST_F(PasswordResetPageTest, FailuresShowTheMessageOrTheFallback)
{
    open();
    type("password-reset-email-field", QStringLiteral("someone@example.com"));
    click("password-reset-start-button");
    repository->startPasswordResetCalls.at(0).fail(std::runtime_error("tls"));
    EXPECT_EQ(notice("auth-error-notice"), QStringLiteral("验证码发送失败，请稍后重试。"));

    click("password-reset-start-button");
    repository->startPasswordResetCalls.at(1).succeed(challenge);
    EXPECT_FALSE(notice("auth-error-notice"));
    fillResetStep(QStringLiteral("123456"), repeated("m", 10), repeated("m", 10));
    click("password-reset-complete-button");
    repository->resetPasswordCalls.at(0).fail(std::runtime_error("reset"));
    EXPECT_EQ(notice("auth-error-notice"), QStringLiteral("密码重置未能完成，请稍后重试。"));
    EXPECT_EQ(field("password-reset-password-field")->text(), repeated("m", 10));

    click("password-reset-complete-button");
    repository->resetPasswordCalls.at(1).fail(
        AuthFailure(FailureKind::rejected, QStringLiteral("验证码无效或已过期，请检查后重试。"), 422));
    EXPECT_EQ(notice("auth-error-notice"), QStringLiteral("验证码无效或已过期，请检查后重试。"));
    EXPECT_TRUE(navigator.calls.empty());
    EXPECT_FALSE(reset()->isBusy());

    QTest::mouseClick(buttonLabelled(QStringLiteral("返回修改邮箱")), Qt::LeftButton);
    EXPECT_FALSE(notice("auth-error-notice"));
    EXPECT_TRUE(isShown("password-reset-email-field"));
    QTest::mouseClick(buttonLabelled(QStringLiteral("返回登录")), Qt::LeftButton);
    EXPECT_EQ(navigator.goLocations(), std::vector<QString>{"/auth/login"});
}

TEST_F(PasswordResetPageTest, APageDestroyedDuringTheResetNeitherNavigatesNorCrashes)
{
    open();
    reachResetStep();
    fillResetStep(QStringLiteral("123456"), repeated("k", 10), repeated("k", 10));
    click("password-reset-complete-button");
    discardPage();
    repository->resetPasswordCalls.at(0).succeed();
    EXPECT_TRUE(navigator.calls.empty());

    open();
    type("password-reset-email-field", QStringLiteral("someone@example.com"));
    click("password-reset-start-button");
    discardPage();
    repository->startPasswordResetCalls.at(1).fail(std::runtime_error("late"));
    settle();
}

} // namespace
} // namespace ovrel::test
