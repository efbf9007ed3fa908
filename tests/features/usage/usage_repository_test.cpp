/*
 * Runs the HTTP usage repository against a local HTTPS server, from the request bytes to the typed
 * result or failure. Each test first queues the replies, then runs a coroutine to its end and
 * inspects what the server recorded. The session double supplies tokens, hands out a fresh one
 * after a 401 and counts expiries. Together the tests fix the URL encoding, the mapping of
 * statuses to messages, the single repeat after a 401 and the time limit of each try.
 */
#include "core/argument_error.h"
#include "core/async.h"
#include "features/usage/http_usage_repository.h"
#include "support/https_test_server.h"
#include "support/recording_auth_session.h"
#include "support/task_runner.h"
#include "usage_fixture.h"

#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>

using namespace ovrel;
using namespace ovrel::test;
using namespace std::chrono_literals;

namespace {

// The smallest body that the summary parser accepts: both counts are required.
const QByteArray kSummary = R"({"totals":{"operation_count":2,"attempt_count":3}})";
// An empty attempts list is enough for a run, but the key itself has to be there.
const QByteArray kRun = R"({"operation_id":"op-1","attempts":[]})";

// Holds one server, one session and one repository per test. The repository is declared last and
// so is destroyed first, while the server and the session whose callbacks it uses still exist.
class UsageRepositoryTest : public ::testing::Test
{
protected:
    // A recovery hands its token to the repeat only: the session keeps handing out the old one.
    UsageRepositoryTest() { session.adoptRecoveredToken = false; }

    // The repository goes first so that its work winds down while the server is still alive.
    // Objects handed to deleteLater are then deleted explicitly, because no event loop returns
    // here to do it.
    void TearDown() override
    {
        repository.reset();
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    AuthCallbacks callbacks() { return session.callbacks(); }

    // Creates the repository at the first call and reuses it afterwards. The timeout therefore
    // counts in the first call of a test; a later call with another value changes nothing.
    HttpUsageRepository &repo(std::chrono::milliseconds timeout = 10s)
    {
        if (!repository)
            repository = std::make_unique<HttpUsageRepository>(
                callbacks(), server.url(QStringLiteral("/v1")).toString(),
                HttpClientSettings{timeout, server.clientSslConfiguration()});
        return *repository;
    }

    void replyJson(int status, const QByteArray &body)
    {
        server.reply(status, {{"content-type", "application/json"}}, body);
    }

    // Gives the raw request target as sent, so the tests see the escaping itself. An index past
    // the recorded requests throws and fails the test.
    QByteArray target(int index = 0) const { return server.requests().at(index).target; }

    // Runs the task to its end and returns its failure in comparable form, or an empty optional if
    // it succeeded.
    template <typename T> std::optional<UsageFailure> failureOf(QCoro::Task<T> task)
    {
        return usageFailureOf([&] { run(std::move(task)); });
    }

    HttpsTestServer server;
    RecordingAuthSession session;
    // These references alias fields of the session, so a test that assigns to one changes what the
    // repository's callbacks see at the next request.
    std::optional<QString> &token = session.token;
    std::optional<QString> &recoveredToken = session.recoveredToken;
    bool &recoveryFails = session.recoveryFails;
    std::chrono::milliseconds &recoveryDelay = session.recoveryDelay;
    int &expiries = session.expiries;
    std::unique_ptr<HttpUsageRepository> repository;
};

} // namespace

// The order of the parameters is part of the check: filters come first, then cursor, then limit.
TEST_F(UsageRepositoryTest, RequestsCarryTheQueryInOrderAndTwoHeaders)
{
    // Replies are used in the order they are queued, so these four match the four calls below one
    // to one.
    replyJson(200, kSummary);
    replyJson(200, R"({"items":[],"has_more":false})");
    replyJson(200, R"({"items":[]})");
    replyJson(200, kSummary);

    const QDateTime from(QDate(2026, 3, 4), QTime(16, 0), Qt::UTC);
    const QDateTime to(QDate(2026, 3, 5), QTime(7, 30, 1, 5), Qt::UTC);
    const UsageQuery query{from, to, UsageServiceKind::chat};
    EXPECT_EQ(run(repo().getAccountSummary(query)).totals.attemptCount, 3);
    // The cursor is trimmed, and the space inside it becomes a plus sign in the query.
    run(repo().listAccountEvents({QStringLiteral(" next page "), 100, query}));
    // A blank cursor is left out, which makes this a request for the first page.
    run(repo().listAccountEvents({QStringLiteral("   "), 25, UsageQuery{}}));
    run(repo().getAccountSummary(UsageQuery{}));

    EXPECT_EQ(target(0), "/v1/usage/summary?from=2026-03-04T16%3A00%3A00.000Z&to=2026-03-05T07%3A30%3A01.005Z"
                         "&service_kind=CHAT");
    EXPECT_EQ(target(1), "/v1/usage/events?from=2026-03-04T16%3A00%3A00.000Z&to=2026-03-05T07%3A30%3A01.005Z"
                         "&service_kind=CHAT&cursor=next+page&limit=100");
    EXPECT_EQ(target(2), "/v1/usage/events?limit=25");
    EXPECT_EQ(target(3), "/v1/usage/summary"); // an empty map: no "?" at all
    const RecordedRequest &first = server.requests().at(0);
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.header("authorization"), QByteArray("Bearer tok-1"));
    EXPECT_EQ(first.header("accept"), QByteArray("application/json"));
    EXPECT_TRUE(first.body.isEmpty());
    EXPECT_FALSE(first.hasHeader("content-type"));
    EXPECT_FALSE(first.hasHeader("cookie"));
}

// An id fills exactly one path segment. A slash or question mark inside it must be escaped, or it
// would change the route.
TEST_F(UsageRepositoryTest, IdsAreOneEscapedSegmentAndUnusableOnesSendNothing)
{
    replyJson(200, kSummary);
    replyJson(200, kRun);
    run(repo().getConversationSummary(QStringLiteral(" a/b c?d ")));
    run(repo().getGenerationRunUsage(QStringLiteral("run!'()*~_.-中")));
    // In a path a space becomes %20, unlike the plus sign used in the query.
    EXPECT_EQ(target(0), "/v1/conversations/a%2Fb%20c%3Fd/usage/summary");
    EXPECT_EQ(target(1), "/v1/generation-runs/run!'()*~_.-%E4%B8%AD/usage");

    // "." and ".." cannot be protected by escaping, since URL handling resolves them as path
    // steps. They are refused together with blank ids, after trimming.
    for (const char *bad : {"", "   ", ".", "..", " .. "}) {
        for (bool conversation : {true, false}) {
            try {
                if (conversation)
                    run(repo().getConversationSummary(QString::fromLatin1(bad)));
                else
                    run(repo().getGenerationRunUsage(QString::fromLatin1(bad)));
                ADD_FAILURE() << "accepted " << bad;
            } catch (const ArgumentError &error) {
                // The error names the argument of the method that was called, so the two methods
                // must not share one name.
                EXPECT_EQ(error.name(), conversation ? "conversationId" : "generationRunId") << bad;
            }
        }
    }
    // Still the two requests from above: all refused ids stopped before the network.
    EXPECT_EQ(server.requests().size(), 2);
}

// The status fixes the failure kind, while the message can also depend on the code in the body.
// VALIDATION_ERROR selects the filter message for 400 and 503, but not for 403, whose own message
// stands. The code must match exactly, so a leading space defeats it. A 201 is a failure even with
// a readable summary.
TEST_F(UsageRepositoryTest, StatusTable)
{
    using Kind = FailureKind;
    const struct
    {
        int status;
        QByteArray body;
        UsageFailure failure;
    } cases[] = {
        {404, "", usageFailure(Kind::rejected, "没有找到对应的用量记录。", 404)},
        {403, R"({"code":"VALIDATION_ERROR"})",
         usageFailure(Kind::rejected, "当前账号无权查看这项用量。", 403)},
        {422, "", usageFailure(Kind::rejected, "用量筛选条件无效，请调整后重试。", 422)},
        {400, R"({"code":"VALIDATION_ERROR"})",
         usageFailure(Kind::rejected, "用量筛选条件无效，请调整后重试。", 400)},
        {400, R"({"code":" VALIDATION_ERROR"})",
         usageFailure(Kind::rejected, "用量数据未能加载，请稍后重试。", 400)},
        {429, "", usageFailure(Kind::rejected, "用量查询过于频繁，请稍后重试。", 429)},
        {201, kSummary, usageFailure(Kind::rejected, "用量数据未能加载，请稍后重试。", 201)},
        {302, "", usageFailure(Kind::rejected, "用量数据未能加载，请稍后重试。", 302)},
        {500, "not json", usageFailure(Kind::connectivity, "用量服务暂时不可用，请稍后重试。", 500)},
        {503, R"({"code":"VALIDATION_ERROR"})",
         usageFailure(Kind::connectivity, "用量筛选条件无效，请调整后重试。", 503)},
        {503, R"(["VALIDATION_ERROR"])",
         usageFailure(Kind::connectivity, "用量服务暂时不可用，请稍后重试。", 503)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        replyJson(c.status, c.body);
        // The whole failure is compared, status included, which separates cases that share a
        // message.
        EXPECT_EQ(failureOf(repo().getAccountSummary(UsageQuery{})), c.failure);
    }
}

TEST_F(UsageRepositoryTest, AuthenticationAndTransportFailures)
{
    using Kind = FailureKind;
    // 401, a fresh token, 200.
    server.reply(401);
    replyJson(200, kSummary);
    EXPECT_EQ(run(repo().getConversationSummary("c-1")).totals.operationCount, 2);
    // The repeat carries the recovered token although the session itself still hands out the old
    // one.
    EXPECT_EQ(server.requests().at(1).header("authorization"), QByteArray("Bearer tok-2"));

    // 401 twice: signed out locally.
    server.reply(401);
    server.reply(401);
    EXPECT_EQ(failureOf(repo().getConversationSummary("c-1")),
              usageFailure(Kind::authentication, "为保护账号，请重新登录后继续。", 401));
    EXPECT_EQ(expiries, 1);

    // No token: nothing sent.
    token = QStringLiteral("  ");
    // The count so far is kept because earlier steps of this test already sent requests.
    const auto sent = server.requests().size();
    EXPECT_EQ(failureOf(repo().getAccountSummary(UsageQuery{})),
              usageFailure(Kind::authentication, "为保护账号，请重新登录后继续。", 401));
    EXPECT_EQ(server.requests().size(), sent);
    // A blank token ends the session just as a second 401 does, so the count rises from 1 to 2.
    EXPECT_EQ(expiries, 2);

    // The refresh fails: the session stays.
    token = QStringLiteral("tok-1");
    recoveryFails = true;
    server.reply(401);
    // A failed refresh is a connectivity problem and carries no status. It must not raise the
    // expiry count, or a short network outage would sign the user out.
    EXPECT_EQ(failureOf(repo().getAccountSummary(UsageQuery{})),
              usageFailure(Kind::connectivity, "登录状态暂时无法续期，请检查网络后重试。"));
    EXPECT_EQ(expiries, 2);

    // A broken body and a closed client.
    auto broken = server.replyStreamed(200, {{"content-type", "application/json"}});
    // The status and part of the body arrive before the connection drops, so a 200 alone must not
    // count as success.
    broken->sendChunk("{\"totals\":");
    broken->drop();
    EXPECT_EQ(failureOf(repo().getAccountSummary(UsageQuery{})),
              usageFailure(Kind::connectivity, "无法连接 OvrelChat 服务，请检查网络后重试。"));
    auto never = server.replyLater();
    auto pending = start(repo().getAccountSummary(UsageQuery{}));
    // The request has to reach the server before the client closes. Otherwise the test would cover
    // a call that never started.
    ASSERT_TRUE(server.waitForRequests(static_cast<int>(server.requests().size()) + 1));
    // Closing ends the waiting call with the ordinary connectivity failure, so its caller is not
    // left hanging.
    repo().close();
    ASSERT_TRUE(waitUntil([&] { return pending->done; }));
    EXPECT_EQ(usageFailureOf([&] { pending->get(); }),
              usageFailure(Kind::connectivity, "无法连接 OvrelChat 服务，请检查网络后重试。"));
}

TEST_F(UsageRepositoryTest, EachTryHasItsOwnTimeLimit)
{
    EXPECT_EQ(std::chrono::milliseconds(HttpClientSettings{}.timeout), 20s);
    EXPECT_EQ(HttpUsageRepository::requestTimeout, 20s);

    // The wait for the fresh token does not count against either try.
    recoveryDelay = 1500ms;
    server.reply(401);
    replyJson(200, kSummary);
    EXPECT_EQ(run(repo(1000ms).getAccountSummary(UsageQuery{})).totals.operationCount, 2);

    // A try that gets no answer runs into its limit.
    recoveryDelay = 0ms;
    server.reply(401);
    auto never = server.replyLater();
    // The repository made above is reused, so the limit is still 1000 ms although no timeout is
    // passed here.
    EXPECT_EQ(failureOf(repo().getAccountSummary(UsageQuery{})),
              usageFailure(FailureKind::connectivity, "用量数据加载超时，请检查网络后重试。"));
    // One refused token for each 401. Running out of time did not ask for another recovery.
    EXPECT_EQ(session.refusedTokens.size(), 2);
}

TEST_F(UsageRepositoryTest, BodiesAreReadLeniently)
{
    replyJson(
        200,
        R"({"items":[{"id":"e-1","input_tokens":"x","usage":{"total_tokens":1e400}}],"next_cursor":"n"})");
    // The stray input_tokens beside usage is ignored, and the oversized total is absent, yet the
    // item and its page survive.
    const UsageEventPage page = run(repo().listAccountEvents({std::nullopt, 100, UsageQuery{}}));
    ASSERT_EQ(page.items.size(), 1);
    EXPECT_EQ(page.items[0].metrics.totalTokens, std::nullopt);
    EXPECT_TRUE(page.hasMore);

    // The byte 0xff cannot occur in UTF-8, so the body fails to decode in spite of its status 200.
    replyJson(200, "\xff");
    EXPECT_EQ(failureOf(repo().getGenerationRunUsage("r-1")),
              usageFailure(FailureKind::protocol, "服务返回了无法解析的用量数据。"));
}
