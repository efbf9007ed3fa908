#include "features/auth/login_page.h"
#include "features/auth/password_reset_page.h"
#include "features/auth/register_page.h"
#include "page_harness_fixture.h"

#include <QDateTime>
#include <QLineEdit>
#include <QToolButton>

namespace ovrel::test {
namespace {

using SignInKeyboard = PageHarness;

TEST_F(SignInKeyboard, TheFirstFieldHasFocusWhenAPageShows)
{
    struct Case
    {
        std::function<QWidget *()> make;
        const char *firstField;
    };
    const Case cases[] = {
        {[&] { return new LoginPage(controller.get(), &navigator, std::nullopt); }, "login-email-field"},
        {[&] { return new RegisterPage(controller.get(), &navigator); }, "register-email-field"},
        {[&] { return new PasswordResetPage(controller.get(), &navigator); }, "password-reset-email-field"},
    };
    for (const Case &c : cases) {
        show(c.make());
        settle();
        EXPECT_EQ(QApplication::focusWidget(), field(c.firstField)) << c.firstField;
    }
}

TEST_F(SignInKeyboard, TabGoesFromFieldToFieldAndTypedTextLands)
{
    show(new LoginPage(controller.get(), &navigator, std::nullopt));
    settle();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("a@example.com"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), field("login-password-field"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("secret"));
    EXPECT_EQ(field("login-email-field")->text(), QStringLiteral("a@example.com"));
    EXPECT_EQ(field("login-password-field")->text(), QStringLiteral("secret"));
}

TEST_F(SignInKeyboard, TheShowPasswordToggleIsReachedByTabAndTogglesWithSpaceAndEnter)
{
    show(new LoginPage(controller.get(), &navigator, std::nullopt));
    settle();
    QLineEdit *password = field("login-password-field");
    password->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(password, QStringLiteral("secret"));
    QTest::keyClick(password, Qt::Key_Tab);
    auto *toggle = qobject_cast<QToolButton *>(QApplication::focusWidget());
    ASSERT_NE(toggle, nullptr) << "Tab from the password reaches its toggle";
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("显示密码"));
    const struct
    {
        Qt::Key key;
        QLineEdit::EchoMode after;
        const char *name;
    } presses[] = {
        {Qt::Key_Space, QLineEdit::Normal, "隐藏密码"},
        {Qt::Key_Return, QLineEdit::Password, "显示密码"},
        {Qt::Key_Enter, QLineEdit::Normal, "隐藏密码"},
    };
    for (const auto &press : presses) {
        QTest::keyClick(toggle, press.key);
        EXPECT_EQ(password->echoMode(), press.after) << press.key;
        EXPECT_EQ(toggle->accessibleName(), QString::fromUtf8(press.name)) << press.key;
        EXPECT_EQ(QApplication::focusWidget(), toggle) << "the toggle keeps the focus";
    }
    EXPECT_EQ(password->text(), QStringLiteral("secret"));
    // Tab goes on from the toggle.
    QTest::keyClick(toggle, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), toggle);
}

TEST_F(SignInKeyboard, AfterTheCodeIsSentTheCodeFieldHasTheFocusAndBackToTheEmailTheEmailField)
{
    struct Case
    {
        std::function<QWidget *()> make;
        const char *emailField;
        const char *startButton;
        std::function<void()> answer;
        const char *codeField;
        const char *editEmail;
    };
    const Case cases[] = {
        {[&] { return new RegisterPage(controller.get(), &navigator); }, "register-email-field",
         "registration-start-button",
         [&] {
             repository->startRegistrationCalls.last().succeed(RegistrationChallenge{
                 QStringLiteral("challenge-1"), QDateTime::currentDateTimeUtc().addSecs(600)});
         },
         "registration-code-field", "返回修改邮箱"},
        {[&] { return new PasswordResetPage(controller.get(), &navigator); }, "password-reset-email-field",
         "password-reset-start-button",
         [&] {
             repository->startPasswordResetCalls.last().succeed(
                 PasswordResetChallenge{QStringLiteral("req-1")});
         },
         "password-reset-code-field", "返回修改邮箱"},
    };
    for (const Case &c : cases) {
        show(c.make());
        settle();
        QTest::keyClicks(field(c.emailField), QStringLiteral("someone@example.com"));
        // Return sends the code as the button does; the field gives up its focus meanwhile.
        QTest::keyClick(field(c.emailField), Qt::Key_Return);
        c.answer();
        settle();
        EXPECT_EQ(QApplication::focusWidget(), field(c.codeField)) << c.codeField;
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("123456"));
        EXPECT_EQ(field(c.codeField)->text(), QStringLiteral("123456"));

        buttonLabelled(QString::fromUtf8(c.editEmail))->click();
        settle();
        EXPECT_EQ(QApplication::focusWidget(), field(c.emailField)) << c.emailField;
    }
}

} // namespace
} // namespace ovrel::test
