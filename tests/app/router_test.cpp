#include "app/app_redirect.h"
#include "app/router.h"
#include "support/task_runner.h"

#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <gtest/gtest.h>

namespace ovrel {
namespace {

using test::runDeferredDeletes;
using test::settle;

struct RedirectCase
{
    AuthBootstrapStatus status;
    bool session;
    const char *location;
    const char *expected; // nullptr: the location stands
};

TEST(GlobalRedirect, FollowsTheSignInState)
{
    using S = AuthBootstrapStatus;
    const RedirectCase cases[] = {
        {S::checking, false, "/startup", nullptr},
        {S::checking, false, "/auth/login", "/startup"},
        {S::checking, true, "/home", "/startup"},
        {S::retryRequired, false, "/startup", nullptr},
        {S::retryRequired, true, "/chat/7", "/startup"},
        {S::ready, true, "/startup", "/home"},
        {S::ready, false, "/startup", "/auth/login"},
        {S::ready, false, "/chat/7", "/auth/login"},
        {S::ready, false, "/home?tab=1", "/auth/login"},
        {S::ready, false, "/auth/register", nullptr},
        {S::ready, false, "/auth/login?x=/home", nullptr},
        {S::ready, false, "/authx", "/auth/login"},
        {S::ready, true, "/auth/register", "/home"},
        {S::ready, true, "/auth/login?next=1", "/home"},
        {S::ready, true, "/me/usage", nullptr},
        {S::ready, true, "/startup?retry=1", "/home"},
    };
    for (const RedirectCase &c : cases) {
        const std::optional<QString> got =
            globalRedirect(c.status, c.session, QString::fromLatin1(c.location));
        if (c.expected)
            EXPECT_EQ(got, QString::fromLatin1(c.expected)) << c.location;
        else
            EXPECT_EQ(got, std::nullopt) << c.location;
    }
}

TEST(RoutePattern, MatchesSegmentsAndDecodesParameters)
{
    EXPECT_EQ(matchRoutePattern(QStringLiteral("/chat/:conversationId"), QStringLiteral("/chat/a%2Fb"))
                  ->value(QStringLiteral("conversationId")),
              QStringLiteral("a/b"));
    EXPECT_FALSE(matchRoutePattern(QStringLiteral("/chat/:conversationId"), QStringLiteral("/chat/")));
    EXPECT_FALSE(matchRoutePattern(QStringLiteral("/chat/:conversationId"), QStringLiteral("/chat/1/2")));
    EXPECT_FALSE(matchRoutePattern(QStringLiteral("/me"), QStringLiteral("/me/usage")));
    EXPECT_TRUE(matchRoutePattern(QStringLiteral("/me/usage"), QStringLiteral("/me/usage")));
}

// A router over labelled pages: two tabs, full pages, and a route that needs an int extra.
class RouterTest : public ::testing::Test
{
protected:
    void SetUp() override { make(); }
    void TearDown() override
    {
        router.reset();
        settle();
    }

    void make(QString initial = QStringLiteral("/a"))
    {
        auto page = [this](const RouteMatch &match) -> QWidget * {
            ++built;
            auto *label =
                new QLabel(match.path + QLatin1Char(' ') + match.parameters.value(QStringLiteral("id")));
            label->setObjectName(match.path);
            return label;
        };
        QList<RouteDefinition> routes;
        routes.append({QStringLiteral("/a"), 0, page, {}});
        routes.append({QStringLiteral("/b"), 1, page, {}});
        routes.append({QStringLiteral("/login"), -1, page, {}});
        routes.append({QStringLiteral("/item/:id"), -1, page, {}});
        routes.append({QStringLiteral("/other"), -1, page, {}});
        routes.append({QStringLiteral("/loop"), -1, page, {}});
        RouteDefinition needsExtra{QStringLiteral("/needs"), -1, page, {}};
        needsExtra.redirect = [](const RouteMatch &match) -> std::optional<QString> {
            if (!std::any_cast<int>(&match.extra))
                return QStringLiteral("/other");
            return std::nullopt;
        };
        routes.append(needsExtra);
        auto redirect = [this](const QString &location) -> std::optional<QString> {
            if (location == QLatin1String("/loop"))
                return QStringLiteral("/loop2");
            if (location == QLatin1String("/loop2"))
                return QStringLiteral("/loop");
            if (signedOut && location != QLatin1String("/login"))
                return QStringLiteral("/login");
            return std::nullopt;
        };
        router = std::make_unique<Router>(routes, nullptr, redirect, initial);
        router->view()->resize(400, 300);
        router->view()->show();
    }

    std::unique_ptr<Router> router;
    bool signedOut = false;
    int built = 0;
};

TEST_F(RouterTest, PushCompletesWithThePoppedValue)
{
    auto pushed = test::start(router->push(QStringLiteral("/item/42")));
    EXPECT_EQ(router->location(), QStringLiteral("/item/42"));
    ASSERT_TRUE(router->canPop());
    EXPECT_EQ(router->currentPage()->objectName(), QStringLiteral("/item/42"));
    router->pop(std::any(7));
    EXPECT_EQ(router->location(), QStringLiteral("/a"));
    EXPECT_FALSE(pushed->done); // the pusher resumes from the event loop
    ASSERT_TRUE(test::waitUntil([&] { return pushed->done; }));
    EXPECT_EQ(std::any_cast<int>(pushed->get()), 7);
    EXPECT_FALSE(router->canPop());
    router->pop(); // nothing to pop: nothing happens
    EXPECT_EQ(router->location(), QStringLiteral("/a"));
}

TEST_F(RouterTest, GoRemovesPagesAndCompletesTheirPushesWithNone)
{
    auto first = test::start(router->push(QStringLiteral("/item/1")));
    QPointer<QWidget> firstPage = router->currentPage();
    auto second = test::start(router->push(QStringLiteral("/item/2")));
    QPointer<QWidget> secondPage = router->currentPage();
    EXPECT_EQ(router->depth(), 3);
    router->go(QStringLiteral("/login"));
    EXPECT_EQ(router->depth(), 1);
    ASSERT_TRUE(test::waitUntil([&] { return first->done && second->done; }));
    EXPECT_FALSE(first->get().has_value());
    EXPECT_FALSE(second->get().has_value());
    settle();
    runDeferredDeletes();
    EXPECT_TRUE(firstPage.isNull());
    EXPECT_TRUE(secondPage.isNull());
}

TEST_F(RouterTest, ABranchReturnedToShowsTheSamePage)
{
    QPointer<QWidget> a = router->currentPage();
    router->shell()->goBranch(1);
    EXPECT_EQ(router->location(), QStringLiteral("/b"));
    QPointer<QWidget> b = router->currentPage();
    router->shell()->goBranch(0);
    settle();
    runDeferredDeletes();
    ASSERT_FALSE(a.isNull());
    EXPECT_EQ(router->currentPage(), a.data());
    EXPECT_FALSE(b.isNull()); // the other branch stays alive
    const int before = built;
    router->shell()->goBranch(0); // the current branch: nothing changes
    router->go(QStringLiteral("/b"));
    EXPECT_EQ(router->currentPage(), b.data());
    EXPECT_EQ(built, before);
}

TEST_F(RouterTest, LeavingTheShellDestroysItsBranches)
{
    QPointer<QWidget> a = router->currentPage();
    router->go(QStringLiteral("/login"));
    settle();
    runDeferredDeletes();
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(router->shell(), nullptr);
    router->go(QStringLiteral("/a"));
    EXPECT_NE(router->currentPage(), nullptr);
}

TEST_F(RouterTest, PushReplacementTakesThePlaceOfTheTopPage)
{
    auto pushed = test::start(router->push(QStringLiteral("/item/1")));
    QPointer<QWidget> replaced = router->currentPage();
    router->pushReplacement(QStringLiteral("/item/2"), std::any(5));
    EXPECT_EQ(router->location(), QStringLiteral("/item/2"));
    EXPECT_EQ(router->depth(), 2);
    ASSERT_TRUE(test::waitUntil([&] { return pushed->done; }));
    EXPECT_FALSE(pushed->get().has_value());
    settle();
    runDeferredDeletes();
    EXPECT_TRUE(replaced.isNull());
    router->pop();
    EXPECT_EQ(router->location(), QStringLiteral("/a"));
}

TEST_F(RouterTest, RouteRedirectWithoutItsExtra)
{
    auto without = test::start(router->push(QStringLiteral("/needs")));
    EXPECT_EQ(router->location(), QStringLiteral("/other"));
    router->pop();
    auto with = test::start(router->push(QStringLiteral("/needs"), std::any(3)));
    EXPECT_EQ(router->location(), QStringLiteral("/needs"));
    router->pop();
    settle();
}

TEST_F(RouterTest, RefreshFollowsTheRedirectAndALoopIsRefused)
{
    auto pushed = test::start(router->push(QStringLiteral("/item/9")));
    signedOut = true;
    router->refresh();
    EXPECT_EQ(router->location(), QStringLiteral("/login"));
    EXPECT_EQ(router->depth(), 1);
    ASSERT_TRUE(test::waitUntil([&] { return pushed->done; }));
    signedOut = false;
    router->go(QStringLiteral("/loop"));
    EXPECT_EQ(router->location(), QStringLiteral("/login"));
}

TEST_F(RouterTest, DisposeRemovesEveryPage)
{
    auto pushed = test::start(router->push(QStringLiteral("/item/1")));
    QPointer<QWidget> page = router->currentPage();
    router->dispose();
    EXPECT_TRUE(router->isDisposed());
    EXPECT_FALSE(router->canPop());
    router->go(QStringLiteral("/b"));
    EXPECT_EQ(router->location(), QString());
    ASSERT_TRUE(test::waitUntil([&] { return pushed->done; }));
    settle();
    runDeferredDeletes();
    EXPECT_TRUE(page.isNull());
}

} // namespace
} // namespace ovrel
