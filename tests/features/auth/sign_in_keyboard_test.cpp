#include "features/auth/login_page.h"
#include "features/auth/password_reset_page.h"
#include "features/auth/register_page.h"
#include "page_harness_fixture.h"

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
    // The show-password toggle stays out of the chain: the password field is next.
    EXPECT_EQ(QApplication::focusWidget(), field("login-password-field"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("secret"));
    EXPECT_EQ(field("login-email-field")->text(), QStringLiteral("a@example.com"));
    EXPECT_EQ(field("login-password-field")->text(), QStringLiteral("secret"));
    for (QToolButton *toggle : page()->findChildren<QToolButton *>())
        EXPECT_EQ(toggle->focusPolicy(), Qt::NoFocus) << toggle->toolTip().toStdString();
}

} // namespace
} // namespace ovrel::test
