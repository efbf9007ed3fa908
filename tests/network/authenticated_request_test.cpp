#include "core/async.h"
#include "network/authenticated_request.h"
#include "network_fixture.h"
#include "support/recording_auth_session.h"

#include <QStringList>
#include <cstring>

namespace ovrel::test {
namespace {

using namespace std::chrono_literals;
using Kind = AuthenticatedRequestFailureKind;

// ---- The procedure on its own, with a response type that only has a status.

struct FakeResponse
{
    int status = 0;
    int attempt = 0;
};

int statusOf(const FakeResponse &response)
{
    return response.status;
}

enum class Recovery
{
    token,
    none,
    blank,
    fails
};

struct Counts
{
    QStringList sentTokens;
    QStringList refusedTokens;
    QList<int> discarded; // attempts whose response went to the hook
    int expiries = 0;
};

QCoro::Task<FakeResponse> fakeSend(QList<int> *statuses, Counts *counts, QString token)
{
    counts->sentTokens.append(token);
    const int attempt = int(counts->sentTokens.size());
    co_await delay(1ms);
    co_return FakeResponse{statuses->value(attempt - 1, 599), attempt};
}

QCoro::Task<std::optional<QString>> fakeRecover(Recovery recovery, Counts *counts, QString refused)
{
    counts->refusedTokens.append(refused);
    co_await delay(1ms);
    switch (recovery) {
    case Recovery::token:
        co_return QStringLiteral(" fresh\t");
    case Recovery::blank:
        co_return QStringLiteral("  ");
    case Recovery::none:
        co_return std::nullopt;
    case Recovery::fails:
        throw HttpNetworkError("unreachable");
    }
    co_return std::nullopt;
}

QCoro::Task<void> countedExpiry(Counts *counts)
{
    ++counts->expiries;
    co_await delay(1ms);
}

QCoro::Task<void> countedDiscard(Counts *counts, int attempt)
{
    co_await delay(1ms);
    counts->discarded.append(attempt);
}

struct Outcome
{
    std::optional<int> status;
    std::optional<Kind> failure;
};

Outcome runProcedure(std::optional<QString> token, QList<int> statuses, Recovery recovery, Counts &counts)
{
    std::function<std::optional<QString>()> reader = [token] { return token; };
    std::function<QCoro::Task<void>()> expire = [&counts] { return countedExpiry(&counts); };
    std::function<QCoro::Task<std::optional<QString>>(QString)> recover =
        [recovery, &counts](QString refused) { return fakeRecover(recovery, &counts, refused); };
    std::function<QCoro::Task<FakeResponse>(QString)> send = [&statuses, &counts](QString sent) {
        return fakeSend(&statuses, &counts, sent);
    };
    std::function<QCoro::Task<void>(FakeResponse &)> discard = [&counts](FakeResponse &refused) {
        return countedDiscard(&counts, refused.attempt);
    };
    try {
        const FakeResponse response =
            run(sendAuthenticatedRequest<FakeResponse>(reader, expire, recover, send, discard));
        return {response.status, std::nullopt};
    } catch (const AuthenticatedRequestException &failure) {
        return {std::nullopt, failure.kind()};
    }
}

struct ProcedureCase
{
    const char *name;
    std::optional<QString> token;
    QList<int> statuses;
    Recovery recovery;
    Outcome expected;
    QStringList sentTokens;
    QList<int> discarded;
    int expiries;
    int recoveries;
};

TEST(SendAuthenticatedRequest, FollowsItsStepsForEveryOutcome)
{
    const QString none;
    const ProcedureCase cases[] = {
        {"success, token trimmed",
         QStringLiteral("  tok \t"),
         {200},
         Recovery::token,
         {200, {}},
         {"tok"},
         {},
         0,
         0},
        {"403 unchanged", QStringLiteral("tok"), {403}, Recovery::token, {403, {}}, {"tok"}, {}, 0, 0},
        {"500 unchanged", QStringLiteral("tok"), {500}, Recovery::token, {500, {}}, {"tok"}, {}, 0, 0},
        {"no token", std::nullopt, {}, Recovery::token, {{}, Kind::credentialUnavailable}, {}, {}, 1, 0},
        {"empty token", QString(), {}, Recovery::token, {{}, Kind::credentialUnavailable}, {}, {}, 1, 0},
        {"blank token",
         QStringLiteral(" \t\n "),
         {},
         Recovery::token,
         {{}, Kind::credentialUnavailable},
         {},
         {},
         1,
         0},
        {"401 recovered",
         QStringLiteral(" tok "),
         {401, 200},
         Recovery::token,
         {200, {}},
         {"tok", "fresh"},
         {1},
         0,
         1},
        {"401, recovery fails",
         QStringLiteral("tok"),
         {401},
         Recovery::fails,
         {{}, Kind::refreshUnavailable},
         {"tok"},
         {1},
         0,
         1},
        {"401, no fresh token",
         QStringLiteral("tok"),
         {401},
         Recovery::none,
         {{}, Kind::credentialUnavailable},
         {"tok"},
         {1},
         1,
         1},
        {"401, blank fresh token",
         QStringLiteral("tok"),
         {401},
         Recovery::blank,
         {{}, Kind::credentialUnavailable},
         {"tok"},
         {1},
         1,
         1},
        {"401 twice",
         QStringLiteral("tok"),
         {401, 401, 200},
         Recovery::token,
         {{}, Kind::credentialUnavailable},
         {"tok", "fresh"},
         {1, 2},
         1,
         1},
        {"401 then 403",
         QStringLiteral("tok"),
         {401, 403},
         Recovery::token,
         {403, {}},
         {"tok", "fresh"},
         {1},
         0,
         1},
    };
    for (const ProcedureCase &c : cases) {
        SCOPED_TRACE(c.name);
        Counts counts;
        const Outcome outcome = runProcedure(c.token, c.statuses, c.recovery, counts);
        EXPECT_EQ(outcome.status, c.expected.status);
        EXPECT_EQ(outcome.failure, c.expected.failure);
        EXPECT_EQ(counts.sentTokens, c.sentTokens);
        EXPECT_EQ(counts.discarded, c.discarded);
        EXPECT_EQ(counts.expiries, c.expiries);
        EXPECT_EQ(counts.refusedTokens.size(), c.recoveries);
        if (c.recoveries > 0) {
            EXPECT_EQ(counts.refusedTokens.value(0), QStringLiteral("tok"));
        }
    }
}

QCoro::Task<void> failingLater()
{
    co_await delay(1ms);
    throw std::runtime_error("sign-out failed");
}

TEST(SendAuthenticatedRequest, FailingExpiryCallbackStillEndsInCredentialUnavailable)
{
    enum class Expiry
    {
        throwsAtOnce,
        failsLater,
        throwsNonStandard
    };
    for (Expiry expiry : {Expiry::throwsAtOnce, Expiry::failsLater, Expiry::throwsNonStandard}) {
        SCOPED_TRACE(int(expiry));
        int calls = 0;
        std::function<QCoro::Task<void>()> expire = [&calls, expiry]() -> QCoro::Task<void> {
            ++calls;
            if (expiry == Expiry::throwsAtOnce)
                throw std::runtime_error("no controller");
            if (expiry == Expiry::throwsNonStandard)
                throw 42;
            return failingLater();
        };
        for (const QList<int> &statuses : {QList<int>{}, QList<int>{401, 401}}) {
            std::function<std::optional<QString>()> reader = [&statuses]() -> std::optional<QString> {
                if (statuses.isEmpty())
                    return std::nullopt;
                return QStringLiteral("tok");
            };
            int sends = 0;
            std::function<QCoro::Task<FakeResponse>(QString)> send =
                [&](QString) -> QCoro::Task<FakeResponse> {
                ++sends;
                co_return FakeResponse{statuses.value(sends - 1), sends};
            };
            std::function<QCoro::Task<std::optional<QString>>(QString)> recover =
                [](QString) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("fresh"); };
            try {
                run(sendAuthenticatedRequest<FakeResponse>(reader, expire, recover, send, nullptr));
                ADD_FAILURE() << "no failure";
            } catch (const AuthenticatedRequestException &failure) {
                EXPECT_EQ(failure.kind(), Kind::credentialUnavailable);
            }
        }
        EXPECT_EQ(calls, 2);
    }
}

TEST(SendAuthenticatedRequest, ErrorsOfSendAndHookPassThrough)
{
    std::function<std::optional<QString>()> reader = [] { return QStringLiteral("tok"); };
    int expiries = 0;
    int recoveries = 0;
    std::function<QCoro::Task<void>()> expire = [&expiries]() -> QCoro::Task<void> {
        ++expiries;
        co_return;
    };
    std::function<QCoro::Task<std::optional<QString>>(QString)> recover =
        [&recoveries](QString) -> QCoro::Task<std::optional<QString>> {
        ++recoveries;
        co_return QStringLiteral("fresh");
    };
    std::function<QCoro::Task<FakeResponse>(QString)> timesOut = [](QString) -> QCoro::Task<FakeResponse> {
        co_await delay(1ms);
        throw HttpTimeoutError();
    };
    EXPECT_THROW(run(sendAuthenticatedRequest<FakeResponse>(reader, expire, recover, timesOut, nullptr)),
                 HttpTimeoutError);

    std::function<QCoro::Task<FakeResponse>(QString)> refuses = [](QString) -> QCoro::Task<FakeResponse> {
        co_return FakeResponse{401, 1};
    };
    std::function<QCoro::Task<void>(FakeResponse &)> brokenHook = [](FakeResponse &) -> QCoro::Task<void> {
        co_await delay(1ms);
        throw HttpNetworkError("reset");
    };
    EXPECT_THROW(run(sendAuthenticatedRequest<FakeResponse>(reader, expire, recover, refuses, brokenHook)),
                 HttpNetworkError);

    EXPECT_EQ(expiries, 0);
    EXPECT_EQ(recoveries, 0);
}

TEST(AuthenticatedRequestException, DescribesItsKindWithoutDetails)
{
    const auto &refresh = AuthenticatedRequestException::refreshUnavailable();
    const auto &credential = AuthenticatedRequestException::credentialUnavailable();
    EXPECT_EQ(refresh.kind(), Kind::refreshUnavailable);
    EXPECT_EQ(credential.kind(), Kind::credentialUnavailable);
    EXPECT_STRNE(refresh.what(), credential.what());
    EXPECT_NE(std::strstr(refresh.what(), "authenticated request"), nullptr);
}

// ---- Through the client core, on the wire.

// The session as the client sees it: " tok-1 " refused once, "tok-2" after a recovery that does not
// change the handed-out token.
struct Session : RecordingAuthSession
{
    Session()
    {
        token = QStringLiteral(" tok-1 ");
        adoptRecoveredToken = false;
        recoveryDelay = 1ms;
    }
};

class AuthorizedRequestTest : public NetworkTest
{
protected:
    // A POST whose builder counts its calls and makes a new idempotency key each time.
    RequestBuilder createItem(HttpClientCore &core)
    {
        return [this, &core](const HeaderList &authorization) {
            ++builds;
            HeaderList headers = authorization;
            headers.append({QByteArray("content-type"), QByteArray("application/json; charset=utf-8")});
            headers.append({QByteArray("idempotency-key"),
                            HttpClientCore::idempotencyKey(QStringLiteral("create")).toUtf8()});
            return HttpRequest{"POST", core.resolve(QStringLiteral("items")), headers, QByteArray("{}")};
        };
    }

    static Kind failureOf(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const AuthenticatedRequestException &failure) {
            return failure.kind();
        }
        ADD_FAILURE() << "no AuthenticatedRequestException";
        return Kind::refreshUnavailable;
    }

    static int authorizationCount(const RecordedRequest &request)
    {
        int count = 0;
        for (const auto &header : request.headers)
            count += header.first.compare("authorization", Qt::CaseInsensitive) == 0 ? 1 : 0;
        return count;
    }

    Session session;
    int builds = 0;
};

TEST_F(AuthorizedRequestTest, SendsTheTrimmedBearerToken)
{
    auto core = makeCore(session.callbacks());
    server.reply(201, {}, "{}");

    EXPECT_EQ(run(core->authorized(createItem(*core))).status, 201);

    ASSERT_EQ(server.requests().size(), 1);
    const RecordedRequest &request = server.requests()[0];
    EXPECT_EQ(request.header("authorization"), QByteArray("Bearer tok-1"));
    EXPECT_EQ(authorizationCount(request), 1);
    EXPECT_EQ(request.header("content-type"), QByteArray("application/json; charset=utf-8"));
    EXPECT_EQ(builds, 1);
}

TEST_F(AuthorizedRequestTest, ForbiddenAndServerErrorsAreReturnedUnchanged)
{
    auto core = makeCore(session.callbacks());
    server.reply(403, {{"content-type", "application/json"}}, R"({"code":"forbidden"})");
    server.reply(500, {}, "oops");

    const HttpResponse forbidden = run(core->authorized(createItem(*core)));
    const HttpResponse failed = run(core->authorized(createItem(*core)));

    EXPECT_EQ(forbidden.status, 403);
    EXPECT_EQ(forbidden.body, QByteArray(R"({"code":"forbidden"})"));
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, QByteArray("oops"));
    EXPECT_TRUE(session.refusedTokens.isEmpty());
    EXPECT_EQ(session.expiries, 0);
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(AuthorizedRequestTest, NoUsableTokenSendsNothing)
{
    for (const std::optional<QString> &token :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral(" \t "))}) {
        Session blank;
        blank.token = token;
        auto core = makeCore(blank.callbacks());
        EXPECT_EQ(failureOf([&] { run(core->authorized(createItem(*core))); }), Kind::credentialUnavailable);
        EXPECT_EQ(failureOf([&] { take(core->authorizedStream(createItem(*core))); }),
                  Kind::credentialUnavailable);
        EXPECT_EQ(blank.expiries, 2);
        EXPECT_TRUE(blank.refusedTokens.isEmpty());
    }
    settle(50ms);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(builds, 0);
}

TEST_F(AuthorizedRequestTest, RecoveredRepeatIsBuiltAnewWithTheFreshToken)
{
    auto core = makeCore(session.callbacks());
    server.reply(401, {}, "expired");
    server.reply(201, {}, "{\"id\":1}");

    const HttpResponse response = run(core->authorized(createItem(*core)));

    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, QByteArray("{\"id\":1}"));
    EXPECT_EQ(session.refusedTokens, QStringList{QStringLiteral("tok-1")});
    EXPECT_EQ(session.expiries, 0);
    EXPECT_EQ(builds, 2);
    ASSERT_EQ(server.requests().size(), 2);
    const RecordedRequest &first = server.requests()[0];
    const RecordedRequest &repeat = server.requests()[1];
    EXPECT_EQ(first.header("authorization"), QByteArray("Bearer tok-1"));
    EXPECT_EQ(repeat.header("authorization"), QByteArray("Bearer tok-2"));
    EXPECT_EQ(authorizationCount(repeat), 1);
    const QByteArray firstKey = first.header("idempotency-key").value_or("");
    const QByteArray repeatKey = repeat.header("idempotency-key").value_or("");
    EXPECT_TRUE(firstKey.startsWith("create-"));
    EXPECT_TRUE(repeatKey.startsWith("create-"));
    EXPECT_NE(firstKey, repeatKey);
}

TEST_F(AuthorizedRequestTest, FailedRecoveryIsRefreshUnavailableWithoutSignOut)
{
    session.recoveryFails = true;
    auto core = makeCore(session.callbacks());
    server.reply(401);

    EXPECT_EQ(failureOf([&] { run(core->authorized(createItem(*core))); }), Kind::refreshUnavailable);

    EXPECT_EQ(session.expiries, 0);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(AuthorizedRequestTest, SecondRefusalSignsOutOnce)
{
    auto core = makeCore(session.callbacks());
    server.reply(401);
    server.reply(401);

    EXPECT_EQ(failureOf([&] { run(core->authorized(createItem(*core))); }), Kind::credentialUnavailable);

    EXPECT_EQ(session.expiries, 1);
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(AuthorizedRequestTest, FailingExpiryCallbackStillEndsInCredentialUnavailable)
{
    AuthCallbacks callbacks = session.callbacks();
    int calls = 0;
    callbacks.onAuthenticationExpired = [&calls]() -> QCoro::Task<void> {
        ++calls;
        throw std::runtime_error("sign-out failed");
    };
    auto core = makeCore(callbacks);
    server.reply(401);
    server.reply(401);

    EXPECT_EQ(failureOf([&] { run(core->authorized(createItem(*core))); }), Kind::credentialUnavailable);
    EXPECT_NO_THROW(run(core->expireAuthentication()));
    EXPECT_EQ(calls, 2);
}

TEST_F(AuthorizedRequestTest, RefusedStreamIsDrainedBeforeTheRepeat)
{
    auto core = makeCore(session.callbacks());
    server.replyChunked(401, {{"content-type", "application/json"}}, {"{\"code\":", "\"expired\"}"});
    auto events = server.replyStreamed(200, {{"content-type", "text/event-stream"}});
    events->sendChunk("data: hello\n\n");
    events->finish();

    auto stream = take(core->authorizedStream(createItem(*core)));

    EXPECT_EQ(stream->status(), 200);
    QByteArray body;
    while (auto piece = run(stream->next()))
        body += *piece;
    EXPECT_EQ(body, QByteArray("data: hello\n\n"));
    ASSERT_EQ(server.requests().size(), 2);
    // Read to its end, the refused response left its connection free for the repeat.
    EXPECT_EQ(server.requests()[1].connection, server.requests()[0].connection);
    EXPECT_EQ(server.requests()[1].header("authorization"), QByteArray("Bearer tok-2"));
}

TEST_F(AuthorizedRequestTest, StreamRefusedTwiceDrainsBothAndSignsOut)
{
    auto core = makeCore(session.callbacks());
    server.replyChunked(401, {}, {"first"});
    server.replyChunked(401, {}, {"second"});
    server.reply(200, {}, "after");

    EXPECT_EQ(failureOf([&] { take(core->authorizedStream(createItem(*core))); }),
              Kind::credentialUnavailable);
    EXPECT_EQ(session.expiries, 1);
    // Both refused bodies were read off the one connection, which then serves the next request.
    EXPECT_EQ(run(core->send({"GET", core->resolve(QStringLiteral("x")), {}, std::nullopt})).body,
              QByteArray("after"));
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(AuthorizedRequestTest, CoreDestroyedDuringRecoveryFailsTheRepeatAsClosed)
{
    Gate recovery;
    AuthCallbacks callbacks = session.callbacks();
    callbacks.recoverAccessToken = [&recovery](QString) -> QCoro::Task<std::optional<QString>> {
        co_await recovery.wait();
        co_return QStringLiteral("tok-2");
    };
    auto core = makeCore(callbacks);
    server.reply(401);

    auto observed = start(core->authorized(createItem(*core)));
    ASSERT_TRUE(waitUntil([&] { return recovery.waiting() == 1; }));
    core.reset();
    recovery.open();
    ASSERT_TRUE(waitUntil([&] { return observed->done; }));

    EXPECT_THROW(observed->get(), HttpNetworkError);
    EXPECT_EQ(builds, 1);
}

} // namespace
} // namespace ovrel::test
