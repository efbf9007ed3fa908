/*
 * Drives an AuthController against a fake repository whose calls stay pending until the test
 * answers them, so a test can look at the controller before, during and after each step. A task is
 * started first, then the matching call in the fake is succeeded or failed, and then the task's
 * result, the controller's state and the recorded notifications are compared. The fake's counters
 * and logs add up over a test, while the helper that signs in clears the notifications. The cases
 * run from the start-up check through sign-in and sign-out to token recovery, where concurrent
 * callers, overtaking operations and a destroyed controller decide who gets a token.
 */
#include "features/auth/auth_controller.h"
#include "support/fake_auth_repository.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace ovrel;
using test::FakeAuthRepository;
using test::TokenPair;

namespace {

// The two sessions differ in account id, so a test can tell which one the controller ended up
// with.
const AuthSession kSession{AuthAccount{"acc-1", QStringLiteral("小林")}};
const AuthSession kOtherSession{AuthAccount{"acc-2", QStringLiteral("小周")}};

// What a listener saw at one notification.
struct Seen
{
    // The values are copied while the notification runs, so later changes in the controller do not
    // alter what was recorded.
    AuthBootstrapStatus status;
    std::optional<QString> accountId;
    std::optional<QString> failureMessage;

    // Memberwise equality lets a whole vector of notifications be compared at once, which checks
    // their number, order and content together.
    bool operator==(const Seen &) const = default;
};

// GoogleTest finds this operator by argument lookup and uses it to print a Seen when a comparison
// fails.
std::ostream &operator<<(std::ostream &out, const Seen &seen)
{
    // The status is converted to int so that it prints as a number, and an empty optional prints
    // as "none".
    return out << "{status " << int(seen.status) << ", account "
               << (seen.accountId ? seen.accountId->toStdString() : "none") << ", failure "
               << (seen.failureMessage ? seen.failureMessage->toStdString() : "none") << "}";
}

class AuthControllerTest : public ::testing::Test
{
protected:
    AuthControllerTest()
    {
        // The default member initializers have already run here, so the repository exists before
        // the controller is built on it.
        controller = std::make_unique<AuthController>(repository);
        // The connection belongs to this controller object and ends with it. A test that replaces
        // the controller has to connect a listener again, or nothing more is recorded.
        QObject::connect(controller.get(), &AuthController::changed, [this] {
            seen.push_back(
                Seen{controller->status(),
                     controller->session() ? std::optional(controller->session()->account.id) : std::nullopt,
                     controller->lastFailure() ? std::optional(controller->lastFailure()->message())
                                               : std::nullopt});
        });
    }

    // Signed in with access token "at-1" and refresh token "rt-1" stored; notifications cleared.
    void signedIn()
    {
        // Bootstrap is used to reach the signed-in state, so the session goes through the
        // controller's own path. The tokens are put into the fake while the restore is pending and
        // are therefore in place when the session appears.
        auto boot = test::start(controller->bootstrap());
        repository->setAccessToken(QStringLiteral("at-1"));
        repository->setStoredRefreshToken(QStringLiteral("rt-1"));
        repository->restoreCalls.last().succeed(std::optional<AuthSession>(kSession));
        // A failing ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(boot->done);
        ASSERT_TRUE(controller->session());
        // Bootstrap itself notifies twice, once for checking and once for ready. Clearing here
        // lets callers count from zero, also when they sign in a second time within one test.
        seen.clear();
    }

    // The fixture keeps its own shared ownership of the fake, so a test can still answer calls
    // after the controller has been destroyed.
    std::shared_ptr<FakeAuthRepository> repository = std::make_shared<FakeAuthRepository>();
    std::unique_ptr<AuthController> controller;
    std::vector<Seen> seen;
};

// The status code matters as much as the kind: a refresh refused with 401 or 400 ends the session,
// whereas a failure of the same kind with 500 leaves it alone.
const AuthFailure kRefused401(FailureKind::rejected, QStringLiteral("邮箱或密码不正确，或登录已过期。"), 401);
const AuthFailure kOffline(FailureKind::connectivity,
                           QStringLiteral("暂时无法连接 OvrelChat，请检查网络后重试。"));

} // namespace

TEST_F(AuthControllerTest, StartsCheckingWithoutSession)
{
    // The status is checking from construction on, before bootstrap has been called.
    EXPECT_EQ(controller->status(), AuthBootstrapStatus::checking);
    EXPECT_FALSE(controller->session());
    EXPECT_FALSE(controller->lastFailure());
    EXPECT_EQ(controller->generation(), 0u);
    EXPECT_FALSE(controller->isBusy());
    EXPECT_FALSE(controller->isDisposed());
}

TEST_F(AuthControllerTest, BootstrapNotificationSequences)
{
    // One outcome of the restore call, with the final notification it must lead to.
    struct Case
    {
        const char *name;
        std::function<void(test::PendingCall<std::optional<AuthSession>> &)> answer;
        Seen last;
        // How far the generation moves during the check: by 1 when a session is restored, by 0
        // when nothing is stored or the check fails.
        quint64 generationRise;
    };
    const Case cases[] = {
        {"restored session", [](auto &call) { call.succeed(std::optional<AuthSession>(kSession)); },
         Seen{AuthBootstrapStatus::ready, QStringLiteral("acc-1"), std::nullopt}, 1},
        {"nothing stored", [](auto &call) { call.succeed(std::optional<AuthSession>()); },
         Seen{AuthBootstrapStatus::ready, std::nullopt, std::nullopt}, 0},
        {"auth failure",
         [](auto &call) {
             // An AuthFailure keeps its own message up to the listener. The text of another
             // exception, "disk on fire" in the next case, is replaced by a fixed message.
             call.fail(AuthFailure(FailureKind::rejected, "服务暂时不可用，请稍后重试。", 500));
         },
         Seen{AuthBootstrapStatus::retryRequired, std::nullopt,
              QStringLiteral("服务暂时不可用，请稍后重试。")},
         0},
        {"other error", [](auto &call) { call.fail(std::runtime_error("disk on fire")); },
         Seen{AuthBootstrapStatus::retryRequired, std::nullopt, QStringLiteral("登录状态检查失败，请重试。")},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts from a failed check, so the first notification shows the failure cleared.
        seen.clear();
        // Read anew in each round, because the controller is shared by all rounds and its
        // generation carries over from one to the next.
        const quint64 before = controller->generation();
        auto boot = test::start(controller->bootstrap());
        // The first notification comes while the restore is still pending: bootstrap announces
        // checking before it has an answer.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], (Seen{AuthBootstrapStatus::checking, std::nullopt, std::nullopt}));
        EXPECT_FALSE(boot->done);

        c.answer(repository->restoreCalls.last());
        ASSERT_TRUE(boot->done);
        // The task ends normally even when the restore failed. The failure is reported through the
        // status and lastFailure, not thrown to whoever awaits bootstrap.
        EXPECT_NO_THROW(boot->get());
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1], c.last);
        EXPECT_EQ(controller->generation(), before + c.generationRise);

        // Back to a failed check for the next round, without a session.
        auto reset = test::start(controller->bootstrap());
        repository->restoreCalls.last().fail(kOffline);
        ASSERT_TRUE(reset->done);
    }
    // What remains is the offline failure of the final reset; it has replaced the one from the
    // "other error" round.
    EXPECT_EQ(controller->lastFailure()->failureKind(), FailureKind::connectivity);
}

TEST_F(AuthControllerTest, NonAuthFailureBecomesProtocolFailure)
{
    auto boot = test::start(controller->bootstrap());
    repository->restoreCalls.last().fail(std::runtime_error("x"));
    ASSERT_TRUE(controller->lastFailure());
    // A plain exception carries neither a failure kind nor a status code, so the controller files
    // it under protocol and leaves the code empty.
    EXPECT_EQ(controller->lastFailure()->failureKind(), FailureKind::protocol);
    EXPECT_EQ(controller->lastFailure()->statusCode(), std::nullopt);
}

TEST_F(AuthControllerTest, BootstrapEndingAfterDisposeChangesNothingAndNotifiesNobody)
{
    auto boot = test::start(controller->bootstrap());
    ASSERT_EQ(seen.size(), 1u);
    // Dispose comes while the restore is pending, so the answer below arrives at a controller that
    // must no longer react to it.
    controller->dispose();
    EXPECT_TRUE(controller->isDisposed());

    repository->restoreCalls.last().succeed(std::optional<AuthSession>(kSession));
    // The task still runs to its end, so an awaiting caller is not left hanging, but the restored
    // session is dropped. The one recorded notification is the checking one from before dispose,
    // and generation 0 shows that no session was taken in silently.
    ASSERT_TRUE(boot->done);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(controller->status(), AuthBootstrapStatus::checking);
    EXPECT_FALSE(controller->session());
    EXPECT_EQ(controller->generation(), 0u);

    // A listener connected after dispose is not told anything either.
    int late = 0;
    QObject::connect(controller.get(), &AuthController::changed, [&] { ++late; });
    controller->continueToLogin();
    EXPECT_EQ(late, 0);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(AuthControllerTest, ContinueToLoginLeavesFailedCheckAndKeepsStoredToken)
{
    repository->setStoredRefreshToken(QStringLiteral("rt-kept"));
    auto boot = test::start(controller->bootstrap());
    repository->restoreCalls.last().fail(kOffline);
    seen.clear();
    const quint64 before = controller->generation();

    // Runs synchronously: the failure is cleared and the status is ready as soon as the call
    // returns, with a single notification.
    controller->continueToLogin();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (Seen{AuthBootstrapStatus::ready, std::nullopt, std::nullopt}));
    // Leaving the failed check raises the generation although there is no session before or after
    // it.
    EXPECT_EQ(controller->generation(), before + 1);
    EXPECT_EQ(repository->storedRefreshToken(), QStringLiteral("rt-kept"));
    EXPECT_EQ(repository->invalidateCount, 0);
}

TEST_F(AuthControllerTest, SignInAndRegistrationSuccessAndFailure)
{
    // Sign-in and registration have to behave alike, so both go through the same steps; a case
    // supplies how to start the operation and where the fake logs its call.
    struct Case
    {
        const char *name;
        std::function<QCoro::Task<void>(AuthController &)> run;
        std::function<test::CallLog<AuthSession> &(FakeAuthRepository &)> calls;
    };
    // The accessor lambdas name a reference as their return type. Without it the deduced type
    // would be a copy, and answering last() would not reach the call pending in the fake's own
    // log.
    const Case cases[] = {
        {"sign-in",
         [](AuthController &c) {
             return c.signIn({" Me@Example.com ", " pw "});
         },
         [](FakeAuthRepository &r) -> test::CallLog<AuthSession> & { return r.signInCalls; }},
        {"registration",
         [](AuthController &c) {
             return c.completeRegistration({RegistrationChallenge{"ch-1", QDateTime()}, "pw", " 123456 "});
         },
         [](FakeAuthRepository &r) -> test::CallLog<AuthSession> & { return r.verifyRegistrationCalls; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fake and the controller are replaced together, so the counts and logs of the first
        // round do not reach into the second.
        repository = std::make_shared<FakeAuthRepository>();
        controller = std::make_unique<AuthController>(repository);
        int notified = 0;
        QObject::connect(controller.get(), &AuthController::changed, [&] { ++notified; });
        // An earlier failed start-up check.
        auto boot = test::start(controller->bootstrap());
        repository->restoreCalls.last().fail(kOffline);
        // The failed start-up check has notified too; from here on only the operation under test
        // is counted.
        notified = 0;

        // Refused: nothing changes and nobody is told.
        const quint64 before = controller->generation();
        auto failing = test::start(c.run(*controller));
        EXPECT_TRUE(controller->isBusy());
        c.calls(*repository).last().fail(kRefused401);
        ASSERT_TRUE(failing->done);
        // The refusal is thrown to the caller and is not stored: lastFailure below still holds the
        // connectivity failure from start-up, not the 401.
        EXPECT_THROW(failing->get(), AuthFailure);
        EXPECT_FALSE(controller->isBusy());
        EXPECT_EQ(notified, 0);
        EXPECT_EQ(controller->status(), AuthBootstrapStatus::retryRequired);
        EXPECT_FALSE(controller->session());
        EXPECT_EQ(controller->lastFailure()->failureKind(), FailureKind::connectivity);
        // The attempt raises the generation by 1 even though it was refused.
        EXPECT_EQ(controller->generation(), before + 1);

        // Accepted: one notification, signed in and ready; the earlier failure stays.
        auto succeeding = test::start(c.run(*controller));
        c.calls(*repository).last().succeed(kOtherSession);
        ASSERT_TRUE(succeeding->done);
        EXPECT_NO_THROW(succeeding->get());
        EXPECT_FALSE(controller->isBusy());
        EXPECT_EQ(notified, 1);
        EXPECT_EQ(controller->status(), AuthBootstrapStatus::ready);
        EXPECT_EQ(controller->session(), kOtherSession);
        EXPECT_TRUE(controller->lastFailure());
        // The refused attempt accounts for 1 and the accepted one for 2 more. With before at 0 the
        // values are 1 after the refusal and 3 here.
        EXPECT_EQ(controller->generation(), before + 3);
    }
    // The fake of the last round, the registration one, is still in place. Index 0 is the request
    // of the refused attempt.
    EXPECT_EQ(repository->verifyRegistrationRequests.at(0).challenge.id, QStringLiteral("ch-1"));
}

TEST_F(AuthControllerTest, SignOutAlwaysEndsSignedOutAndGivesTheFailure)
{
    signedIn();
    auto offline = test::start(controller->signOut());
    EXPECT_TRUE(controller->isBusy());
    repository->signOutCalls.last().fail(kOffline);
    ASSERT_TRUE(offline->done);
    // An AuthFailure from the service comes back as the result instead of being thrown, because
    // the sign-out has taken effect locally all the same.
    const std::optional<AuthFailure> failure = offline->get();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->failureKind(), FailureKind::connectivity);
    EXPECT_FALSE(controller->session());
    EXPECT_FALSE(controller->isBusy());
    EXPECT_EQ(seen, (std::vector<Seen>{{AuthBootstrapStatus::ready, std::nullopt, std::nullopt}}));

    // Signed out already: still notifies; success gives none.
    auto again = test::start(controller->signOut());
    repository->signOutCalls.last().succeed();
    EXPECT_EQ(again->get(), std::nullopt);
    // The list was not cleared in between: one entry is from the offline sign-out and one from
    // this repeated one.
    EXPECT_EQ(seen.size(), 2u);

    // A failure that is not an AuthFailure is raised after the local state is settled.
    signedIn();
    auto broken = test::start(controller->signOut());
    repository->signOutCalls.last().fail(std::runtime_error("unexpected"));
    ASSERT_TRUE(broken->done);
    EXPECT_THROW(broken->get(), std::runtime_error);
    EXPECT_FALSE(controller->session());
    // Signing in again cleared the list, so this counts the notification of the broken sign-out
    // alone. It was sent although the task ended with an exception.
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(AuthControllerTest, PassThroughsChangeNothing)
{
    signedIn();
    // Taken after signing in, which moves the generation itself.
    const quint64 generation = controller->generation();
    auto registration = test::start(controller->startRegistration("a@b.cn"));
    // A fixed point in time makes the challenge comparable as a whole with the one that comes
    // back.
    const RegistrationChallenge challenge{"ch", QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)};
    repository->startRegistrationCalls.last().succeed(challenge);
    EXPECT_EQ(registration->get(), challenge);

    auto reset = test::start(controller->startPasswordReset("a@b.cn"));
    repository->startPasswordResetCalls.last().succeed(PasswordResetChallenge{"req"});
    EXPECT_EQ(reset->get().requestId, QStringLiteral("req"));

    auto newPassword = test::start(controller->resetPassword({PasswordResetChallenge{"req"}, "new pw", "1"}));
    repository->resetPasswordCalls.last().fail(kRefused401);
    // Even a 401 is just handed to the caller here. It concerns the reset request, so the running
    // session stays and nobody is notified.
    EXPECT_THROW(newPassword->get(), AuthFailure);

    EXPECT_EQ(repository->startRegistrationEmails, (std::vector<QString>{"a@b.cn"}));
    EXPECT_EQ(repository->resetPasswordRequests.at(0).newPassword, QStringLiteral("new pw"));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(controller->generation(), generation);
    EXPECT_FALSE(controller->isBusy());
}

TEST_F(AuthControllerTest, ConcurrentRecoveriesShareOneRefresh)
{
    for (int callers : {2, 3}) {
        SCOPED_TRACE(callers);
        // The second round needs this again: the first one left at-2 as the held token, and
        // recovery from at-1 would then return it at once without a refresh.
        signedIn();
        // The log keeps growing across rounds, so the rise is checked: from 0 to 1 with two
        // callers, then from 1 to 2 with three.
        const std::size_t refreshesBefore = repository->refreshCalls.count();
        std::vector<std::shared_ptr<test::Observed<std::optional<QString>>>> waiting;
        for (int i = 0; i < callers; ++i)
            waiting.push_back(test::start(controller->recoverAccessToken(QStringLiteral("at-1"))));
        // The first caller starts the refresh and the others join it, although none of them has an
        // answer yet.
        EXPECT_EQ(repository->refreshCalls.count(), refreshesBefore + 1);
        for (const auto &w : waiting)
            EXPECT_FALSE(w->done);

        repository->answerRefresh({QStringLiteral("at-2"), QStringLiteral("rt-2")});
        for (const auto &w : waiting) {
            ASSERT_TRUE(w->done);
            EXPECT_EQ(w->get(), QStringLiteral("at-2"));
        }
        EXPECT_EQ(repository->storedRefreshToken(), QStringLiteral("rt-2"));
        // Renewing the tokens leaves the session as it was, so listeners are not told.
        EXPECT_TRUE(seen.empty());
    }
}

TEST_F(AuthControllerTest, OldRefusedTokenGetsTheHeldTokenAtOnce)
{
    signedIn();
    // The held token is already newer than the refused one, as happens when a request sent with
    // at-1 is answered after a refresh. Another refresh would be needless, so the held token is
    // returned.
    repository->setAccessToken(QStringLiteral("at-2"));
    auto recovered = test::start(controller->recoverAccessToken(QStringLiteral("at-1")));
    ASSERT_TRUE(recovered->done);
    EXPECT_EQ(recovered->get(), QStringLiteral("at-2"));
    EXPECT_EQ(repository->refreshCalls.count(), 0u);
}

TEST_F(AuthControllerTest, RefusedAndHeldTokensAreComparedTrimmed)
{
    signedIn();
    // The request procedure hands over the trimmed token; the held one still carries blanks.
    repository->setAccessToken(QStringLiteral(" at-1\n"));
    auto recovered = test::start(controller->recoverAccessToken(QStringLiteral("at-1")));
    // Trimmed, the held token equals the refused one, so a refresh is required. An untrimmed
    // comparison would take the two for different and hand the refused token out again.
    EXPECT_FALSE(recovered->done);
    EXPECT_EQ(repository->refreshCalls.count(), 1u);
    repository->answerRefresh({QStringLiteral("at-2"), QStringLiteral("rt-2")});
    EXPECT_EQ(recovered->get(), QStringLiteral("at-2"));

    // A held token that differs only by blanks from a newer one is handed back trimmed.
    repository->setAccessToken(QStringLiteral(" at-3 "));
    auto handedBack = test::start(controller->recoverAccessToken(QStringLiteral("at-2")));
    // The result is there without any answer from the fake: at-2 and the trimmed at-3 differ, so
    // no refresh is involved.
    EXPECT_EQ(handedBack->get(), QStringLiteral("at-3"));
}

TEST_F(AuthControllerTest, RefreshRefusedWhileThreeWaitSignsOutOnce)
{
    signedIn();
    std::vector<std::shared_ptr<test::Observed<std::optional<QString>>>> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(test::start(controller->recoverAccessToken(QStringLiteral("at-1"))));
    ASSERT_EQ(repository->refreshCalls.count(), 1u);

    // One refusal settles all three waiters. They get an empty result rather than an exception,
    // and the local sign-out behind it runs once, not once per waiter.
    repository->failRefresh(kRefused401);
    for (const auto &w : waiting) {
        ASSERT_TRUE(w->done);
        EXPECT_EQ(w->get(), std::nullopt);
    }
    EXPECT_EQ(repository->invalidateCount, 1);
    EXPECT_EQ(seen, (std::vector<Seen>{{AuthBootstrapStatus::ready, std::nullopt, std::nullopt}}));
    EXPECT_FALSE(controller->accessToken());
    EXPECT_FALSE(repository->storedRefreshToken());

    // Each waiter's request procedure then runs the expiry callback: nothing more happens.
    for (int i = 0; i < 3; ++i)
        test::run(controller->handleAuthenticationExpired());
    EXPECT_EQ(repository->invalidateCount, 1);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(AuthControllerTest, RefreshRefusedWith400AlsoSignsOut)
{
    signedIn();
    auto waiting = test::start(controller->recoverAccessToken(QStringLiteral("at-1")));
    repository->failRefresh(AuthFailure(FailureKind::rejected, "x", 400));
    EXPECT_EQ(waiting->get(), std::nullopt);
    EXPECT_EQ(repository->invalidateCount, 1);
    EXPECT_FALSE(controller->session());
}

TEST_F(AuthControllerTest, ConnectivityFailureOfRefreshReachesEveryWaiterAndKeepsSession)
{
    // Neither failure says that the refresh token is bad. The second has the same kind as a real
    // refusal, so the status code 500 is what keeps the session alive.
    const AuthFailure failures[] = {kOffline,
                                    AuthFailure(FailureKind::rejected, "服务暂时不可用，请稍后重试。", 500)};
    for (const AuthFailure &failure : failures) {
        SCOPED_TRACE(failure.toString().toStdString());
        signedIn();
        std::vector<std::shared_ptr<test::Observed<std::optional<QString>>>> waiting;
        for (int i = 0; i < 3; ++i)
            waiting.push_back(test::start(controller->recoverAccessToken(QStringLiteral("at-1"))));
        repository->failRefresh(failure);
        for (const auto &w : waiting) {
            ASSERT_TRUE(w->done);
            // Caught by hand because the kind and the status code have to be compared, not just
            // the exception's type.
            try {
                w->get();
                ADD_FAILURE() << "the failure did not reach the waiter";
            } catch (const AuthFailure &reached) {
                EXPECT_EQ(reached.failureKind(), failure.failureKind());
                EXPECT_EQ(reached.statusCode(), failure.statusCode());
            }
        }
        EXPECT_EQ(controller->session(), kSession);
        // The count covers both rounds, so 0 means that neither failure led to a sign-out.
        EXPECT_EQ(repository->invalidateCount, 0);
        EXPECT_TRUE(seen.empty());
        EXPECT_EQ(controller->accessToken(), QStringLiteral("at-1"));
    }
}

TEST_F(AuthControllerTest, WhileSignInRegistrationOrSignOutRunsRecoveryGivesNoneAndExpiryDoesNothing)
{
    // An operation that makes the controller busy: begin leaves its repository call pending and
    // finish answers it.
    struct Operation
    {
        const char *name;
        std::function<void()> begin;
        std::function<void()> finish;
    };
    const Operation operations[] = {
        {"sign-in",
         [this] {
             test::start(controller->signIn({"a@b.cn", "pw"}));
         },
         [this] { repository->signInCalls.last().fail(kOffline); }},
        {"registration",
         [this] {
             test::start(
                 controller->completeRegistration({RegistrationChallenge{"c", QDateTime()}, "pw", "1"}));
         },
         [this] { repository->verifyRegistrationCalls.last().fail(kOffline); }},
        {"sign-out", [this] { test::start(controller->signOut()); },
         [this] { repository->signOutCalls.last().succeed(); }},
    };
    for (const Operation &operation : operations) {
        SCOPED_TRACE(operation.name);
        repository = std::make_shared<FakeAuthRepository>();
        controller = std::make_unique<AuthController>(repository);
        seen.clear();
        // The fixture's listener went away with the replaced controller. Account and failure are
        // left out because the test only asks whether anything was notified.
        QObject::connect(controller.get(), &AuthController::changed, [this] {
            seen.push_back(Seen{controller->status(), std::nullopt, std::nullopt});
        });
        signedIn();
        operation.begin();
        ASSERT_TRUE(controller->isBusy());

        auto recovered = test::start(controller->recoverAccessToken(QStringLiteral("at-1")));
        // Recovery answers at once instead of waiting for the running operation, and without
        // starting a refresh.
        ASSERT_TRUE(recovered->done);
        EXPECT_EQ(recovered->get(), std::nullopt);
        auto expired = test::start(controller->handleAuthenticationExpired());
        ASSERT_TRUE(expired->done);
        EXPECT_EQ(repository->refreshCalls.count(), 0u);
        EXPECT_EQ(repository->invalidateCount, 0);
        EXPECT_TRUE(seen.empty());
        // Checked before the operation is finished, since the sign-out case ends the session with
        // its answer. While that call is pending the session is still there.
        EXPECT_EQ(controller->session(), kSession);
        operation.finish();
        EXPECT_FALSE(controller->isBusy());
    }
}

TEST_F(AuthControllerTest, ExpiryWithoutSessionOrTokenDoesNothing)
{
    auto boot = test::start(controller->bootstrap());
    repository->restoreCalls.last().succeed(std::optional<AuthSession>());
    seen.clear();
    test::run(controller->handleAuthenticationExpired());
    EXPECT_EQ(repository->invalidateCount, 0);
    EXPECT_TRUE(seen.empty());

    // An access token without a session is still dropped.
    repository->setAccessToken(QStringLiteral("stray"));
    test::run(controller->handleAuthenticationExpired());
    EXPECT_EQ(repository->invalidateCount, 1);
    EXPECT_FALSE(controller->accessToken());
    // Dropping the stray token counts as a local sign-out and notifies like one, although there
    // was no session to lose.
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(AuthControllerTest, ConcurrentExpiriesShareOneLocalSignOut)
{
    signedIn();
    // Holding the invalidation keeps the first expiry unfinished, so the second one really
    // overlaps with it.
    repository->setHoldInvalidations(true);
    auto first = test::start(controller->handleAuthenticationExpired());
    auto second = test::start(controller->handleAuthenticationExpired());
    // The count rises when the call is made, not when it ends, so 1 shows that the second expiry
    // joined the first.
    EXPECT_EQ(repository->invalidateCount, 1);
    EXPECT_FALSE(first->done);
    EXPECT_FALSE(second->done);

    // A request refused meanwhile does not start a refresh for the session being ended.
    auto recovered = test::start(controller->recoverAccessToken(QStringLiteral("at-1")));
    EXPECT_EQ(recovered->get(), std::nullopt);
    EXPECT_EQ(repository->refreshCalls.count(), 0u);

    // One answer releases both callers and leads to a single notification.
    repository->invalidateCalls.last().succeed();
    EXPECT_TRUE(first->done);
    EXPECT_TRUE(second->done);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_FALSE(controller->session());

    // Once it has ended, the next expiry has nothing left to do.
    test::run(controller->handleAuthenticationExpired());
    EXPECT_EQ(repository->invalidateCount, 1);
}

TEST_F(AuthControllerTest, LocalSignOutWhoseStoreFailsStillEndsSession)
{
    signedIn();
    repository->setInvalidationFails(true);
    auto expired = test::start(controller->handleAuthenticationExpired());
    ASSERT_TRUE(expired->done);
    // The caller learns that the store failed, but only after the session has ended and listeners
    // have been told; a failing store cannot keep a user signed in.
    EXPECT_THROW(expired->get(), AuthFailure);
    EXPECT_FALSE(controller->session());
    EXPECT_EQ(controller->status(), AuthBootstrapStatus::ready);
    EXPECT_EQ(seen.size(), 1u);
}

// A local sign-out, a sign-out or a sign-in that overtakes a running refresh wins: the refresh
// that answers afterwards stores nothing and hands out nothing.
TEST_F(AuthControllerTest, LocalSignOutOvertakingRefreshWins)
{
    signedIn();
    auto waiting = test::start(controller->recoverAccessToken(QStringLiteral("at-1")));
    ASSERT_EQ(repository->refreshCalls.count(), 1u);

    // The session ends locally (say the account was deleted) without waiting for the refresh.
    auto expired = test::start(controller->handleAuthenticationExpired());
    // The refresh is still unanswered, so the expiry has finished without waiting for it.
    ASSERT_TRUE(expired->done);
    EXPECT_FALSE(controller->session());

    repository->answerRefresh({QStringLiteral("at-2"), QStringLiteral("rt-2")});
    ASSERT_TRUE(waiting->done);
    // The waiter gets no token even though the service granted at-2, because the session it was
    // meant for has ended.
    EXPECT_EQ(waiting->get(), std::nullopt);
    EXPECT_EQ(repository->discardedRefreshes, 1);
    EXPECT_FALSE(repository->storedRefreshToken());
    EXPECT_FALSE(controller->accessToken());
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(AuthControllerTest, SignOutOvertakingRefreshWaitsForItAndWins)
{
    signedIn();
    auto waiting = test::start(controller->recoverAccessToken(QStringLiteral("at-1")));
    auto signOut = test::start(controller->signOut());
    EXPECT_EQ(repository->signOutCalls.count(), 0u); // waits for the refresh to settle

    // Settles the refresh, which also lets the waiting sign-out make its own call; it is found in
    // the log below without a further step.
    repository->answerRefresh({QStringLiteral("at-2"), QStringLiteral("rt-2")});
    EXPECT_EQ(waiting->get(), std::nullopt);
    EXPECT_EQ(repository->discardedRefreshes, 1);
    // Only the new token is ruled out. The store may still hold the earlier one at this point,
    // because the sign-out has not been answered yet.
    EXPECT_FALSE(repository->storedRefreshToken().has_value() &&
                 *repository->storedRefreshToken() == QStringLiteral("rt-2"));
    ASSERT_EQ(repository->signOutCalls.count(), 1u);
    // The service refused at-1; the sign-out ends the session with the refreshed token, which is
    // kept nowhere.
    EXPECT_EQ(repository->signOutTokens, (std::vector<std::optional<QString>>{QStringLiteral("at-2")}));
    EXPECT_EQ(controller->accessToken(), QStringLiteral("at-1"));

    repository->signOutCalls.last().succeed();
    EXPECT_EQ(signOut->get(), std::nullopt);
    EXPECT_FALSE(repository->storedRefreshToken());
    EXPECT_FALSE(controller->accessToken());
    // The waiter's request procedure then calls the expiry callback: no second sign-out.
    test::run(controller->handleAuthenticationExpired());
    EXPECT_EQ(repository->invalidateCount, 0);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(AuthControllerTest, SignOutAfterAFailedOrEarlierRefreshSendsTheHeldToken)
{
    // The refresh it waited for failed: only the held token is left to try.
    signedIn();
    auto waiting = test::start(controller->recoverAccessToken(QStringLiteral("at-1")));
    auto signOut = test::start(controller->signOut());
    // A failed refresh does not stop the sign-out; it goes on with at-1.
    repository->failRefresh(kOffline);
    ASSERT_TRUE(waiting->done);
    ASSERT_EQ(repository->signOutCalls.count(), 1u);
    repository->signOutCalls.last().succeed();
    EXPECT_EQ(signOut->get(), std::nullopt);

    // A refresh that ended before the sign-out began was kept; a later sign-out uses what is held.
    signedIn();
    auto refreshed = test::start(controller->recoverAccessToken(QStringLiteral("at-1")));
    repository->answerRefresh({QStringLiteral("at-3"), QStringLiteral("rt-3")});
    EXPECT_EQ(refreshed->get(), QStringLiteral("at-3"));
    auto later = test::start(controller->signOut());
    repository->signOutCalls.last().succeed();
    EXPECT_EQ(later->get(), std::nullopt);
    // The log spans both sign-outs: at-1 from the one after the failed refresh, at-3 from the one
    // after the completed refresh.
    EXPECT_EQ(repository->signOutTokens,
              (std::vector<std::optional<QString>>{QStringLiteral("at-1"), QStringLiteral("at-3")}));
}

TEST_F(AuthControllerTest, SignInOvertakingRefreshWaitsAndKeepsItsOwnTokens)
{
    signedIn();
    // The pair the fake puts in place when a session starts, which makes the tokens of the sign-in
    // distinguishable from the old ones.
    repository->setTokensOnSessionStart({QStringLiteral("at-new"), QStringLiteral("rt-new")});
    auto waiting = test::start(controller->recoverAccessToken(QStringLiteral("at-1")));
    auto signIn = test::start(controller->signIn({"a@b.cn", "pw"}));
    EXPECT_EQ(repository->signInCalls.count(), 0u);

    repository->failRefresh(kRefused401);
    EXPECT_EQ(waiting->get(), std::nullopt);
    EXPECT_EQ(repository->invalidateCount, 0); // busy: the refused refresh does not sign out
    // The refused refresh does not take the sign-in down with it: once the refresh has settled,
    // the sign-in sends its own request.
    ASSERT_EQ(repository->signInCalls.count(), 1u);

    repository->signInCalls.last().succeed(kOtherSession);
    EXPECT_NO_THROW(signIn->get());
    EXPECT_EQ(controller->session(), kOtherSession);
    EXPECT_EQ(controller->accessToken(), QStringLiteral("at-new"));
    EXPECT_EQ(repository->storedRefreshToken(), QStringLiteral("rt-new"));
}

TEST_F(AuthControllerTest, RecoveryCompletingAtOnceLetsTheNextOneStartAnew)
{
    signedIn();
    // The refresh now completes inside the call that starts it, so it is over before
    // recoverAccessToken returns.
    repository->setImmediateRefresh(TokenPair{QStringLiteral("at-2"), QStringLiteral("rt-2")});
    auto first = test::start(controller->recoverAccessToken(QStringLiteral("at-1")));
    ASSERT_TRUE(first->done);
    EXPECT_EQ(first->get(), QStringLiteral("at-2"));

    repository->setImmediateRefresh(TokenPair{QStringLiteral("at-3"), QStringLiteral("rt-3")});
    auto second = test::start(controller->recoverAccessToken(QStringLiteral("at-2")));
    ASSERT_TRUE(second->done);
    // A second caller that joined the finished refresh would get at-2, the very token it reported
    // as refused. Receiving at-3 shows that a new refresh was started.
    EXPECT_EQ(second->get(), QStringLiteral("at-3"));
    EXPECT_EQ(repository->refreshCalls.count(), 2u);
}

TEST_F(AuthControllerTest, RecoveryWithoutSessionGivesNone)
{
    // The held token differs from the refused one, which with a session would be enough to hand
    // out at-1. Without a session the result is empty all the same.
    repository->setAccessToken(QStringLiteral("at-1"));
    auto recovered = test::start(controller->recoverAccessToken(QStringLiteral("at-0")));
    EXPECT_EQ(recovered->get(), std::nullopt);
    EXPECT_EQ(repository->refreshCalls.count(), 0u);
}

TEST_F(AuthControllerTest, CallbacksReachTheControllerAndOutliveIt)
{
    signedIn();
    // A copy of the callbacks, which stays usable after the controller has been destroyed below.
    const AuthCallbacks callbacks = controller->callbacks();
    EXPECT_EQ(callbacks.accessToken(), QStringLiteral("at-1"));
    auto recovered = test::start(callbacks.recoverAccessToken(QStringLiteral("at-1")));
    repository->answerRefresh({QStringLiteral("at-2"), QStringLiteral("rt-2")});
    EXPECT_EQ(recovered->get(), QStringLiteral("at-2"));

    // A refresh still running when the controller goes away ends without a token.
    auto orphan = test::start(callbacks.recoverAccessToken(QStringLiteral("at-2")));
    // Destroys the controller while the refresh is suspended. The task must then finish without
    // relying on it.
    controller.reset();
    repository->answerRefresh({QStringLiteral("at-3"), QStringLiteral("rt-3")});
    ASSERT_TRUE(orphan->done);
    EXPECT_EQ(orphan->get(), std::nullopt);

    // With the controller gone, the callbacks report no token and the expiry callback does
    // nothing, so a request still holding them ends normally.
    EXPECT_EQ(callbacks.accessToken(), std::nullopt);
    EXPECT_EQ(test::run(callbacks.recoverAccessToken(QStringLiteral("at-2"))), std::nullopt);
    EXPECT_NO_THROW(test::run(callbacks.onAuthenticationExpired()));
    EXPECT_EQ(repository->invalidateCount, 0);
}

TEST_F(AuthControllerTest, ExpiryCallbackSignsOutThroughTheController)
{
    signedIn();
    const AuthCallbacks callbacks = controller->callbacks();
    // The callback leads to the same local sign-out as calling the controller's expiry handler
    // directly, including the one notification.
    test::run(callbacks.onAuthenticationExpired());
    EXPECT_EQ(repository->invalidateCount, 1);
    EXPECT_FALSE(controller->session());
    EXPECT_EQ(seen.size(), 1u);
}
