#include "core/argument_error.h"
#include "core/async.h"
#include "core/json.h"
#include "features/sync/canonical_json.h"
#include "http_sync_transport_fixture.h"
#include "support/manual_timers.h"

#include <vector>

namespace ovrel::test {
namespace {

using Kind = SyncFailureKind;

const HeaderList kEventStream = {{"content-type", "text/event-stream"}};

QByteArray statusJson(const QString &deviceId = kDeviceId)
{
    return R"({"device_id":")" + deviceId.toUtf8() +
           R"(","server_cursor":"c-1","synchronized_at":"2026-12-15T04:09:33.120+08:00"})";
}

SyncMutation mutation(const QString &id, bool withPatch = true)
{
    SyncMutation::Fields fields;
    fields.mutationId = id;
    fields.resourceType = QStringLiteral("CONVERSATION");
    fields.resourceId = QStringLiteral("conv-") + id;
    fields.operation = withPatch ? QStringLiteral("UPDATE") : QStringLiteral("TOUCH");
    fields.baseVersion = 3;
    if (withPatch) {
        boost::json::object patch;
        patch["pinned"] = true;
        patch["title"] = "夜谈";
        fields.patch = std::move(patch);
    }
    return SyncMutation(std::move(fields));
}

ApplyMutationsRequest batch(const QStringList &ids, const QString &key = QStringLiteral("batch-1"))
{
    ApplyMutationsRequest request{kDeviceId, key, {}};
    for (const QString &id : ids)
        request.mutations.append(mutation(id, id != u"m2"));
    return request;
}

QByteArray applied(const QByteArray &id)
{
    return R"({"mutation_id":")" + id + R"(","resource_id":"conv-)" + id +
           R"(","status":"APPLIED","result_version":4,"current_resource":{"id":"conv-)" + id +
           R"("},"error":null})";
}

QByteArray rejected(const QByteArray &id)
{
    return R"({"mutation_id":")" + id + R"(","resource_id":"conv-)" + id +
           R"(","status":"REJECTED","result_version":null,"current_resource":null,)"
           R"("error":{"status":422,"code":"PATCH_INVALID","title":"修改无效","retryable":false}})";
}

QByteArray results(const QList<QByteArray> &entries)
{
    return R"({"results":[)" + entries.join(',') + R"(],"server_cursor":"c-9"})";
}

QByteArray hintFrame(qint64 id, qint64 hint = -1)
{
    const QByteArray n = QByteArray::number(id);
    return "event: change.available\nid: " + n +
           "\ndata: {\"event\":\"change.available\",\"sequence_hint\":" +
           QByteArray::number(hint < 0 ? id : hint) + ",\"occurred_at\":\"2026-12-15T04:09:33Z\"}\n\n";
}

// Reads a hint stream to its end; the hints and how it ended.
struct Listening
{
    std::vector<qint64> hints;
    bool done = false;
    std::optional<SyncFailure> failure;
};

QCoro::Task<void> listen(SyncHintStream *stream, std::shared_ptr<Listening> out)
{
    try {
        for (;;) {
            auto read = stream->next();
            std::optional<SyncHint> hint = co_await std::move(read);
            if (!hint)
                break;
            out->hints.push_back(hint->sequenceHint);
        }
    } catch (const SyncTransportException &error) {
        out->failure = SyncFailure{error.kind(), error.status(), error.problem()};
    }
    out->done = true;
}

std::shared_ptr<Listening> startListening(SyncHintStream &stream)
{
    auto out = std::make_shared<Listening>();
    fireAndForget(listen(&stream, out));
    return out;
}

TEST(HttpSyncTransportBaseUrl, EnglishRefusalsAndTheTrailingSlash)
{
    struct Case
    {
        const char *url;
        const char *message;
    };
    for (const Case &c :
         {Case{"https://api.example.com/v1?x=1", "Invalid API base URL"},
          Case{"https://api.example.com/v1#top", "Invalid API base URL"},
          Case{"https://user@api.example.com/v1", "Invalid API base URL"},
          Case{"https:///v1", "Invalid API base URL"}, Case{"not a url", "Invalid API base URL"},
          Case{"http://api.example.com/v1", "API base URL must use HTTPS"},
          Case{"ftp://api.example.com/v1", "API base URL must use HTTPS"}}) {
        SCOPED_TRACE(c.url);
        try {
            HttpSyncTransport transport({}, QString::fromLatin1(c.url));
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentError &error) {
            EXPECT_EQ(error.message(), QString::fromLatin1(c.message));
            EXPECT_EQ(error.name(), QStringLiteral("baseUrl"));
            EXPECT_EQ(error.value(), QString::fromLatin1(c.url));
        }
    }
}

TEST_F(HttpSyncTransportTest, RequestsCarryTheDeviceIdAndTheQuery)
{
    replyJson(200, statusJson());
    EXPECT_EQ(run(sync().getStatus()).deviceId, kDeviceId);
    replyJson(200, R"({"items":[],"has_more":false,"next_cursor":"c-2"})");
    run(sync().listChanges(std::nullopt));
    replyJson(200, R"({"items":[],"has_more":false,"next_cursor":"c-2"})");
    run(sync().listChanges(QStringLiteral("a+b/c=")));

    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(request(0).method, QByteArray("GET"));
    EXPECT_EQ(request(0).target, QByteArray("/v1/sync/status"));
    EXPECT_EQ(request(1).target, QByteArray("/v1/sync/changes?limit=500"));
    EXPECT_EQ(request(2).target, QByteArray("/v1/sync/changes?limit=500&cursor=a%2Bb%2Fc%3D"));
    for (const RecordedRequest &sent : server.requests()) {
        EXPECT_EQ(sent.header("authorization"), QByteArray("Bearer tok-1"));
        EXPECT_EQ(sent.header("x-device-id"), kDeviceId.toUtf8());
        EXPECT_TRUE(sent.body.isEmpty());
    }
    EXPECT_EQ(devices->calls, 1); // resolved once for the transport's life
}

TEST_F(HttpSyncTransportTest, ConcurrentFirstUsesShareOneResolutionAndAFailedOneIsRetried)
{
    Gate gate;
    devices->gate = &gate;
    devices->failuresLeft = 1;
    auto first = start(sync().getStatus());
    auto second = start(sync().getStatus());
    settle();
    EXPECT_EQ(devices->calls, 1);
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
    for (const auto *outcome : {first.get(), second.get()})
        EXPECT_THROW(outcome->get(), PreferencesStoreError); // passes unchanged
    EXPECT_TRUE(server.requests().isEmpty());

    // The failure was not kept: the next request resolves anew and goes out.
    replyJson(200, statusJson());
    EXPECT_EQ(run(sync().getStatus()).deviceId, kDeviceId);
    EXPECT_EQ(devices->calls, 2);
}

TEST_F(HttpSyncTransportTest, FailureMapping)
{
    const auto problem = [](const char *code, const char *title, bool retryable) {
        return PublicSyncProblem({409, QString::fromUtf8(code), QString::fromUtf8(title), retryable});
    };
    const QByteArray longTitle(201, 'x');
    struct Case
    {
        const char *what;
        QList<std::pair<int, QByteArray>> replies;
        SyncFailure expected;
        int expiries = 0;
    };
    const std::vector<Case> cases = {
        {"401 after the recovery", {{401, "{}"}, {401, "{}"}}, failure(Kind::authentication, 401), 1},
        {"409 with a problem body",
         {{409, R"({"code":"VERSION_CONFLICT","title":"版本冲突","retryable":true})"}},
         failure(Kind::conflict, 409, problem("VERSION_CONFLICT", "版本冲突", true))},
        {"409 without a body",
         {{409, ""}},
         failure(Kind::conflict, 409, problem("CONFLICT", "同步请求发生冲突", false))},
        {"409 with a body that is no object",
         {{409, "[1]"}},
         failure(Kind::conflict, 409, problem("CONFLICT", "同步请求发生冲突", false))},
        {"409 with a title too long",
         {{409, R"({"code":"STALE","title":")" + longTitle + R"(","retryable":true})"}},
         failure(Kind::conflict, 409, problem("STALE", "同步请求发生冲突", false))},
        {"409 with an empty title and a text for retryable",
         {{409, R"({"code":"STALE","title":"","retryable":"yes"})"}},
         failure(Kind::conflict, 409, problem("STALE", "同步请求发生冲突", false))},
        {"409 whose code is no wire token",
         {{409, R"({"code":"stale","title":"x","retryable":true})"}},
         failure(Kind::conflict, 409, problem("CONFLICT", "同步请求发生冲突", false))},
        {"invalid cursor", {{400, R"({"code":"CURSOR_INVALID"})"}}, failure(Kind::invalidCursor, 400)},
        {"another 400", {{400, R"({"code":"VALIDATION_ERROR"})"}}, failure(Kind::protocol, 400)},
        {"400 whose body is no JSON", {{400, "CURSOR_INVALID"}}, failure(Kind::protocol, 400)},
        {"403", {{403, ""}}, failure(Kind::protocol, 403)},
        {"a redirect is not followed", {{302, ""}}, failure(Kind::protocol, 302)},
        {"204", {{204, ""}}, failure(Kind::protocol, 204)},
        {"500", {{500, ""}}, failure(Kind::connectivity, 500)},
        {"503", {{503, R"({"code":"CURSOR_INVALID"})"}}, failure(Kind::connectivity, 503)},
        {"200 that is no JSON", {{200, "{"}}, failure(Kind::protocol)},
        {"200 that is an array", {{200, "[]"}}, failure(Kind::protocol)},
        {"200 that is not UTF-8",
         {{200, "{\"items\":[],\"has_more\":false,\"next_cursor\":\"\xC3\x28\"}"}},
         failure(Kind::protocol)},
        {"200 with a key missing", {{200, R"({"items":[],"has_more":false})"}}, failure(Kind::protocol)},
        {"200 with an empty cursor",
         {{200, R"({"items":[],"has_more":false,"next_cursor":""})"}},
         failure(Kind::protocol)},
        {"200 with a negative sequence",
         {{200,
           R"({"items":[{"sequence":-1,"operation":"UPDATE","resource_type":"PERSONA","resource_id":"p",)"
           R"("resource_version":1}],"has_more":false,"next_cursor":"c"})"}},
         failure(Kind::protocol)},
        {"200 with a sequence as a double",
         {{200,
           R"({"items":[{"sequence":1.0,"operation":"UPDATE","resource_type":"PERSONA","resource_id":"p",)"
           R"("resource_version":1}],"has_more":false,"next_cursor":"c"})"}},
         failure(Kind::protocol)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int before = expiries;
        for (const auto &[status, body] : c.replies)
            replyJson(status, body);
        EXPECT_EQ(syncFailureOf(sync().listChanges(QStringLiteral("c-1"))), c.expected);
        settle(std::chrono::milliseconds(5));
        EXPECT_EQ(expiries - before, c.expiries);
        token = QStringLiteral("tok-1");
    }
}

TEST_F(HttpSyncTransportTest, SendFailuresAreConnectivityOrAuthentication)
{
    {
        // Nobody listens there: no answer at all.
        HttpSyncTransportOptions options;
        options.deviceDescriptors = devices;
        HttpSyncTransport unreachable(callbacks(), QStringLiteral("https://127.0.0.1:1/v1"), options);
        EXPECT_EQ(syncFailureOf(unreachable.getStatus()), failure(Kind::connectivity));
    }

    replyJson(401, "{}");
    recoveryFails = true;
    EXPECT_EQ(syncFailureOf(sync().getStatus()), failure(Kind::connectivity));
    EXPECT_EQ(expiries, 0);

    token = QStringLiteral("  ");
    const auto sent = server.requests().size();
    EXPECT_EQ(syncFailureOf(sync().getStatus()), failure(Kind::authentication, 401));
    EXPECT_EQ(server.requests().size(), sent);
    EXPECT_EQ(expiries, 1);
}

TEST_F(HttpSyncTransportTest, WholeResponsesHaveATimeLimit)
{
    timeout = std::chrono::milliseconds(300);
    auto held = server.replyLater();
    held->sendHead(200, {{"content-type", "application/json"}});
    held->sendChunk("{\"device_id\":");
    EXPECT_EQ(syncFailureOf(sync().getStatus()), failure(Kind::connectivity));
}

TEST_F(HttpSyncTransportTest, StatusAnswersAreReadStrictly)
{
    for (const QByteArray &body :
         {statusJson(QStringLiteral("0d7f0a44-8a6b-4c3e-9d2f-0123456789ab")),
          QByteArray(R"({"device_id":")") + kDeviceId.toUtf8() +
              R"(","server_cursor":"","synchronized_at":"2026-12-15T04:09:33Z"})",
          QByteArray(R"({"device_id":")") + kDeviceId.toUtf8() +
              R"(","server_cursor":"c","synchronized_at":"soon"})",
          QByteArray(R"({"device_id":")") + kDeviceId.toUtf8() + R"(","server_cursor":"c"})"}) {
        SCOPED_TRACE(body.toStdString());
        replyJson(200, body);
        EXPECT_EQ(syncFailureOf(sync().getStatus()), failure(Kind::protocol));
    }
}

TEST_F(HttpSyncTransportTest, ChangePagesAreRead)
{
    replyJson(
        200,
        R"({"items":[{"sequence":0,"operation":"UPDATE","resource_type":"PERSONA","resource_id":"p-1",)"
        R"("resource_version":0},{"sequence":12,"operation":"DELETE","resource_type":"CONVERSATION",)"
        R"("resource_id":"c-1","resource_version":5,"extra":true}],"has_more":true,"next_cursor":"n+1"})");
    const SyncChangePage page = run(sync().listChanges(std::nullopt));
    ASSERT_EQ(page.changes.size(), 2);
    EXPECT_EQ(page.changes[0].sequence, 0);
    EXPECT_EQ(page.changes[1].sequence, 12);
    EXPECT_TRUE(page.hasMore);
    EXPECT_EQ(page.nextCursor, QStringLiteral("n+1"));
}

TEST_F(HttpSyncTransportTest, ThePushCarriesTheBatchIdAsItsOneKeyAlsoOnTheRepeatAfterA401)
{
    replyJson(401, "{}");
    replyJson(200, results({applied("m1"), rejected("m2")}));
    const SyncMutationBatchResult answer = run(sync().applyMutations(batch({"m1", "m2"})));

    ASSERT_EQ(server.requests().size(), 2);
    const QByteArray body =
        R"({"mutations":[{"mutation_id":"m1","resource_type":"CONVERSATION","resource_id":"conv-m1",)"
        R"("operation":"UPDATE","base_version":3,"patch":{"pinned":true,"title":"夜谈"}},)"
        R"({"mutation_id":"m2","resource_type":"CONVERSATION","resource_id":"conv-m2",)"
        R"("operation":"TOUCH","base_version":3}]})";
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(request(i).method, QByteArray("POST"));
        EXPECT_EQ(request(i).target, QByteArray("/v1/sync/mutations"));
        EXPECT_EQ(request(i).header("idempotency-key"), QByteArray("batch-1"));
        EXPECT_EQ(request(i).header("content-type"), QByteArray("application/json; charset=utf-8"));
        EXPECT_EQ(request(i).header("x-device-id"), kDeviceId.toUtf8());
        EXPECT_EQ(request(i).body, body);
    }
    EXPECT_EQ(request(0).header("authorization"), QByteArray("Bearer tok-1"));
    EXPECT_EQ(request(1).header("authorization"), QByteArray("Bearer tok-2"));

    EXPECT_EQ(answer.serverCursor(), QStringLiteral("c-9"));
    ASSERT_EQ(answer.results().size(), 2);
    const SyncMutationResult &first = answer.results()[0];
    EXPECT_EQ(first.status(), SyncMutationResultStatus::applied);
    EXPECT_EQ(first.resultVersion(), 4);
    ASSERT_TRUE(first.currentResource());
    EXPECT_EQ(json::write(*first.currentResource()), QByteArray(R"({"id":"conv-m1"})"));
    const SyncMutationResult &second = answer.results()[1];
    EXPECT_EQ(second.status(), SyncMutationResultStatus::rejected);
    EXPECT_EQ(second.resultVersion(), std::nullopt);
    EXPECT_EQ(second.error(), PublicSyncProblem({422, "PATCH_INVALID", QStringLiteral("修改无效"), false}));
}

// The service keeps numbers as doubles, as canonical JSON does: a double of 2^53 or more that this
// program sent comes back as an integer literal ("72057594037927940" for 2^56). It reads as that
// double again, so the outbox can store the result, and a count that large is no integer.
TEST_F(HttpSyncTransportTest, LargeNumbersReadAsTheDoublesTheyStandFor)
{
    const double twoTo56 = 72057594037927936.0;
    SyncMutation::Fields fields;
    fields.mutationId = QStringLiteral("m1");
    fields.resourceType = QStringLiteral("PERSONA");
    fields.resourceId = QStringLiteral("conv-m1");
    fields.operation = QStringLiteral("UPDATE");
    fields.baseVersion = 3;
    fields.patch = boost::json::object{{"weight", twoTo56}, {"small", 9007199254740991}};
    ApplyMutationsRequest push{kDeviceId, QStringLiteral("batch-1"), {SyncMutation(std::move(fields))}};
    replyJson(200, results({R"({"mutation_id":"m1","resource_id":"conv-m1","status":"APPLIED",)"
                            R"("result_version":4,"current_resource":{"id":"conv-m1",)"
                            R"("weight":72057594037927940,"small":9007199254740991,)"
                            R"("negative":-18446744073709552000},"error":null})"}));
    const SyncMutationBatchResult answer = run(sync().applyMutations(push));
    EXPECT_TRUE(request(0).body.contains(R"("weight":72057594037927940)"));
    ASSERT_EQ(answer.results().size(), 1);
    const boost::json::object *resource = answer.results()[0].currentResource();
    ASSERT_TRUE(resource);
    EXPECT_EQ(resource->at("weight"), boost::json::value(twoTo56));
    EXPECT_EQ(resource->at("small"), boost::json::value(std::int64_t{9007199254740991}));
    EXPECT_EQ(resource->at("negative"), boost::json::value(-18446744073709551616.0));
    EXPECT_EQ(canonicalJson(*resource),
              QStringLiteral(R"({"id":"conv-m1","negative":-18446744073709552000,"small":9007199254740991,)"
                             R"("weight":72057594037927940})"));

    for (const QByteArray &version : {QByteArray("9007199254740993"), QByteArray("72057594037927940")}) {
        SCOPED_TRACE(version.constData());
        replyJson(200, results({R"({"mutation_id":"m1","resource_id":"conv-m1","status":"APPLIED",)"
                                R"("result_version":)" +
                                version + R"(,"current_resource":null,"error":null})"}));
        EXPECT_EQ(syncFailureOf(sync().applyMutations(push)), failure(Kind::protocol));
    }
}

TEST_F(HttpSyncTransportTest, PushPreChecksSendNothing)
{
    ApplyMutationsRequest otherDevice = batch({"m1"});
    otherDevice.deviceId = QStringLiteral("0d7f0a44-8a6b-4c3e-9d2f-0123456789ab");
    QStringList many;
    for (int i = 0; i < 101; ++i)
        many.append(QStringLiteral("m%1").arg(i + 10));
    struct Case
    {
        const char *what;
        ApplyMutationsRequest request;
    };
    for (const Case &c :
         {Case{"empty", batch({})}, Case{"101 mutations", batch(many)}, Case{"another device", otherDevice},
          Case{"201-character key", batch({"m1"}, QString(201, QLatin1Char('k')))},
          Case{"empty key", batch({"m1"}, QString())},
          Case{"key that would end its header line", batch({"m1"}, QStringLiteral("k\r\nx-a: b"))}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(syncFailureOf(sync().applyMutations(c.request)), failure(Kind::protocol));
    }
    EXPECT_TRUE(server.requests().isEmpty());

    replyJson(200, results({applied("m1")}));
    EXPECT_NO_THROW(run(sync().applyMutations(batch({"m1"}, QString(200, QLatin1Char('k'))))));
}

TEST_F(HttpSyncTransportTest, EveryResultIsCheckedAgainstItsMutation)
{
    const auto change = [](QByteArray entry, const char *from, const char *to) {
        return entry.replace(from, to);
    };
    struct Case
    {
        const char *what;
        QByteArray body;
    };
    const std::vector<Case> cases = {
        {"error left out", results({change(applied("m1"), R"(,"error":null)", ""), applied("m2")})},
        {"result_version left out",
         results({change(applied("m1"), R"("result_version":4,)", ""), applied("m2")})},
        {"current_resource left out",
         results({change(applied("m1"), R"("current_resource":{"id":"conv-m1"},)", ""), applied("m2")})},
        {"conflict without a problem",
         results({change(applied("m1"), "APPLIED", "CONFLICT"), applied("m2")})},
        {"applied with a problem", results({applied("m1"), change(rejected("m2"), "REJECTED", "APPLIED")})},
        {"unknown status", results({change(applied("m1"), "APPLIED", "applied"), applied("m2")})},
        {"result version 0",
         results({change(applied("m1"), R"("result_version":4)", R"("result_version":0)"), applied("m2")})},
        {"resource that is no object",
         results({change(applied("m1"), R"({"id":"conv-m1"})", "[]"), applied("m2")})},
        {"problem status below 400", results({applied("m1"), change(rejected("m2"), "422", "399")})},
        {"problem code no wire token",
         results({applied("m1"), change(rejected("m2"), "PATCH_INVALID", "bad")})},
        {"another order", results({applied("m2"), applied("m1")})},
        {"one too few", results({applied("m1")})},
        {"one too many", results({applied("m1"), applied("m2"), applied("m3")})},
        {"another resource",
         results(
             {change(applied("m1"), R"("resource_id":"conv-m1")", R"("resource_id":"x")"), applied("m2")})},
        {"server cursor missing", R"({"results":[)" + applied("m1") + "," + applied("m2") + "]}"},
        {"server cursor too long", R"({"results":[)" + applied("m1") + "," + applied("m2") +
                                       R"(],"server_cursor":")" + QByteArray(2049, 'c') + R"("})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        replyJson(200, c.body);
        EXPECT_EQ(syncFailureOf(sync().applyMutations(batch({"m1", "m2"}))), failure(Kind::protocol));
    }
}

TEST_F(HttpSyncTransportTest, HintStreamDeliversHintsAsTheyArrive)
{
    for (qint64 last : {0, 41}) {
        SCOPED_TRACE(last);
        auto stream = sync().streamEvents(last);
        const auto before = server.requests().size();
        settle();
        EXPECT_EQ(server.requests().size(), before); // lazy

        auto reply = server.replyStreamed(200, kEventStream);
        auto listening = startListening(*stream);
        const QByteArray body = QByteArray(": 连接\n" + hintFrame(42) + hintFrame(43)).replace("\n", "\r\n");
        const qsizetype cut = body.indexOf("接") + 1;
        reply->sendChunk(body.first(cut));
        reply->sendChunk(body.sliced(cut, 40));
        reply->sendChunk(body.sliced(cut + 40));
        ASSERT_TRUE(waitUntil([&] { return listening->hints.size() == 2; }));
        reply->sendChunk(hintFrame(44).chopped(1)); // the last frame without its empty line
        reply->finish();
        ASSERT_TRUE(waitUntil([&] { return listening->done; }));
        EXPECT_EQ(listening->hints, (std::vector<qint64>{42, 43, 44}));
        EXPECT_EQ(listening->failure, std::nullopt);

        const RecordedRequest &sent = server.requests().last();
        EXPECT_EQ(sent.target, QByteArray("/v1/sync/events"));
        EXPECT_EQ(sent.header("accept"), QByteArray("text/event-stream"));
        EXPECT_EQ(sent.header("x-device-id"), kDeviceId.toUtf8());
        EXPECT_EQ(sent.header("last-event-id"),
                  last > 0 ? std::optional<QByteArray>(QByteArray::number(last)) : std::nullopt);
    }
}

TEST_F(HttpSyncTransportTest, CommentsKeepTheStreamOpenAndSilenceEndsIt)
{
    ManualTimers manual;
    timers = manual.factory();
    idleLimit = std::chrono::milliseconds(600);
    auto reply = server.replyStreamed(200, kEventStream);
    auto stream = sync().streamEvents(0);
    auto listening = startListening(*stream);
    ASSERT_TRUE(server.waitForRequests(1));

    // A comment every 400 ms for more than three times the silence limit: each one, once read,
    // starts the wait for data afresh.
    const auto sendAndWaitForRead = [&](const QByteArray &data) {
        const int before = manual.starts();
        reply->sendChunk(data);
        return waitUntil([&] { return manual.starts() > before; });
    };
    for (int ping = 0; ping < 5; ++ping) {
        ASSERT_TRUE(sendAndWaitForRead(": ping\n")) << ping;
        EXPECT_EQ(manual.advance(std::chrono::milliseconds(400)), 0) << ping;
        settle();
        ASSERT_FALSE(listening->done) << ping;
    }
    ASSERT_TRUE(sendAndWaitForRead(hintFrame(5)));
    ASSERT_TRUE(waitUntil([&] { return listening->hints.size() == 1; }));

    // Then nothing at all: the stream holds until the limit and ends there.
    EXPECT_EQ(manual.advance(std::chrono::milliseconds(599)), 0);
    settle();
    EXPECT_FALSE(listening->done);
    EXPECT_EQ(manual.advance(std::chrono::milliseconds(1)), 1);
    ASSERT_TRUE(waitUntil([&] { return listening->done; }));
    EXPECT_EQ(listening->failure, failure(Kind::connectivity));
    EXPECT_EQ(listening->hints, std::vector<qint64>{5});
}

TEST_F(HttpSyncTransportTest, HintStreamFailures)
{
    struct Case
    {
        const char *what;
        std::function<void()> script;
        SyncFailure expected;
    };
    const std::vector<Case> cases = {
        {"a frame that breaks the rules",
         [&] {
             server.replyChunked(200, kEventStream, {hintFrame(1), hintFrame(7, 8)});
         },
         failure(Kind::protocol)},
        {"the body broken off",
         [&] {
             auto reply = server.replyStreamed(200, kEventStream);
             reply->sendChunk(hintFrame(1));
             reply->drop();
         },
         failure(Kind::connectivity)},
        {"409",
         [&] { replyJson(409, R"({"code":"DEVICE_REVOKED","title":"设备已移除","retryable":false})"); },
         failure(Kind::conflict, 409,
                 PublicSyncProblem({409, "DEVICE_REVOKED", QStringLiteral("设备已移除"), false}))},
        {"503", [&] { replyJson(503, ""); }, failure(Kind::connectivity, 503)},
        {"an error body past the size cap has no code",
         [&] {
             auto reply = server.replyStreamed(400, {{"content-type", "application/json"}});
             reply->sendChunk(R"({"code":"CURSOR_INVALID","pad":")" + QByteArray(70 * 1024, 'x') + R"("})");
             reply->finish();
         },
         failure(Kind::protocol, 400)},
        {"an error body that goes silent",
         [&] {
             auto reply = server.replyStreamed(400, {{"content-type", "application/json"}});
             reply->sendChunk(R"({"code":"CURSOR_INVALID")");
         },
         failure(Kind::protocol, 400)},
        {"401 after the recovery, the refused bodies drained",
         [&] {
             for (int i = 0; i < 2; ++i) {
                 auto reply = server.replyStreamed(401, {{"content-type", "application/json"}});
                 reply->sendChunk("{}");
                 reply->finish();
             }
         },
         failure(Kind::authentication, 401)},
    };
    idleLimit = std::chrono::milliseconds(500);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        token = QStringLiteral("tok-1");
        c.script();
        auto stream = sync().streamEvents(3);
        auto listening = startListening(*stream);
        ASSERT_TRUE(waitUntil([&] { return listening->done; }));
        EXPECT_EQ(listening->failure, c.expected);
    }
    EXPECT_EQ(expiries, 1);
}

TEST_F(HttpSyncTransportTest, CancellingStopsReadingAndReleasesTheConnection)
{
    auto reply = server.replyStreamed(200, kEventStream);
    auto stream = sync().streamEvents(0);
    auto listening = startListening(*stream);
    reply->sendChunk(hintFrame(1));
    ASSERT_TRUE(waitUntil([&] { return listening->hints.size() == 1; }));
    stream->cancel();
    ASSERT_TRUE(waitUntil([&] { return listening->done; }));
    reply->sendChunk(hintFrame(2));
    settle();
    EXPECT_EQ(listening->hints, std::vector<qint64>{1});
    EXPECT_EQ(listening->failure, std::nullopt);
}

} // namespace
} // namespace ovrel::test
