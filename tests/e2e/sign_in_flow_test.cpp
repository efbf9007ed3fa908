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
