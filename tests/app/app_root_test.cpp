#include "app/app_shell.h"
#include "app/placeholder_page.h"
#include "app_fixture.h"
#include "features/auth/login_page.h"
#include "features/auth/password_reset_page.h"
#include "features/auth/startup_page.h"
#include "features/profile/profile_page.h"
#include "model/chat_models.h"
#include "theme/theme_controller.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QTest>

namespace ovrel::test {
namespace {

using RootTest = AppHarness;

TEST_F(RootTest, StartsOnStartupAndLandsOnLoginWithNothingStored)
{
    EXPECT_EQ(location(), QStringLiteral("/startup"));
    EXPECT_NE(qobject_cast<StartupPage *>(router()->currentPage()), nullptr);
    ASSERT_EQ(auth->restoreCalls.count(), 1u);
    restoreWith(std::nullopt);
    EXPECT_EQ(location(), QStringLiteral("/auth/login"));
    EXPECT_NE(qobject_cast<LoginPage *>(router()->currentPage()), nullptr);
    EXPECT_TRUE(syncCalls().isEmpty());
}

TEST_F(RootTest, StartsOnHomeWithAStoredSessionAndStartsTheSyncOnce)
{
    restoreWith(sessionFor("acct-1"));
    EXPECT_EQ(location(), QStringLiteral("/home"));
    EXPECT_NE(router()->view()->findChild<AppShell *>(), nullptr);
    EXPECT_EQ(syncCalls(), QStringList{QStringLiteral("sync.start acct-1")});
    // Notifications with the same account neither restart nor stop the sync.
    auto again = start(controller()->bootstrap());
    EXPECT_EQ(location(), QStringLiteral("/startup"));
    restoreWith(sessionFor("acct-1"));
    ASSERT_TRUE(again->done);
    EXPECT_EQ(location(), QStringLiteral("/home"));
    EXPECT_EQ(syncCalls(), QStringList{QStringLiteral("sync.start acct-1")});
    controller()->continueToLogin();
    EXPECT_EQ(location(), QStringLiteral("/auth/login"));
    EXPECT_EQ(syncCalls(), (QStringList{QStringLiteral("sync.start acct-1"), QStringLiteral("sync.stop")}));
}

TEST_F(RootTest, AFailedStartupCheckStaysUntilContinueToLogin)
{
    auth->restoreCalls.last().fail(AuthFailure(FailureKind::connectivity, QStringLiteral("连接超时")));
    settle();
    EXPECT_EQ(controller()->status(), AuthBootstrapStatus::retryRequired);
    EXPECT_EQ(location(), QStringLiteral("/startup"));
    router()->go(QStringLiteral("/auth/register"));
    EXPECT_EQ(location(), QStringLiteral("/startup"));
    controller()->continueToLogin();
    EXPECT_EQ(location(), QStringLiteral("/auth/login"));
}

TEST_F(RootTest, RoutesFollowTheSessionAndTheStoryNeedsItsLaunch)
{
    restoreWith(std::nullopt);
    router()->go(QStringLiteral("/chat/7"));
    EXPECT_EQ(location(), QStringLiteral("/auth/login"));
    const auto showsNotice = [this] {
        const QList<QLabel *> labels = router()->currentPage()->findChildren<QLabel *>();
        return std::any_of(labels.begin(), labels.end(),
                           [](QLabel *label) { return label->text() == PasswordResetPage::successNotice; });
    };
    router()->go(QStringLiteral("/auth/login"), std::any(QStringLiteral("别的文字")));
    EXPECT_FALSE(showsNotice());
    router()->go(QStringLiteral("/auth/login"), std::any(PasswordResetPage::successNotice));
    EXPECT_TRUE(showsNotice());

    auth->setAccessToken(QStringLiteral("access"));
    auto signIn = start(controller()->signIn({QStringLiteral("a@example.com"), QStringLiteral("pw")}));
    auth->signInCalls.last().succeed(sessionFor("acct-2"));
    ASSERT_TRUE(waitUntil([&] { return signIn->done; }));
    EXPECT_EQ(location(), QStringLiteral("/home"));
    router()->go(QStringLiteral("/auth/register"));
    EXPECT_EQ(location(), QStringLiteral("/home"));

    auto story = start(router()->push(QStringLiteral("/new-chat/story")));
    EXPECT_EQ(location(), QStringLiteral("/new-chat"));
    router()->pop();
    auto launched = start(router()->push(QStringLiteral("/new-chat/story"), std::any(StorySetupLaunch{})));
    EXPECT_EQ(location(), QStringLiteral("/new-chat/story"));
    router()->pop();
    settle();
}

TEST_F(RootTest, LocalSignOutOnAChatLandsOnLoginStopsTheSyncAndDropsThePages)
{
    restoreWith(sessionFor("acct-1"));
    QPointer<QWidget> home = router()->currentPage();
    auto pushed = start(router()->push(QStringLiteral("/chat/x")));
    QPointer<QWidget> chat = router()->currentPage();
    ASSERT_NE(qobject_cast<PlaceholderPage *>(chat.data()), nullptr);
    auto expired = start(controller()->handleAuthenticationExpired());
    ASSERT_TRUE(waitUntil([&] { return expired->done && pushed->done; }));
    EXPECT_EQ(location(), QStringLiteral("/auth/login"));
    EXPECT_EQ(syncCalls(), (QStringList{QStringLiteral("sync.start acct-1"), QStringLiteral("sync.stop")}));
    EXPECT_FALSE(pushed->get().has_value());
    settle();
    runDeferredDeletes();
    EXPECT_TRUE(chat.isNull());
    EXPECT_TRUE(home.isNull());
}

TEST_F(RootTest, SwitchingTabsKeepsTheirPages)
{
    restoreWith(sessionFor("acct-1"));
    auto *shell = router()->view()->findChild<AppShell *>();
    ASSERT_NE(shell, nullptr);
    QTest::mouseClick(shell->findChild<QAbstractButton *>(QStringLiteral("shell-destination-me")),
                      Qt::LeftButton);
    EXPECT_EQ(location(), QStringLiteral("/me"));
    QPointer<QWidget> me = router()->currentPage();
    ASSERT_NE(qobject_cast<ProfilePage *>(me.data()), nullptr);
    QTest::mouseClick(shell->findChild<QAbstractButton *>(QStringLiteral("shell-destination-home")),
                      Qt::LeftButton);
    EXPECT_EQ(location(), QStringLiteral("/home"));
    QTest::mouseClick(shell->findChild<QAbstractButton *>(QStringLiteral("shell-destination-me")),
                      Qt::LeftButton);
    EXPECT_EQ(router()->currentPage(), me.data());
}

TEST_F(RootTest, TheProfileThemeChoiceSwitchesTheWholeApplication)
{
    restoreWith(sessionFor("acct-1"));
    router()->go(QStringLiteral("/me"));
    auto *profile = qobject_cast<ProfilePage *>(router()->currentPage());
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->themeMode(), ThemeMode::dark);
    QTest::mouseClick(profile->findChild<QAbstractButton *>(QStringLiteral("profile-theme-light")),
                      Qt::LeftButton);
    EXPECT_EQ(app()->themeController()->mode(), ThemeMode::light);
    EXPECT_EQ(currentTheme(), OvrelTheme::light());
    EXPECT_EQ(profile->themeMode(), ThemeMode::light);
    app()->themeController()->setMode(ThemeMode::dark);
}

TEST_F(RootTest, EndsInOrder)
{
    restoreWith(sessionFor("acct-1"));
    bool routerDisposedFirst = false;
    bool controllerStillLive = false;
    sync->onDispose = [&] {
        routerDisposedFirst = router()->isDisposed();
        controllerStillLive = !controller()->isDisposed();
    };
    log->clear();
    auto closing = start(app()->shutdown());
    ASSERT_TRUE(waitUntil([&] { return closing->done; }));
    EXPECT_TRUE(routerDisposedFirst);
    EXPECT_TRUE(controllerStillLive);
    EXPECT_TRUE(controller()->isDisposed());
    EXPECT_EQ(*log, (QStringList{QStringLiteral("sync.dispose"), QStringLiteral("auth.close"),
                                 QStringLiteral("ai.close"), QStringLiteral("account.close"),
                                 QStringLiteral("chat.close"), QStringLiteral("usage.close"),
                                 QStringLiteral("transport.close"), QStringLiteral("outbox.close")}));
}

TEST_F(RootTest, AccountDeletionClearsTheAccountThenSignsOut)
{
    restoreWith(sessionFor("acct-1"));
    auto deleted = start(app()->handleAccountDeleted());
    ASSERT_TRUE(waitUntil([&] { return deleted->done; }));
    EXPECT_NO_THROW(deleted->get());
    EXPECT_EQ(location(), QStringLiteral("/auth/login"));
    EXPECT_EQ(syncCalls(), (QStringList{QStringLiteral("sync.start acct-1"),
                                        QStringLiteral("sync.clear acct-1"), QStringLiteral("sync.stop")}));
}

TEST_F(RootTest, AFailedClearingReachesTheCallerAndKeepsTheSession)
{
    restoreWith(sessionFor("acct-1"));
    sync->clearFails = true;
    auto deleted = start(app()->handleAccountDeleted());
    ASSERT_TRUE(waitUntil([&] { return deleted->done; }));
    EXPECT_THROW(deleted->get(), std::runtime_error);
    EXPECT_TRUE(controller()->session().has_value());
    EXPECT_EQ(location(), QStringLiteral("/home"));
}

} // namespace
} // namespace ovrel::test
