/*
 * Drives the startup page through a controller whose restore calls the tests answer by hand. A
 * test opens the page, may start a bootstrap and fail its pending restore, then checks which
 * labels, buttons and ring are on show. The order matters: a restore can be failed once a
 * bootstrap has made the call.
 */
#include "features/auth/startup_page.h"
#include "page_harness_fixture.h"
#include "widgets/progress_ring.h"

namespace ovrel::test {
namespace {

class StartupPageTest : public PageHarness
{
protected:
    void openPage() { show(new StartupPage(controller.get())); }
    bool ringShown() const
    {
        // findChild gives null when the page holds no ring, which counts as not shown.
        // isVisibleTo(page()) judges the ring relative to the page, so the answer does not depend
        // on the page's own window being on screen.
        auto *ring = page()->findChild<ProgressRing *>();
        return ring && ring->isVisibleTo(page());
    }
    void failRestore(const AuthFailure &failure)
    {
        repository->restoreCalls.last().fail(failure);
        ASSERT_TRUE(waitUntil([&] { return bootstrap->done; }));
    }
    std::shared_ptr<Observed<void>> bootstrap;
};

TEST_F(StartupPageTest, WhileCheckingShowsTheRingAndNoButtons)
{
    openPage();
    EXPECT_TRUE(labelShown(QStringLiteral("正在恢复登录")));
    EXPECT_TRUE(labelShown(QStringLiteral("正在安全检查本机登录状态。")));
    EXPECT_TRUE(ringShown());
    EXPECT_EQ(page()->findChild<ProgressRing *>()->size(), QSize(24, 24));
    EXPECT_FALSE(isShown("auth-bootstrap-retry-button"));
    EXPECT_FALSE(isShown("auth-bootstrap-login-button"));
}

TEST_F(StartupPageTest, RetryGoesBackToCheckingAndThenShowsTheNewFailure)
{
    openPage();
    bootstrap = start(controller->bootstrap());
    failRestore(AuthFailure(FailureKind::connectivity, QStringLiteral("<b>无法连接服务</b>")));
    EXPECT_TRUE(labelShown(QStringLiteral("暂时无法确认登录状态")));
    EXPECT_TRUE(labelShown(QStringLiteral("<b>无法连接服务</b>")));
    EXPECT_FALSE(ringShown());
    EXPECT_TRUE(isShown("auth-bootstrap-retry-button"));
    EXPECT_TRUE(isShown("auth-bootstrap-login-button"));
    expectEveryLabelPlain();

    click("auth-bootstrap-retry-button");
    EXPECT_EQ(repository->restoreCalls.count(), 2u);
    EXPECT_TRUE(ringShown()); // re-rendered on the controller's notification
    EXPECT_FALSE(isShown("auth-bootstrap-retry-button"));
    // The run started by the click is not held in bootstrap, which is already done from the first
    // failure. failRestore would find its wait over at once, so the second call is failed
    // directly.
    repository->restoreCalls.last().fail(
        AuthFailure(FailureKind::connectivity, QStringLiteral("连接超时，请检查网络后重试。")));
    EXPECT_TRUE(labelShown(QStringLiteral("连接超时，请检查网络后重试。")));
    EXPECT_TRUE(isShown("auth-bootstrap-retry-button"));
}

TEST_F(StartupPageTest, LoginWithPasswordLeavesTheCheckWithoutARequest)
{
    openPage();
    bootstrap = start(controller->bootstrap());
    failRestore(AuthFailure(FailureKind::protocol, QStringLiteral("登录状态检查失败，请重试。")));
    click("auth-bootstrap-login-button");
    EXPECT_EQ(controller->status(), AuthBootstrapStatus::ready);
    EXPECT_EQ(repository->restoreCalls.count(), 1u);
    EXPECT_EQ(repository->signInCalls.count(), 0u);
    // Without a recorded failure the page falls back to its own message.
    EXPECT_TRUE(labelShown(QStringLiteral("请检查网络后重试。")));
}

} // namespace
} // namespace ovrel::test
