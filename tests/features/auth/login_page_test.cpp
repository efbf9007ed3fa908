/*
 * Drives the login page through its widgets and checks what reaches the repository, the controller
 * and the navigator. A press leaves a pending call in repository->signInCalls, and the test then
 * answers it by index with succeed or fail, so the busy state in between can be examined. Each
 * answer shows up as a notice, a field change, a focus move or a controller session. Calls keep
 * counting within a test, so a second attempt is answered at index 1.
 */
#include "features/auth/login_page.h"
#include "features/auth/password_reset_page.h"
#include "page_harness_fixture.h"

#include <QApplication>
#include <stdexcept>

namespace ovrel::test {
namespace {

// Shared by the tests that need a refusal. The page must show its message, not the toString() form
// with kind, status and code.
const AuthFailure refused(FailureKind::rejected, QStringLiteral("邮箱或密码不正确，或登录已过期。"), 401,
                          QStringLiteral("AUTHENTICATION_REQUIRED"));

class LoginPageTest : public PageHarness
{
protected:
    // Shows a page wired to the fixture's controller and navigator. The returned pointer must not
    // be used after discardPage().
    LoginPage *open(std::optional<QString> notice = std::nullopt)
    {
        return show(new LoginPage(controller.get(), &navigator, std::move(notice)));
    }
    // The cast is unchecked, so this holds only while the current page is one that open() showed.
    LoginPage *login() const { return static_cast<LoginPage *>(page()); }
    void fill(const QString &email, const QString &password)
    {
        type("login-email-field", email);
        type("login-password-field", password);
    }
};

TEST_F(LoginPageTest, DoublePressStartsOneSignInAndIsBusyBeforeTheFirstWait)
{
    open();
    fill(QStringLiteral(" Someone@Example.com "), QStringLiteral(" "));
    click("login-submit-button");
    // Busy at once, before the repository answered anything.
    EXPECT_TRUE(login()->isBusy());
    EXPECT_FALSE(button("login-submit-button")->isEnabled());
    EXPECT_FALSE(button("forgot-password-button")->isEnabled());
    EXPECT_FALSE(buttonLabelled(QStringLiteral("还没有账号？注册"))->isEnabled());
    EXPECT_TRUE(field("login-email-field")->isEnabled()); // the fields stay editable
    // Tries the second press in two ways, through the fixture's helper and through
    // QPushButton::click() itself, which does nothing on a disabled button. Either one getting
    // through would raise the call count to 2.
    click("login-submit-button");
    login()->findChild<QPushButton *>(QStringLiteral("login-submit-button"))->click();
    ASSERT_EQ(repository->signInCalls.count(), 1u);
    // Exactly as typed: the client trims the e-mail; a password of one space is a password.
    EXPECT_EQ(repository->signInRequests.at(0).email, QStringLiteral(" Someone@Example.com "));
    EXPECT_EQ(repository->signInRequests.at(0).password, QStringLiteral(" "));

    repository->signInCalls.at(0).succeed(sampleSession());
    EXPECT_FALSE(login()->isBusy());
}

TEST_F(LoginPageTest, ReturnTwiceInThePasswordFieldStartsOneSignIn)
{
    open();
    fill(QStringLiteral("someone@example.com"), QStringLiteral("secret"));
    pressReturn("login-password-field");
    // The password field stays enabled while busy, so a disabled button alone would not stop this
    // second Return; the submit path itself has to refuse it.
    pressReturn("login-password-field");
    EXPECT_EQ(repository->signInCalls.count(), 1u);
    repository->signInCalls.at(0).fail(refused);
}

TEST_F(LoginPageTest, AFailureGivesTheFocusBackToWhereTheSignInStarted)
{
    open();
    fill(QStringLiteral("someone@example.com"), QStringLiteral("wrong password"));
    pressReturn("login-password-field");
    // The focus is dropped during the sign-in although the fields stay enabled, so the page has to
    // remember where to put it back.
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
    repository->signInCalls.at(0).fail(refused);
    EXPECT_EQ(QApplication::focusWidget(), field("login-password-field"));

    // Started by a click that left no focus behind: the password field, to type it again.
    field("login-password-field")->clearFocus();
    click("login-submit-button");
    repository->signInCalls.at(1).fail(refused);
    EXPECT_EQ(QApplication::focusWidget(), field("login-password-field"));
}

TEST_F(LoginPageTest, FailureKeepsBothFieldsAndShowsTheMessage)
{
    open();
    fill(QStringLiteral("someone@example.com"), QStringLiteral("wrong password"));
    click("login-submit-button");
    repository->signInCalls.at(0).fail(refused);

    EXPECT_FALSE(login()->isBusy());
    // A refusal leaves what was typed in place, so the user can correct it without starting over.
    EXPECT_EQ(notice("auth-error-notice"), QStringLiteral("邮箱或密码不正确，或登录已过期。"));
    EXPECT_EQ(field("login-email-field")->text(), QStringLiteral("someone@example.com"));
    EXPECT_EQ(field("login-password-field")->text(), QStringLiteral("wrong password"));
    EXPECT_TRUE(button("login-submit-button")->isEnabled());
    EXPECT_EQ(button("login-submit-button")->text(), QStringLiteral("登录"));
    EXPECT_EQ(controller->session(), std::nullopt);

    // Editing does not remove the error; the next attempt does, as it starts.
    type("login-password-field", QStringLiteral("!"));
    EXPECT_TRUE(notice("auth-error-notice"));
    click("login-submit-button");
    // The second call is still pending here, so it is the start of the attempt and not its result
    // that clears the old error.
    EXPECT_FALSE(notice("auth-error-notice"));
    repository->signInCalls.at(1).succeed(sampleSession());
}

TEST_F(LoginPageTest, EveryAuthFailureKindShowsItsMessageAndOtherErrorsTheFallback)
{
    struct Row
    {
        // Takes the pending call, so that each row can fail it with a different exception type.
        std::function<void(PendingCall<AuthSession> &)> fail;
        QString shown;
    };
    // The message of an AuthFailure is shown unchanged, whatever its kind. Other errors get the
    // fixed fallback, so the internal text "socket" never reaches the user; the thrown 42 is not
    // even a std::exception, so catching that base class would not be enough.
    const Row rows[] = {
        {[](auto &call) {
             call.fail(AuthFailure(FailureKind::connectivity, "连接超时，请检查网络后重试。"));
         },
         QStringLiteral("连接超时，请检查网络后重试。")},
        {[](auto &call) { call.fail(AuthFailure(FailureKind::protocol, "<b>服务返回了无法识别的内容</b>")); },
         QStringLiteral("<b>服务返回了无法识别的内容</b>")},
        {[](auto &call) { call.fail(std::runtime_error("socket")); },
         QStringLiteral("登录未能完成，请稍后重试。")},
        {[](auto &call) { call.fail(42); }, QStringLiteral("登录未能完成，请稍后重试。")},
    };
    open();
    fill(QStringLiteral("someone@example.com"), QStringLiteral("secret"));
    std::size_t index = 0;
    for (const Row &row : rows) {
        click("login-submit-button");
        // Row 0 expects one call and answers call 0, row 1 expects two and answers call 1, and so
        // on. ASSERT stops the test before at() could ask for a call that was never made.
        ASSERT_EQ(repository->signInCalls.count(), index + 1);
        row.fail(repository->signInCalls.at(index++));
        EXPECT_EQ(notice("auth-error-notice"), row.shown);
        EXPECT_EQ(field("login-password-field")->text(), QStringLiteral("secret"));
        EXPECT_FALSE(login()->isBusy());
    }
    // The second message contains tags. A label that took it for rich text would show bold type
    // instead of the characters received.
    expectEveryLabelPlain();
}

TEST_F(LoginPageTest, SuccessEmptiesOnlyThePassword)
{
    int notified = 0;
    QObject::connect(controller.get(), &AuthController::changed, [&] { ++notified; });
    open();
    fill(QStringLiteral("someone@example.com"), QStringLiteral("secret"));
    click("login-submit-button");
    repository->signInCalls.at(0).succeed(sampleSession());

    // The password does not stay in the widget once it has served its purpose, while the e-mail
    // remains.
    EXPECT_EQ(field("login-password-field")->text(), QString());
    EXPECT_EQ(field("login-email-field")->text(), QStringLiteral("someone@example.com"));
    EXPECT_FALSE(notice("auth-error-notice"));
    EXPECT_EQ(controller->session(), sampleSession());
    // A whole sign-in gives one changed signal, not one for the start and another for the end.
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(navigator.calls.empty()); // moving on is the router's redirect
}

TEST_F(LoginPageTest, InvalidFieldsShowTheirTextsAndSendNothing)
{
    open();
    type("login-email-field", QStringLiteral("   "));
    click("login-submit-button");
    // Both fields are checked in one go: the e-mail of three blanks counts as empty, and its error
    // does not hide the one for the untouched password.
    EXPECT_EQ(fieldError("login-email-field"), QStringLiteral("请输入邮箱"));
    EXPECT_EQ(fieldError("login-password-field"), QStringLiteral("请输入密码"));
    EXPECT_FALSE(login()->isBusy());

    field("login-email-field")->setText(QStringLiteral("someone@example"));
    // Return goes through the same checks as the button. The address now has text but no dot after
    // the at sign, so its message changes from missing to invalid.
    pressReturn("login-password-field");
    EXPECT_EQ(fieldError("login-email-field"), QStringLiteral("请输入有效的邮箱地址"));
    EXPECT_EQ(repository->signInCalls.count(), 0u);
}

TEST_F(LoginPageTest, ResetNoticeStaysAboveTheErrorNotice)
{
    open(PasswordResetPage::successNotice);
    EXPECT_EQ(notice("auth-success-notice"), QStringLiteral("密码已重置，请使用新密码登录。"));
    EXPECT_FALSE(notice("auth-error-notice"));
    fill(QStringLiteral("someone@example.com"), QStringLiteral("secret"));
    click("login-submit-button");
    repository->signInCalls.at(0).fail(refused);
    EXPECT_TRUE(notice("auth-success-notice"));
    EXPECT_TRUE(notice("auth-error-notice"));
    QWidget *success = page()->findChild<QWidget *>(QStringLiteral("auth-success-notice"));
    QWidget *error = page()->findChild<QWidget *>(QStringLiteral("auth-error-notice"));
    // y() alone is relative to a widget's own parent, so the positions are mapped to the page
    // before they are compared. From top to bottom the order is success, error, e-mail field.
    EXPECT_LT(success->mapTo(page(), QPoint()).y(), error->mapTo(page(), QPoint()).y());
    EXPECT_LT(error->mapTo(page(), QPoint()).y(), field("login-email-field")->mapTo(page(), QPoint()).y());
}

TEST_F(LoginPageTest, NavigationButtonsGoAndDoNothingWhileBusy)
{
    open();
    click("forgot-password-button");
    QTest::mouseClick(buttonLabelled(QStringLiteral("还没有账号？注册")), Qt::LeftButton);
    EXPECT_EQ(navigator.goLocations(), (std::vector<QString>{"/auth/password-reset", "/auth/register"}));
    // The password reset page is opened by its location alone, with no extra data.
    EXPECT_FALSE(navigator.calls.at(0).extra.has_value());

    fill(QStringLiteral("someone@example.com"), QStringLiteral("secret"));
    click("login-submit-button");
    // Called on the button itself, so the press does not depend on mouse delivery; the count of 2
    // comes from the two presses made before the sign-in.
    button("forgot-password-button")->click();
    EXPECT_EQ(navigator.calls.size(), 2u);
    repository->signInCalls.at(0).fail(refused);
}

TEST_F(LoginPageTest, APageDestroyedDuringItsSignInIsLeftAlone)
{
    open();
    fill(QStringLiteral("someone@example.com"), QStringLiteral("secret"));
    click("login-submit-button");
    // The page goes while its call is still pending, so the answer arrives with no page to update.
    discardPage();
    repository->signInCalls.at(0).succeed(sampleSession());
    // The controller still took the session; nothing touched the page.
    EXPECT_EQ(controller->session(), sampleSession());

    open();
    fill(QStringLiteral("someone@example.com"), QStringLiteral("secret"));
    click("login-submit-button");
    discardPage();
    // Failure needs its own round, since it is the path that would show a notice and move the
    // focus on the destroyed page. It is call 1 because the repository still holds the first.
    repository->signInCalls.at(1).fail(refused);
    settle();
}

} // namespace
} // namespace ovrel::test
