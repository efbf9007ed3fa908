#include "features/auth/register_page.h"
#include "page_harness_fixture.h"
#include "support/fake_clock.h"
#include "support/repeated_text.h"
#include "widgets/buttons.h"

#include <stdexcept>

namespace ovrel::test {
namespace {

const QDateTime expiry = QDateTime::fromString(QStringLiteral("2025-03-01T10:00:00.000Z"), Qt::ISODateWithMs);

RegistrationChallenge sampleChallenge()
{
    return RegistrationChallenge{QStringLiteral("challenge-1"), expiry};
}

TEST(RegistrationRulesTest, PasswordLengthCountsUtf16UnitsWithoutUpperBound)
{
    const std::optional<QString> tooShort = QStringLiteral("密码至少 10 位");
    const std::pair<QString, std::optional<QString>> rows[] = {
        {QString(), tooShort},
        {repeated("a", 9), tooShort},
        {repeated("a", 10), std::nullopt},
        {repeated("a", 200), std::nullopt},
        {repeated(" ", 10), std::nullopt},  // white space counts, nothing is trimmed
        {repeated("😀", 5), std::nullopt},   // 5 emoji are 10 UTF-16 units
        {repeated("😀", 4) + "a", tooShort}, // 9 units
        {repeated("密", 9), tooShort},
    };
    for (const auto &[text, expected] : rows)
        EXPECT_EQ(RegisterPage::validatePassword(text), expected) << text.size();
}

TEST(RegistrationRulesTest, CodeKeepsAsciiDigitsUpToTwelveAndNeedsSix)
{
    const std::pair<QString, QString> filtered[] = {
        {"123456", "123456"},
        {"12 34-56", "123456"},
        {"abc", ""},
        {"１２３456", "456"}, // full-width digits are not ASCII digits
        {"٣٤٥6", "6"},        // nor are other scripts' digits
        {"1234567890123", "123456789012"},
        {"12345678901234567890", "123456789012"},
    };
    for (const auto &[typed, kept] : filtered)
        EXPECT_EQ(TwoStepAuthPage::filterCode(typed), kept) << typed.toStdString();

    const std::optional<QString> tooShort = QStringLiteral("请输入至少 6 位验证码");
    EXPECT_EQ(TwoStepAuthPage::validateCode(QStringLiteral("12345")), tooShort);
    EXPECT_EQ(TwoStepAuthPage::validateCode(QString()), tooShort);
    EXPECT_EQ(TwoStepAuthPage::validateCode(QStringLiteral("123456")), std::nullopt);
}

TEST(RegistrationRulesTest, ConfirmationMustEqualThePasswordExactly)
{
    const std::optional<QString> differs = QStringLiteral("两次输入的密码不一致");
    EXPECT_EQ(TwoStepAuthPage::validateConfirmation("secret pass", "secret pass"), std::nullopt);
    EXPECT_EQ(TwoStepAuthPage::validateConfirmation("secret pass ", "secret pass"), differs);
    EXPECT_EQ(TwoStepAuthPage::validateConfirmation("Secret pass", "secret pass"), differs);
    EXPECT_EQ(TwoStepAuthPage::validateConfirmation("", ""), std::nullopt);
}

TEST(RegistrationRulesTest, ExpiredOnlyAfterTheExpiryInstant)
{
    EXPECT_FALSE(RegisterPage::isExpired(sampleChallenge(), expiry.addMSecs(-1)));
    EXPECT_FALSE(RegisterPage::isExpired(sampleChallenge(), expiry));
    EXPECT_TRUE(RegisterPage::isExpired(sampleChallenge(), expiry.addMSecs(1)));
    // Compared as instants, whatever the offset.
    EXPECT_FALSE(RegisterPage::isExpired(sampleChallenge(), expiry.toOffsetFromUtc(8 * 3600)));
}

class RegisterPageTest : public PageHarness
{
protected:
    RegisterPage *open() { return show(new RegisterPage(controller.get(), &navigator, clock)); }
    RegisterPage *registration() const { return static_cast<RegisterPage *>(page()); }
    // Step 1 answered with a challenge: step 2 is shown.
    void reachCodeStep(const QString &email = QStringLiteral("someone@example.com"))
    {
        type("register-email-field", email);
        click("registration-start-button");
        repository->startRegistrationCalls.last().succeed(sampleChallenge());
        ASSERT_TRUE(registration()->challenge());
    }
    void fillCodeStep(const QString &code, const QString &password, const QString &confirmation)
    {
        type("registration-code-field", code);
        type("registration-password-field", password);
        type("registration-confirmation-field", confirmation);
    }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(expiry.addSecs(-60));
};

TEST_F(RegisterPageTest, SendingTheCodeShowsStepTwoWithTheTrimmedEmail)
{
    open();
    EXPECT_TRUE(labelShown(QStringLiteral("创建账号")));
    EXPECT_TRUE(labelShown(QStringLiteral("使用常用邮箱注册，验证码用于确认邮箱归属。")));
    EXPECT_FALSE(isShown("registration-code-field"));

    type("register-email-field", QStringLiteral("  Someone@Example.com "));
    click("registration-start-button");
    EXPECT_TRUE(registration()->isBusy());
    auto *send = static_cast<OvrelButton *>(button("registration-start-button"));
    EXPECT_TRUE(send->isBusy());
    EXPECT_FALSE(send->isEnabled());
    EXPECT_FALSE(buttonLabelled(QStringLiteral("已有账号？登录"))->isEnabled());
    click("registration-start-button");
    pressReturn("register-email-field");
    ASSERT_EQ(repository->startRegistrationCalls.count(), 1u);
    EXPECT_EQ(repository->startRegistrationEmails.at(0), QStringLiteral("  Someone@Example.com "));

    repository->startRegistrationCalls.at(0).succeed(sampleChallenge());
    EXPECT_FALSE(registration()->isBusy());
    EXPECT_TRUE(labelShown(QStringLiteral("验证邮箱")));
    EXPECT_TRUE(labelShown(QStringLiteral("验证码已发送至 Someone@Example.com。")));
    EXPECT_FALSE(isShown("register-email-field"));
    EXPECT_TRUE(isShown("registration-code-field"));
    EXPECT_EQ(field("register-email-field")->text(), QStringLiteral("  Someone@Example.com "));
    EXPECT_EQ(field("registration-password-field")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field("registration-confirmation-field")->echoMode(), QLineEdit::Password);
}

TEST_F(RegisterPageTest, CodeFieldDropsWhatIsNotADigitAsItIsTypedOrPasted)
{
    open();
    reachCodeStep();
    type("registration-code-field", QStringLiteral("12a b34"));
    EXPECT_EQ(field("registration-code-field")->text(), QStringLiteral("1234"));
    field("registration-code-field")->insert(QStringLiteral("５x567890123456")); // a paste
    EXPECT_EQ(field("registration-code-field")->text(), QStringLiteral("123456789012"));
    type("registration-code-field", QStringLiteral("9"));
    EXPECT_EQ(field("registration-code-field")->text().size(), 12);
}

TEST_F(RegisterPageTest, StepTwoValidatesEveryFieldBeforeAnyRequest)
{
    open();
    reachCodeStep();
    fillCodeStep(QStringLiteral("12345"), repeated("a", 9), repeated("a", 9) + " ");
    click("registration-complete-button");
    EXPECT_EQ(fieldError("registration-code-field"), QStringLiteral("请输入至少 6 位验证码"));
    EXPECT_EQ(fieldError("registration-password-field"), QStringLiteral("密码至少 10 位"));
    EXPECT_EQ(fieldError("registration-confirmation-field"), QStringLiteral("两次输入的密码不一致"));
    EXPECT_EQ(repository->verifyRegistrationCalls.count(), 0u);
    EXPECT_FALSE(registration()->isBusy());
}

TEST_F(RegisterPageTest, CompletionAtTheExpiryInstantProceedsAndOneMillisecondLaterDoesNot)
{
    open();
    reachCodeStep();
    fillCodeStep(QStringLiteral("123456"), repeated("b", 12), repeated("b", 12));

    clock->set(expiry.addMSecs(1));
    click("registration-complete-button");
    EXPECT_EQ(notice("auth-error-notice"), QStringLiteral("验证码已过期，请返回重新发送。"));
    EXPECT_EQ(repository->verifyRegistrationCalls.count(), 0u);
    EXPECT_FALSE(registration()->isBusy());

    clock->set(expiry);
    pressReturn("registration-confirmation-field");
    ASSERT_EQ(repository->verifyRegistrationCalls.count(), 1u);
    EXPECT_FALSE(notice("auth-error-notice")); // cleared as the request starts
    EXPECT_TRUE(registration()->isBusy());
    const VerifyRegistrationRequest &sent = repository->verifyRegistrationRequests.at(0);
    EXPECT_EQ(sent.challenge, sampleChallenge());
    EXPECT_EQ(sent.password, repeated("b", 12));
    EXPECT_EQ(sent.verificationCode, QStringLiteral("123456"));
    repository->verifyRegistrationCalls.at(0).succeed(sampleSession());
}

TEST_F(RegisterPageTest, SuccessEmptiesTheCodeAndPasswordFieldsAndSignsIn)
{
    open();
    reachCodeStep();
    fillCodeStep(QStringLiteral("123456"), repeated("😀", 5), repeated("😀", 5));
    click("registration-complete-button");
    click("registration-complete-button");
    ASSERT_EQ(repository->verifyRegistrationCalls.count(), 1u);
    repository->verifyRegistrationCalls.at(0).succeed(sampleSession());
    EXPECT_EQ(field("registration-code-field")->text(), QString());
    EXPECT_EQ(field("registration-password-field")->text(), QString());
    EXPECT_EQ(field("registration-confirmation-field")->text(), QString());
    EXPECT_EQ(field("register-email-field")->text(), QStringLiteral("someone@example.com"));
    EXPECT_EQ(controller->session(), sampleSession());
    EXPECT_TRUE(navigator.calls.empty());
}

TEST_F(RegisterPageTest, FailuresShowTheMessageOrTheFallbackAndKeepTheFields)
{
    open();
    type("register-email-field", QStringLiteral("someone@example.com"));
    click("registration-start-button");
    repository->startRegistrationCalls.at(0).fail(std::runtime_error("dns"));
    EXPECT_EQ(notice("auth-error-notice"), QStringLiteral("验证码发送失败，请稍后重试。"));
    EXPECT_FALSE(registration()->challenge());
    EXPECT_FALSE(registration()->isBusy());

    click("registration-start-button");
    repository->startRegistrationCalls.at(1).fail(
        AuthFailure(FailureKind::rejected, QStringLiteral("操作过于频繁，请稍后再试。"), 429));
    EXPECT_EQ(notice("auth-error-notice"), QStringLiteral("操作过于频繁，请稍后再试。"));

    click("registration-start-button");
    repository->startRegistrationCalls.at(2).succeed(sampleChallenge());
    fillCodeStep(QStringLiteral("654321"), repeated("c", 10), repeated("c", 10));
    click("registration-complete-button");
    repository->verifyRegistrationCalls.at(0).fail(
        AuthFailure(FailureKind::rejected, QStringLiteral("验证码无效或已过期，请检查后重试。"), 422));
    EXPECT_EQ(notice("auth-error-notice"), QStringLiteral("验证码无效或已过期，请检查后重试。"));
    EXPECT_EQ(field("registration-code-field")->text(), QStringLiteral("654321"));
    EXPECT_EQ(field("registration-password-field")->text(), repeated("c", 10));

    click("registration-complete-button");
    repository->verifyRegistrationCalls.at(1).fail(std::logic_error("bug"));
    EXPECT_EQ(notice("auth-error-notice"), QStringLiteral("注册未能完成，请稍后重试。"));
    EXPECT_EQ(controller->session(), std::nullopt);
    expectEveryLabelPlain();
}

TEST_F(RegisterPageTest, EditingTheEmailClearsTheErrorAndReturnsToStepOne)
{
    open();
    reachCodeStep(QStringLiteral("Someone@example.com"));
    fillCodeStep(QStringLiteral("123456"), repeated("d", 10), repeated("d", 10));
    clock->set(expiry.addSecs(1));
    click("registration-complete-button");
    ASSERT_TRUE(notice("auth-error-notice"));
    // A failed check leaves the notice and adds a line under the confirmation.
    type("registration-confirmation-field", QStringLiteral("x"));
    click("registration-complete-button");
    ASSERT_TRUE(notice("auth-error-notice"));
    ASSERT_TRUE(fieldError("registration-confirmation-field"));

    QTest::mouseClick(buttonLabelled(QStringLiteral("返回修改邮箱")), Qt::LeftButton);
    EXPECT_FALSE(registration()->challenge());
    EXPECT_FALSE(notice("auth-error-notice"));
    EXPECT_TRUE(isShown("register-email-field"));
    EXPECT_FALSE(isShown("registration-code-field"));
    EXPECT_EQ(field("register-email-field")->text(), QStringLiteral("Someone@example.com"));
    EXPECT_EQ(field("registration-code-field")->text(), QString());
    EXPECT_EQ(field("registration-password-field")->text(), QString());
    EXPECT_EQ(field("registration-confirmation-field")->text(), QString());
    EXPECT_TRUE(labelShown(QStringLiteral("创建账号")));

    // Sending again starts a new challenge, and step 2 starts without old error lines.
    click("registration-start-button");
    repository->startRegistrationCalls.at(1).succeed(
        RegistrationChallenge{QStringLiteral("challenge-2"), expiry.addSecs(600)});
    EXPECT_EQ(registration()->challenge()->id, QStringLiteral("challenge-2"));
    EXPECT_EQ(fieldError("registration-confirmation-field"), std::nullopt);
}

TEST_F(RegisterPageTest, LoginButtonGoesAndEverythingWaitsWhileBusy)
{
    open();
    QTest::mouseClick(buttonLabelled(QStringLiteral("已有账号？登录")), Qt::LeftButton);
    EXPECT_EQ(navigator.goLocations(), std::vector<QString>{"/auth/login"});

    reachCodeStep();
    fillCodeStep(QStringLiteral("123456"), repeated("e", 10), repeated("e", 10));
    click("registration-complete-button");
    buttonLabelled(QStringLiteral("返回修改邮箱"))->click();
    EXPECT_TRUE(registration()->challenge()); // "返回修改邮箱" waits for the request
    repository->verifyRegistrationCalls.at(0).fail(
        AuthFailure(FailureKind::connectivity, QStringLiteral("连接超时，请检查网络后重试。")));
}

TEST_F(RegisterPageTest, APageDestroyedDuringItsRequestsIsLeftAlone)
{
    open();
    type("register-email-field", QStringLiteral("someone@example.com"));
    click("registration-start-button");
    discardPage();
    repository->startRegistrationCalls.at(0).succeed(sampleChallenge());

    open();
    reachCodeStep();
    fillCodeStep(QStringLiteral("123456"), repeated("f", 10), repeated("f", 10));
    click("registration-complete-button");
    discardPage();
    repository->verifyRegistrationCalls.at(0).succeed(sampleSession());
    // The registration still signs the user in through the controller.
    EXPECT_EQ(controller->session(), sampleSession());
    settle();
}

} // namespace
} // namespace ovrel::test
