#include "core/url_encoding.h"
#include "network_fixture.h"
#include "support/heap_usage.h"
#include "support/manual_timers.h"

#include <QTcpServer>

namespace ovrel::test {
namespace {

using namespace std::chrono_literals;

class HttpClientCoreTest : public NetworkTest
{
};

template <typename T> void expectNetworkError(const std::shared_ptr<Observed<T>> &observed)
{
    ASSERT_TRUE(observed->done);
    EXPECT_THROW(observed->get(), HttpNetworkError);
}

TEST_F(HttpClientCoreTest, WholeResponseCarriesStatusHeadersAndBody)
{
    auto core = makeCore();
    server.reply(200, {{"Content-Type", "application/json"}, {"X-Trace", "abc"}}, R"({"ok":true})");

    const HttpResponse response = run(core->send(get(core->resolve(QStringLiteral("auth/sessions?x=1")))));

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(response.header("x-trace"), QByteArray("abc"));
    EXPECT_EQ(response.body, QByteArray(R"({"ok":true})"));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].method, QByteArray("GET"));
    EXPECT_EQ(server.requests()[0].target, QByteArray("/v1/auth/sessions?x=1"));
}

TEST_F(HttpClientCoreTest, ChunkedBodyIsAssembled)
{
    auto core = makeCore();
    server.replyChunked(200, {}, {"he", "llo", " world"});

    EXPECT_EQ(run(core->send(get(core->resolve(QStringLiteral("a"))))).body, QByteArray("hello world"));
}

TEST_F(HttpClientCoreTest, ErrorStatusesAreAnswersWithTheirBodies)
{
    auto core = makeCore();
    for (int status : {400, 401, 403, 404, 405, 409, 410, 412, 422, 429, 500, 501, 502, 503}) {
        SCOPED_TRACE(status);
        server.reply(status, {{"content-type", "application/json"}},
                     "{\"status\":" + QByteArray::number(status) + "}");
        const HttpResponse response = run(core->send(get(core->resolve(QStringLiteral("x")))));
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.body, "{\"status\":" + QByteArray::number(status) + "}");
    }
}

TEST_F(HttpClientCoreTest, UnauthorizedWithChallengeIsAPlain401)
{
    auto core = makeCore();
    server.reply(401, {{"www-authenticate", "Basic realm=\"api\""}}, "refused");
    server.reply(401, {{"www-authenticate", "Bearer error=\"invalid_token\""}}, "refused again");

    const HttpResponse basic = run(core->send(get(core->resolve(QStringLiteral("x")))));
    const HttpResponse bearer = run(core->send(get(core->resolve(QStringLiteral("x")))));

    EXPECT_EQ(basic.status, 401);
    EXPECT_EQ(basic.body, QByteArray("refused"));
    EXPECT_EQ(bearer.status, 401);
    EXPECT_EQ(bearer.body, QByteArray("refused again"));
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(HttpClientCoreTest, RedirectReachesTheCallerAndIsNotFollowed)
{
    auto core = makeCore();
    server.reply(302, {{"location", server.url(QStringLiteral("/elsewhere")).toEncoded()}}, "moved");
    server.reply(200, {}, "should not be fetched");

    const HttpResponse response = run(core->send(get(core->resolve(QStringLiteral("x")))));
    settle(100ms);

    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.header("location"), server.url(QStringLiteral("/elsewhere")).toEncoded());
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].target, QByteArray("/v1/x"));
}

TEST_F(HttpClientCoreTest, PostSendsExactlyTheGivenHeadersAndNoCookie)
{
    auto core = makeCore();
    server.reply(200, {{"set-cookie", "session=abc; Path=/"}}, "{}");
    server.reply(200, {}, "{}");

    const HttpRequest post{"POST",
                           core->resolve(QStringLiteral("items")),
                           {{"authorization", "Bearer t"}, {"idempotency-key", "create-1"}},
                           QByteArray(R"({"a":1})")};
    run(core->send(post));
    run(core->send(post));

    ASSERT_EQ(server.requests().size(), 2);
    for (const RecordedRequest &request : server.requests()) {
        EXPECT_EQ(request.method, QByteArray("POST"));
        EXPECT_EQ(request.body, QByteArray(R"({"a":1})"));
        EXPECT_EQ(request.header("authorization"), QByteArray("Bearer t"));
        EXPECT_EQ(request.header("idempotency-key"), QByteArray("create-1"));
        EXPECT_EQ(request.header("content-length"), QByteArray("7"));
        EXPECT_FALSE(request.hasHeader("content-type"));
        EXPECT_FALSE(request.hasHeader("cookie"));
        // Besides the given headers, only Qt's transport headers; names as the caller spelled them.
        static const QList<QByteArray> transport = {
            "host", "content-length", "connection", "accept-encoding", "accept-language", "user-agent"};
        bool sawRawName = false;
        for (const auto &header : request.headers) {
            sawRawName = sawRawName || header.first == "idempotency-key";
            if (header.first != "authorization" && header.first != "idempotency-key") {
                EXPECT_TRUE(transport.contains(header.first.toLower())) << header.first.constData();
            }
        }
        EXPECT_TRUE(sawRawName);
    }
}

TEST_F(HttpClientCoreTest, JsonContentTypeGoesOutUnchanged)
{
    auto core = makeCore();
    server.reply(204);

    const HttpRequest patch{"PATCH",
                            core->resolve(QStringLiteral("items/1")),
                            {{"content-type", "application/json; charset=utf-8"}, {"if-match", "\"3\""}},
                            QByteArray("{}")};
    EXPECT_EQ(run(core->send(patch)).status, 204);

    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].method, QByteArray("PATCH"));
    EXPECT_EQ(server.requests()[0].header("content-type"), QByteArray("application/json; charset=utf-8"));
    EXPECT_EQ(server.requests()[0].header("if-match"), QByteArray("\"3\""));
}

TEST_F(HttpClientCoreTest, EncodedPathSegmentArrivesEncoded)
{
    auto core = makeCore();
    server.reply(200);

    run(core->send(
        get(core->resolve(QStringLiteral("items/") + encodePathSegment(QStringLiteral("a/b c?#%"))))));

    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].target, QByteArray("/v1/items/a%2Fb%20c%3F%23%25"));
}

TEST_F(HttpClientCoreTest, KeepAliveConnectionIsReused)
{
    auto core = makeCore();
    server.reply(200, {}, "one");
    server.reply(200, {}, "two");

    EXPECT_EQ(run(core->send(get(core->resolve(QStringLiteral("a"))))).body, QByteArray("one"));
    EXPECT_EQ(run(core->send(get(core->resolve(QStringLiteral("b"))))).body, QByteArray("two"));

    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(HttpClientCoreTest, ConcurrentRequestsOnSeveralConnections)
{
    auto core = makeCore();
    auto first = server.replyLater();
    auto second = server.replyLater();

    auto a = start(core->send(get(core->resolve(QStringLiteral("a")))));
    auto b = start(core->send(get(core->resolve(QStringLiteral("b")))));
    ASSERT_TRUE(server.waitForRequests(2));
    // Answer in the opposite order.
    second->sendHead(200, {{"content-length", "1"}});
    second->sendChunk("2");
    first->sendHead(200, {{"content-length", "1"}});
    first->sendChunk("1");
    ASSERT_TRUE(waitUntil([&] { return a->done && b->done; }));

    EXPECT_EQ(server.connectionCount(), 2);
    const QByteArray firstTarget = server.requests()[first->requestIndex()].target;
    EXPECT_EQ(a->get().body, firstTarget == "/v1/a" ? QByteArray("1") : QByteArray("2"));
    EXPECT_NE(a->get().body, b->get().body);
}

TEST_F(HttpClientCoreTest, UntrustedCertificateFails)
{
    HttpClientCore core(server.url(QStringLiteral("/v1")).toString(), {}, HttpClientSettings{});
    server.reply(200);

    auto observed = start(core.send(get(core.resolve(QStringLiteral("x")))));
    ASSERT_TRUE(waitUntil([&] { return observed->done; }));

    expectNetworkError(observed);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(HttpClientCoreTest, NoAnswerIsANetworkError)
{
    auto core = makeCore();
    // Qt sends a request again after a connection closed without an answer; every try is dropped.
    for (int i = 0; i < 4; ++i)
        server.replyLater()->drop();

    auto observed = start(core->send(get(core->resolve(QStringLiteral("x")))));
    ASSERT_TRUE(waitUntil([&] { return observed->done; }));

    expectNetworkError(observed);
}

TEST_F(HttpClientCoreTest, RefusedConnectionIsANetworkError)
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    HttpClientCore core(QStringLiteral("https://127.0.0.1:%1/v1").arg(closedPort), {}, settings());

    auto observed = start(core.send(get(core.resolve(QStringLiteral("x")))));
    ASSERT_TRUE(waitUntil([&] { return observed->done; }));

    expectNetworkError(observed);
}

TEST_F(HttpClientCoreTest, BodyBrokenOffIsANetworkError)
{
    auto core = makeCore();
    for (int status : {200, 500}) {
        SCOPED_TRACE(status);
        auto stream = server.replyStreamed(status);
        stream->sendChunk("partial");
        stream->drop();
        auto observed = start(core->send(get(core->resolve(QStringLiteral("x")))));
        ASSERT_TRUE(waitUntil([&] { return observed->done; }));
        expectNetworkError(observed);
    }
}

TEST_F(HttpClientCoreTest, HeadThatNeverComesTimesOut)
{
    auto core = makeCore({}, 150ms);
    auto never = server.replyLater();
    auto neverStreamed = server.replyLater();

    auto whole = start(core->send(get(core->resolve(QStringLiteral("a")))));
    auto streamed = start(core->sendStreamed(get(core->resolve(QStringLiteral("b")))));
    ASSERT_TRUE(waitUntil([&] { return whole->done && streamed->done; }));

    EXPECT_THROW(whole->get(), HttpTimeoutError);
    ASSERT_TRUE(streamed->error);
    EXPECT_THROW(std::rethrow_exception(streamed->error), HttpTimeoutError);
}

TEST_F(HttpClientCoreTest, WholeExchangeLimitCoversTheBody)
{
    auto core = makeCore({}, 150ms);
    auto slow = server.replyStreamed(200);
    slow->sendChunk("first");

    auto observed = start(core->send(get(core->resolve(QStringLiteral("x")))));
    ASSERT_TRUE(waitUntil([&] { return observed->done; }));

    EXPECT_THROW(observed->get(), HttpTimeoutError);
}

TEST_F(HttpClientCoreTest, StreamedBodySlowerThanTheLimitSucceeds)
{
    // The limit runs out when the test says, not when a loaded machine gets round to it.
    ManualTimers timers;
    HttpClientSettings withTimers = settings();
    withTimers.timers = timers.factory();
    HttpClientCore core(server.url(QStringLiteral("/v1")).toString(), {}, withTimers);
    auto slow = server.replyStreamed(200, {{"content-type", "text/event-stream"}});

    auto response = take(core.sendStreamed(get(core.resolve(QStringLiteral("events")))));
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->header("content-type"), QByteArray("text/event-stream"));
    // Past the limit before the first piece of the body: it covered only the head.
    timers.expireAll();
    slow->sendChunk("data: 1\n\n");
    EXPECT_EQ(run(response->next()), QByteArray("data: 1\n\n"));
    timers.expireAll();
    slow->sendChunk("data: 2\n\n");
    slow->finish();
    QByteArray rest;
    while (auto piece = run(response->next()))
        rest += *piece;
    EXPECT_EQ(rest, QByteArray("data: 2\n\n"));
}

TEST_F(HttpClientCoreTest, ManualLimitTimerEndsAWholeExchange)
{
    ManualTimers timers;
    HttpClientSettings withTimers = settings();
    withTimers.timers = timers.factory();
    HttpClientCore core(server.url(QStringLiteral("/v1")).toString(), {}, withTimers);
    auto slow = server.replyStreamed(200);
    slow->sendChunk("first");

    auto observed = start(core.send(get(core.resolve(QStringLiteral("x")))));
    ASSERT_TRUE(server.waitForRequests(1));
    settle();
    EXPECT_FALSE(observed->done);
    EXPECT_EQ(timers.expireAll(), 1);
    ASSERT_TRUE(waitUntil([&] { return observed->done; }));
    EXPECT_THROW(observed->get(), HttpTimeoutError);
}

HttpRequest withLimits(HttpRequest request, qint64 headBytes, qint64 bodyBytes)
{
    request.limits.headBytes = headBytes;
    request.limits.bodyBytes = bodyBytes;
    return request;
}

TEST_F(HttpClientCoreTest, SizeLimitsDefaultToSixtyFourKibHeadsAndSixteenMibBodies)
{
    EXPECT_EQ(HttpRequest().limits.headBytes, 64 * 1024);
    EXPECT_EQ(HttpRequest().limits.bodyBytes, 16 * 1024 * 1024);

    auto core = makeCore();
    const HeaderList bigHead{{"x-filler", QByteArray(65 * 1024, 'a')}};
    server.reply(200, bigHead, "ok");
    server.reply(200, bigHead);
    server.reply(200, bigHead, "ok");
    EXPECT_THROW(run(core->send(get(core->resolve(QStringLiteral("a"))))), HttpLimitError);
    EXPECT_THROW(take(core->sendStreamed(get(core->resolve(QStringLiteral("b"))))), HttpLimitError);
    // A request that expects a larger head says so.
    EXPECT_EQ(run(core->send(withLimits(get(core->resolve(QStringLiteral("c"))), 128 * 1024, 16))).body,
              QByteArray("ok"));
}

TEST_F(HttpClientCoreTest, BodyLimitIsPerRequest)
{
    auto core = makeCore();
    server.reply(200, {}, "12345");
    server.replyChunked(200, {}, {"12", "345"});
    server.reply(200, {}, "1234");
    const qint64 head = ResponseLimits::defaultHeadBytes;
    EXPECT_THROW(run(core->send(withLimits(get(core->resolve(QStringLiteral("a"))), head, 4))),
                 HttpLimitError);
    EXPECT_THROW(run(core->send(withLimits(get(core->resolve(QStringLiteral("b"))), head, 4))),
                 HttpLimitError);
    EXPECT_EQ(run(core->send(withLimits(get(core->resolve(QStringLiteral("c"))), head, 4))).body,
              QByteArray("1234"));
}

TEST_F(HttpClientCoreTest, DeclaredHugeBodyIsRefusedBeforeItIsRead)
{
    auto core = makeCore();
    auto huge = server.replyStreamed(200, {{"content-length", "8589934592"}});
    huge->sendChunk(QByteArray(64 * 1024, 'x'));
    HeapPeak heap;

    auto observed = start(core->send(get(core->resolve(QStringLiteral("huge")))));
    ASSERT_TRUE(waitUntil([&] {
        heap.sample();
        return observed->done;
    }));
    EXPECT_THROW(observed->get(), HttpLimitError);
    RecordProperty("heap_growth_bytes", std::to_string(heap.growth()));
    EXPECT_LT(heap.growth(), 4u * 1024 * 1024);
}

TEST_F(HttpClientCoreTest, EndlessBodyIsCutAtItsLimitWithBoundedMemory)
{
    auto core = makeCore();
    auto endless = server.replyStreamed(200);
    const QByteArray chunk(64 * 1024, 'x');
    HeapPeak heap;

    auto observed = start(core->send(withLimits(get(core->resolve(QStringLiteral("endless"))),
                                                ResponseLimits::defaultHeadBytes, 1024 * 1024)));
    // The body never ends, so the reply can only finish by being cut. Sending stops at four times
    // the limit: a slow reader (valgrind) may still be behind the writer when it is cut.
    int sent = 0;
    ASSERT_TRUE(waitUntil([&] {
        heap.sample();
        if (sent < 64 && endless->requested()) {
            endless->sendChunk(chunk);
            ++sent;
        }
        return observed->done;
    }));
    EXPECT_THROW(observed->get(), HttpLimitError);
    // The limit, Qt's read buffer and the test server's own buffers.
    RecordProperty("heap_growth_bytes", std::to_string(heap.growth()));
    EXPECT_LT(heap.growth(), 6u * 1024 * 1024);
}

TEST_F(HttpClientCoreTest, StreamedBodyBrokenOffFailsAfterItsData)
{
    auto core = makeCore();
    auto stream = server.replyStreamed(200);
    stream->sendChunk("abc");

    auto response = take(core->sendStreamed(get(core->resolve(QStringLiteral("x")))));
    EXPECT_EQ(run(response->next()), QByteArray("abc"));
    stream->drop();
    EXPECT_THROW(run(response->next()), HttpNetworkError);
}

TEST_F(HttpClientCoreTest, StreamIdleLimitTimesOut)
{
    auto core = makeCore();
    auto stream = server.replyStreamed(200);

    auto response = take(core->sendStreamed(get(core->resolve(QStringLiteral("x")))));
    response->setIdleLimit(100ms);
    EXPECT_THROW(run(response->next()), HttpTimeoutError);
}

TEST_F(HttpClientCoreTest, StreamAbortEndsAPendingReadWithNone)
{
    auto core = makeCore();
    auto stream = server.replyStreamed(200);

    auto response = take(core->sendStreamed(get(core->resolve(QStringLiteral("x")))));
    auto pending = start(response->next());
    settle();
    response->abort();
    ASSERT_TRUE(waitUntil([&] { return pending->done; }));

    EXPECT_EQ(pending->get(), std::nullopt);
    EXPECT_EQ(run(response->next()), std::nullopt);
}

TEST_F(HttpClientCoreTest, DrainReadsToTheEndAndKeepsTheConnection)
{
    auto core = makeCore();
    server.replyChunked(200, {}, {"a", "b", "c"});
    server.reply(200, {}, "next");

    auto response = take(core->sendStreamed(get(core->resolve(QStringLiteral("x")))));
    run(response->drain());
    EXPECT_EQ(run(response->next()), std::nullopt);
    EXPECT_EQ(run(core->send(get(core->resolve(QStringLiteral("y"))))).body, QByteArray("next"));

    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(HttpClientCoreTest, DrainNeverFails)
{
    auto core = makeCore();
    auto endless = server.replyStreamed(200);
    endless->sendChunk(QByteArray(4096, 'x'));
    auto silent = server.replyStreamed(200);
    auto broken = server.replyStreamed(200);

    auto overLimit = take(core->sendStreamed(get(core->resolve(QStringLiteral("a")))));
    auto idle = take(core->sendStreamed(get(core->resolve(QStringLiteral("b")))));
    auto dropped = take(core->sendStreamed(get(core->resolve(QStringLiteral("c")))));
    broken->drop();

    EXPECT_NO_THROW(run(overLimit->drain(1024, 5s)));
    EXPECT_NO_THROW(run(idle->drain(1024, 50ms)));
    EXPECT_NO_THROW(run(dropped->drain(1024, 5s)));
}

TEST_F(HttpClientCoreTest, CloseEndsOpenRequestsAndRefusesLaterOnes)
{
    auto core = makeCore();
    // One after the other: replies go to requests in arrival order.
    auto heldStream = server.replyStreamed(200);
    auto streamed = take(core->sendStreamed(get(core->resolve(QStringLiteral("b")))));
    auto held = server.replyLater();
    auto whole = start(core->send(get(core->resolve(QStringLiteral("a")))));
    ASSERT_TRUE(server.waitForRequests(2));
    core->close();
    ASSERT_TRUE(waitUntil([&] { return whole->done; }));

    EXPECT_TRUE(core->isClosed());
    expectNetworkError(whole);
    EXPECT_THROW(run(streamed->next()), HttpNetworkError);

    server.reply(200);
    EXPECT_THROW(run(core->send(get(core->resolve(QStringLiteral("c"))))), HttpNetworkError);
    EXPECT_THROW(take(core->sendStreamed(get(core->resolve(QStringLiteral("c"))))), HttpNetworkError);
    settle(100ms);
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(HttpClientCoreTest, StreamOutlivesItsCore)
{
    auto core = makeCore();
    auto stream = server.replyStreamed(200);
    stream->sendChunk("abc");

    auto response = take(core->sendStreamed(get(core->resolve(QStringLiteral("x")))));
    auto pending = start(response->next());
    ASSERT_TRUE(waitUntil([&] { return pending->done; }));
    auto waiting = start(response->next());
    settle();
    core.reset();
    ASSERT_TRUE(waitUntil([&] { return waiting->done; }));

    EXPECT_EQ(pending->get(), QByteArray("abc"));
    EXPECT_THROW(waiting->get(), HttpNetworkError);
    EXPECT_THROW(run(response->next()), HttpNetworkError);
    response->abort();
    response.reset();
}

TEST_F(HttpClientCoreTest, RequestOutlivesItsCore)
{
    auto core = makeCore();
    server.replyLater();

    auto whole = start(core->send(get(core->resolve(QStringLiteral("x")))));
    ASSERT_TRUE(server.waitForRequests(1));
    core.reset();
    ASSERT_TRUE(waitUntil([&] { return whole->done; }));

    expectNetworkError(whole);
}

} // namespace
} // namespace ovrel::test
