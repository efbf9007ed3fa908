#include "app/app_shell.h"
#include "e2e_fixture.h"
#include "support/task_runner.h"

namespace ovrel::test {
namespace {

using SignInFlow = EndToEnd;

TEST_F(SignInFlow, SignInShowsTheShellAndSignOutLandsOnLogin)
{
    signInAsDemo();
    EXPECT_NE(find<AppShell>(QStringLiteral("app-shell")), nullptr);
    click(QStringLiteral("shell-destination-me"));
    ASSERT_TRUE(waitForLocation(QStringLiteral("/me")));
    click(QStringLiteral("profile-sign-out"));
    click(QStringLiteral("profile-sign-out-confirm"));
    ASSERT_TRUE(waitForLocation(QStringLiteral("/auth/login")));
    EXPECT_TRUE(service().requests().contains(QStringLiteral("DELETE /v1/auth/session")));
}

TEST_F(SignInFlow, TheKeyboardAloneSignsInAndOut)
{
    signInAsDemo();
    // Tab from nothing reaches the side navigation first; "我的" is its fourth entry.
    for (int i = 0; i < 4; ++i)
        press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), find(QStringLiteral("shell-destination-me")));
    press(Qt::Key_Return);
    ASSERT_TRUE(waitForLocation(QStringLiteral("/me")));
    // The seven entries of the page's first section (its scroller is no Tab stop).
    for (int i = 0; i < 7; ++i)
        press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), find(QStringLiteral("profile-sign-out")));
    press(Qt::Key_Return);
    ASSERT_NE(waitFor(QStringLiteral("profile-sign-out-confirm")), nullptr);
    // The dialog opens with the focus on its first button, "取消"; Return on "退出" would sign out
    // as Space does.
    EXPECT_EQ(QApplication::focusWidget()->parentWidget(),
              find(QStringLiteral("profile-sign-out-confirm"))->parentWidget());
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), find(QStringLiteral("profile-sign-out-confirm")));
    press(Qt::Key_Space);
    ASSERT_TRUE(waitForLocation(QStringLiteral("/auth/login")));
    signInAsDemo();
}

TEST_F(SignInFlow, WrongPasswordStaysOnLoginWithTheMessage)
{
    ASSERT_TRUE(waitForLocation(QStringLiteral("/auth/login")));
    ASSERT_NE(waitFor(QStringLiteral("login-email-field")), nullptr);
    typeText(QStringLiteral("demo@ovrelchat.example"));
    press(Qt::Key_Tab);
    typeText(QStringLiteral("not the password"));
    press(Qt::Key_Return);
    ASSERT_NE(waitFor(QStringLiteral("auth-error-notice")), nullptr);
    EXPECT_EQ(location(), QStringLiteral("/auth/login"));
}

} // namespace
} // namespace ovrel::test
