/*
 * Drives the HTTP repository for AI services against a scripted server and checks both sides: the
 * requests it sends and the values or failures it returns. A test queues replies in the order in
 * which it expects the requests, makes the call through run, failureOf or start, and then looks at
 * the recorded requests by index. Most bodies are compared as exact text, so the order of JSON
 * members counts. Token, refresh outcome, sign-out count and time limit are fixture state that
 * tests set or read around their calls, and request indexes run on through a whole test.
 */
#include "ai_service_fixture.h"
#include "core/argument_error.h"

#include <string>
#include <vector>

namespace ovrel::test {
namespace {

using Kind = FailureKind;

const char *const kSessionExpired = "登录已过期，请重新登录。";

// The blanks around name and base URL have to appear again in the body that createConnection
// sends. With an empty modelId the call makes one request; a non-blank one adds a second request
// for the model, so the test must script a second reply.
AiServiceDraft chatDraft(QString modelId = {})
{
    AiServiceDraft draft;
    draft.kind = AiServiceKind::chat;
    draft.name = QStringLiteral(" 主力 ");
    draft.baseUrl = QStringLiteral(" https://llm.example/v1 ");
    draft.apiKey = QStringLiteral("sk-secret");
    draft.modelId = std::move(modelId);
    draft.timeoutSeconds = 45;
    return draft;
}

// Plays the part of a connection read earlier: its version 7 has to appear in If-Match, and its
// model is what an update must carry over.
AiServiceConnection heldConnection()
{
    AiServiceConnection connection;
    connection.id = QStringLiteral("conn-1");
    connection.version = 7;
    connection.models = {
        AiServiceModel{"model-1", "gpt-x", "gpt-x", true, AiServiceModelCapability::verified, 2}};
    return connection;
}

// Version 12 differs from the 2 in the fixture's model JSON, so a test can tell held data from the
// reply.
AiServiceModel heldModel()
{
    return AiServiceModel{"model-1", "gpt-x", "GPT X", true, AiServiceModelCapability::verified, 12};
}

std::string bodyOf(const RecordedRequest &request)
{
    return request.body.toStdString();
}

// Adds nothing to the base fixture. TEST_F takes the suite name from the class, so the tests below
// are grouped under this name.
class AiServiceRepositoryTest : public AiServiceHttpTest
{
};

TEST_F(AiServiceRepositoryTest, ListingAsksForModelsOneConnectionAtATime)
{
    replyJson(200, itemsJson({connectionJson("conn-1"), connectionJson("conn/2", "IMAGE_GENERATION")}));
    // The reply for the first connection's models is held open while the third reply is already
    // queued. A client that asked for both model lists at once would therefore show up with a
    // third request.
    auto firstModels = server.replyLater();
    replyJson(200, itemsJson({modelJson("model-2", "flux")}));

    auto listing = start(repo().listConnections());
    ASSERT_TRUE(server.waitForRequests(2));
    // Gives a request sent too early 50 ms to arrive. Without the pause the count could be read
    // before such a request shows up.
    settle(std::chrono::milliseconds(50));
    EXPECT_EQ(requestCount(), 2); // the second connection's models wait for the first's
    firstModels->sendHead(200, {{"content-type", "application/json"}});
    firstModels->sendChunk(itemsJson({modelJson("model-1"), modelJson("model-3", "gpt-y")}));
    firstModels->finish();
    ASSERT_TRUE(waitUntil([&] { return listing->done; }));

    const QList<AiServiceConnection> connections = listing->get();
    ASSERT_EQ(connections.size(), 2);
    EXPECT_EQ(connections[0].id, QStringLiteral("conn-1"));
    // Both models of the held reply appear in the order in which the server listed them.
    EXPECT_EQ(connections[0].modelSummary(), QStringLiteral("gpt-x、gpt-y"));
    EXPECT_FALSE(connections[0].imageSettings);
    EXPECT_EQ(connections[1].id, QStringLiteral("conn/2"));
    EXPECT_EQ(connections[1].models.size(), 1);
    EXPECT_TRUE(connections[1].imageSettings);
    ASSERT_EQ(requestCount(), 3);
    // The id conn/2 has to stay one path segment, so its slash is sent as %2F; unescaped, it would
    // split the id in two and name another resource.
    const QList<QByteArray> targets = {"/v1/ai-connections", "/v1/ai-connections/conn-1/models",
                                       "/v1/ai-connections/conn%2F2/models"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(request(i).method, QByteArray("GET"));
        EXPECT_EQ(request(i).target, targets[i]);
        EXPECT_EQ(request(i).header("authorization"), QByteArray("Bearer tok-1"));
        EXPECT_FALSE(request(i).hasHeader("content-type"));
        EXPECT_FALSE(request(i).hasHeader("idempotency-key"));
    }
}

TEST_F(AiServiceRepositoryTest, ListingFailsWhole)
{
    struct Case
    {
        const char *name;
        std::function<void()> script;
        int requests;
        AiFailure failure;
    };
    // The request count tells how far the listing got: 3 is the list and both models calls, 2
    // means it stopped after the first models call, 1 after the list itself.
    const std::vector<Case> cases = {
        {"second models request refused",
         [&] {
             replyJson(200, itemsJson({connectionJson("a"), connectionJson("b")}));
             replyJson(200, itemsJson({}));
             replyJson(503, "{}");
         },
         3, rejected("服务暂时不可用，请稍后重试。")},
        {"element without id: no models request",
         [&] { replyJson(200, R"({"items":[{"service_kind":"CHAT"}]})"); }, 1, protocolFailure()},
        {"element that is not an object", [&] { replyJson(200, R"({"items":["a"]})"); }, 1,
         protocolFailure()},
        {"connection read after its models",
         [&] {
             // An id is enough for the models call, so this element costs two requests before its
             // unknown kind is read and refused.
             replyJson(200, itemsJson({R"({"id":"a","service_kind":"LLM"})"}));
             replyJson(200, itemsJson({}));
         },
         2, protocolFailure("服务返回了未知的 AI 服务类型。")},
        {"a model of the first connection broken",
         [&] {
             replyJson(200, itemsJson({connectionJson("a"), connectionJson("b")}));
             replyJson(200, itemsJson({R"({"id":"m"})"}));
         },
         2, protocolFailure()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // requestCount() keeps growing over the cases, so only the difference belongs to this one.
        // The exact number also shows that no scripted reply is left over for the next case to
        // take.
        const int before = requestCount();
        c.script();
        EXPECT_EQ(failureOf(repo().listConnections()), c.failure);
        EXPECT_EQ(requestCount() - before, c.requests);
    }

    // An empty list needs no models call and is a result, not a failure.
    replyJson(200, R"({"items":[]})");
    EXPECT_TRUE(run(repo().listConnections()).isEmpty());
}

TEST_F(AiServiceRepositoryTest, CreateThenManualModelWithTheTrimmedId)
{
    // Two replies, because the non-blank model id makes createConnection send a second POST. Its
    // path uses conn-9, the id from the first answer, so the two requests cannot change places.
    replyJson(201, connectionJson("conn-9"));
    replyJson(201, modelJson("model-9", "m1"));

    const AiServiceConnection created = run(repo().createConnection(chatDraft(QStringLiteral(" m1 "))));

    EXPECT_EQ(created.id, QStringLiteral("conn-9"));
    ASSERT_EQ(created.models.size(), 1);
    EXPECT_EQ(created.models[0].id, QStringLiteral("model-9"));
    ASSERT_EQ(requestCount(), 2);
    EXPECT_EQ(request(0).method, QByteArray("POST"));
    EXPECT_EQ(request(0).target, QByteArray("/v1/ai-connections"));
    // 45 seconds go out as timeout_ms 45000, and a draft without image settings is sent with
    // priority 100 and enabled true. Name and base URL keep their blanks, while the model id is
    // trimmed from " m1 " to "m1" and serves as the display name too.
    EXPECT_EQ(
        bodyOf(request(0)),
        R"({"service_kind":"CHAT","name":" 主力 ","provider_type":"OPENAI_COMPATIBLE",)"
        R"("base_url":" https://llm.example/v1 ","api_key":"sk-secret","timeout_ms":45000,"priority":100,)"
        R"("default_params":{},"enabled":true})");
    EXPECT_TRUE(isKey(request(0).header("idempotency-key"), QStringLiteral("ai-connection")));
    EXPECT_EQ(request(1).method, QByteArray("POST"));
    EXPECT_EQ(request(1).target, QByteArray("/v1/ai-connections/conn-9/models"));
    EXPECT_EQ(bodyOf(request(1)), R"({"provider_model_key":"m1","display_name":"m1"})");
    EXPECT_TRUE(isKey(request(1).header("idempotency-key"), QStringLiteral("provider-model")));
    for (int i : {0, 1})
        EXPECT_EQ(request(i).header("content-type"), QByteArray("application/json; charset=utf-8"));
}

TEST_F(AiServiceRepositoryTest, ImageConnectionBodyAndBlankModelId)
{
    // A model id made of blanks is empty once trimmed and counts as none, so a single reply is
    // enough and the result has no models.
    AiServiceDraft draft = chatDraft(QStringLiteral("   "));
    draft.kind = AiServiceKind::imageGeneration;
    draft.imageSettings =
        ImageGenerationSettings{ImageSizePreset::portrait1024, ImageOutputFormat::jpeg, true, 640, false};
    replyJson(201, connectionJson("conn-9", "IMAGE_GENERATION"));

    const AiServiceConnection created = run(repo().createConnection(draft));

    EXPECT_TRUE(created.models.isEmpty());
    ASSERT_EQ(requestCount(), 1);
    // portrait1024 turns into width 1024, height 1536 and aspect ratio 2:3. Priority 640 and
    // enabled false come from the image settings but go to the top level of the body, where the
    // chat draft sends 100 and true.
    EXPECT_EQ(
        bodyOf(request(0)),
        R"({"service_kind":"IMAGE_GENERATION","name":" 主力 ","provider_type":"OPENAI_COMPATIBLE",)"
        R"("base_url":" https://llm.example/v1 ","api_key":"sk-secret","timeout_ms":45000,"priority":640,)"
        R"("default_params":{},"image_generation_defaults":{"output_format":"JPEG","width":1024,)"
        R"("height":1536,"aspect_ratio":"2:3","quality":"STANDARD","transparent_background":true,)"
        R"("fixed_parameters":{}},"enabled":false})");
}

TEST_F(AiServiceRepositoryTest, RefusedModelLeavesTheCreatedConnection)
{
    // The call fails as a whole although the server has already accepted the connection. No third
    // request follows to remove it, so after this failure conn-9 may still turn up in a later
    // listing.
    replyJson(201, connectionJson("conn-9"));
    replyJson(409, R"({"code":"CONFLICT"})");
    EXPECT_EQ(failureOf(repo().createConnection(chatDraft(QStringLiteral("m1")))),
              rejected("该连接或模型已存在，请刷新列表。"));
    ASSERT_EQ(requestCount(), 2);
    EXPECT_EQ(request(1).target, QByteArray("/v1/ai-connections/conn-9/models"));

    // The answer's id is required before the model is asked for.
    replyJson(201, R"({"service_kind":"CHAT"})");
    EXPECT_EQ(failureOf(repo().createConnection(chatDraft(QStringLiteral("m1")))), protocolFailure());
    // Two requests from above plus this one: without an id there is no path for the model, so its
    // POST is not sent.
    EXPECT_EQ(requestCount(), 3);
}

TEST_F(AiServiceRepositoryTest, OnlyAnEmptyKeyIsRefusedBeforeSending)
{
    AiServiceDraft empty = chatDraft();
    empty.apiKey.clear();
    EXPECT_EQ(failureOf(repo().createConnection(empty)), rejected("API Key 不能为空。"));
    EXPECT_EQ(failureOf(repo().previewModels({QStringLiteral("https://llm.example"), QString(), 30})),
              rejected("API Key 不能为空。"));
    // The model name is trimmed before the check, so a space and a tab count as empty, unlike the
    // blank API key further down.
    EXPECT_EQ(failureOf(repo().createManualModel({QStringLiteral("conn-1"), QStringLiteral(" \t ")})),
              rejected("模型名称不能为空。"));
    // Leaves time for a request that was sent after all; a count read at once could be zero either
    // way.
    settle();
    EXPECT_EQ(requestCount(), 0);

    AiServiceDraft blanks = chatDraft();
    // Three blanks are not an empty key and go out unchanged. chatDraft() has no model id, so one
    // reply is enough.
    blanks.apiKey = QStringLiteral("   ");
    replyJson(201, connectionJson());
    run(repo().createConnection(blanks));
    ASSERT_EQ(requestCount(), 1);
    EXPECT_NE(request(0).body.indexOf(R"("api_key":"   ")"), -1);
}

TEST_F(AiServiceRepositoryTest, PreviewBody)
{
    replyJson(200,
              R"({"models":[{"provider_model_key":"gpt-x","display_name":"GPT X"}],"result":"SUCCEEDED"})");
    // Preview trims the base URL, which createConnection sends with its blanks, but passes the API
    // key on as given. 30 seconds go out as 30000 ms, and the answer is accepted although it has
    // no error member.
    const AiServiceModelPreview preview = run(
        repo().previewModels({QStringLiteral("  https://llm.example/v1 "), QStringLiteral(" sk-1 "), 30}));
    EXPECT_TRUE(preview.succeeded());
    EXPECT_EQ(preview.models.size(), 1);
    EXPECT_EQ(request(0).method, QByteArray("POST"));
    EXPECT_EQ(request(0).target, QByteArray("/v1/ai-connections/model-preview"));
    EXPECT_EQ(request(0).header("content-type"), QByteArray("application/json; charset=utf-8"));
    // This POST carries no idempotency key, unlike those that create a connection, a model or a
    // run.
    EXPECT_FALSE(request(0).hasHeader("idempotency-key"));
    EXPECT_EQ(bodyOf(request(0)),
              R"({"provider_type":"OPENAI_COMPATIBLE","base_url":"https://llm.example/v1",)"
              R"("api_key":" sk-1 ","timeout_ms":30000})");
}

TEST_F(AiServiceRepositoryTest, UpdatesAndDeletesCarryTheVersion)
{
    replyJson(200, connectionJson("conn-1"));
    // Here the name is trimmed before it is sent, in contrast to createConnection, and 90 seconds
    // become 90000 ms.
    const AiServiceConnection updated =
        run(repo().updateConnection(heldConnection(), QStringLiteral("  新名字 "), 90, false));
    EXPECT_EQ(updated.models, heldConnection().models); // the answer has no models of its own
    replyJson(204, {});
    run(repo().deleteConnection(heldConnection()));
    replyJson(200, modelJson("model-1", "gpt-x"));
    // Version 2 comes from the reply, not from the held model with its 12. A further update made
    // with the returned model would send that newer number.
    EXPECT_EQ(run(repo().updateProviderModel(heldModel(), QStringLiteral(" 主模型 "), false)).version, 2);
    replyJson(204, {});
    run(repo().deleteProviderModel(heldModel()));

    struct Expected
    {
        const char *method;
        const char *target;
        const char *ifMatch;
        const char *body;
    };
    // If-Match holds the version as a quoted tag, so 7 is sent with its quotation marks. The
    // bodies are complete: updateConnection sends neither base URL nor API key.
    const Expected expected[] = {
        {"PATCH", "/v1/ai-connections/conn-1", "\"7\"",
         R"({"name":"新名字","timeout_ms":90000,"enabled":false})"},
        {"DELETE", "/v1/ai-connections/conn-1", "\"7\"", ""},
        {"PATCH", "/v1/provider-models/model-1", "\"12\"", R"({"display_name":"主模型","enabled":false})"},
        {"DELETE", "/v1/provider-models/model-1", "\"12\"", ""},
    };
    ASSERT_EQ(requestCount(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto &e = expected[i];
        EXPECT_EQ(request(i).method, QByteArray(e.method));
        EXPECT_EQ(request(i).target, QByteArray(e.target));
        EXPECT_EQ(request(i).header("if-match"), QByteArray(e.ifMatch));
        EXPECT_EQ(bodyOf(request(i)), std::string(e.body));
        // An empty expected body doubles as the sign that no content-type may be sent.
        EXPECT_EQ(request(i).hasHeader("content-type"), *e.body != '\0');
        EXPECT_FALSE(request(i).hasHeader("idempotency-key"));
    }
}

TEST_F(AiServiceRepositoryTest, RunsAreCreatedWithoutBodyOrContentType)
{
    // The count of 0 is a value and has to stay apart from nullopt, which is what the verification
    // run below gives.
    const QByteArray discovery =
        R"({"id":"run-1","connection_id":"conn-1","status":"QUEUED","result":null,"discovered_model_count":0})";
    const QByteArray verification = R"({"id":"run-2","connection_id":"conn-1","status":"RUNNING"})";
    replyJson(202, discovery);
    EXPECT_EQ(run(repo().createModelDiscoveryRun(QStringLiteral("conn-1"))).discoveredModelCount, 0);
    replyJson(200, discovery);
    EXPECT_EQ(run(repo().getModelDiscoveryRun(QStringLiteral("run-1"))).id, QStringLiteral("run-1"));
    replyJson(202, verification);
    EXPECT_EQ(run(repo().createVerificationRun(QStringLiteral("conn-1"))).status,
              AiServiceRunStatus::running);
    replyJson(200, verification);
    EXPECT_EQ(run(repo().getVerificationRun(QStringLiteral("run-2"))).discoveredModelCount, std::nullopt);

    // A verification is started under verification-runs of its connection but read from
    // connection-verification-runs at the top level, so one path cannot be derived from the other.
    // A null word marks the GETs, which must not send an idempotency key.
    const struct
    {
        const char *method;
        const char *target;
        const char *word;
    } expected[] = {
        {"POST", "/v1/ai-connections/conn-1/model-discovery-runs", "model-discovery"},
        {"GET", "/v1/model-discovery-runs/run-1", nullptr},
        {"POST", "/v1/ai-connections/conn-1/verification-runs", "connection-verification"},
        {"GET", "/v1/connection-verification-runs/run-2", nullptr},
    };
    ASSERT_EQ(requestCount(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto &e = expected[i];
        EXPECT_EQ(request(i).method, QByteArray(e.method));
        EXPECT_EQ(request(i).target, QByteArray(e.target));
        EXPECT_TRUE(request(i).body.isEmpty());
        EXPECT_FALSE(request(i).hasHeader("content-type"));
        EXPECT_FALSE(request(i).hasHeader("if-match"));
        if (e.word)
            EXPECT_TRUE(isKey(request(i).header("idempotency-key"), QString::fromLatin1(e.word)));
        else
            EXPECT_FALSE(request(i).hasHeader("idempotency-key"));
    }
}

TEST_F(AiServiceRepositoryTest, StatusTable)
{
    const QByteArray validation = R"({"code":"VALIDATION_ERROR","message":"bad"})";
    const char *const generic = "请求未能完成，请检查后重试。";
    const char *const down = "服务暂时不可用，请稍后重试。";
    const char *const refused = "服务拒绝了该配置，请检查 Base URL 和模型设置。";
    struct Case
    {
        const char *name;
        bool update; // updateConnection; else createConnection
        int status;
        QByteArray body;
        const char *message;
    };
    // With the validation code, 403 and 500 give the refusal text, while 400 and 409 keep their
    // own. A code that is an array counts as some other code, and a body that is not JSON does not
    // hide the 503. Success is one exact status for each operation: create takes 201 and not 200,
    // update takes 200 and not 201.
    const std::vector<Case> cases = {
        {"400 with the validation code: the status row first", false, 400, validation,
         "连接参数不完整，请检查后重试。"},
        {"403 with the validation code", false, 403, validation, refused},
        {"403 with another code", false, 403, R"({"code":"FORBIDDEN"})", generic},
        {"403 whose code is not a string", false, 403, R"({"code":["VALIDATION_ERROR"]})", generic},
        {"422", false, 422, "{}", refused},
        {"503 with a body that is not JSON", false, 503, "<html>busy</html>", down},
        {"500 with the validation code", false, 500, validation, refused},
        {"409 on create", false, 409, "{}", "该连接或模型已存在，请刷新列表。"},
        {"409 on update", true, 409, validation, "配置已在其他位置更新，请刷新后重试。"},
        {"200 on create", false, 200, connectionJson(), generic},
        {"201 on update", true, 201, connectionJson(), generic},
        {"404", true, 404, "{}", "连接已不存在，请刷新列表。"},
        {"429", false, 429, "", "操作过于频繁，请稍后重试。"},
        {"3xx is a status like any other", false, 302, "", generic},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        replyJson(c.status, c.body);
        // The conditional evaluates only the chosen branch, so one call is made and takes the one
        // scripted reply.
        const auto failure = c.update ? failureOf(repo().updateConnection(heldConnection(), "n", 30, true))
                                      : failureOf(repo().createConnection(chatDraft()));
        EXPECT_EQ(failure, rejected(c.message));
    }
    // One request per case, so none of these statuses leads to a repeat.
    EXPECT_EQ(requestCount(), static_cast<int>(cases.size()));

    // 409 is worded by operation: for a delete, as for an update, the held data is out of date,
    // while for a creation the entry exists already.
    replyJson(409, "{}");
    EXPECT_EQ(failureOf(repo().deleteProviderModel(heldModel())),
              rejected("配置已在其他位置更新，请刷新后重试。"));
    replyJson(409, "{}");
    EXPECT_EQ(failureOf(repo().createManualModel({"conn-1", "m"})),
              rejected("该连接或模型已存在，请刷新列表。"));
}

TEST_F(AiServiceRepositoryTest, RedirectIsNotFollowedAndTheKeyStaysOut)
{
    // A 307 keeps method and body, so following it would post the API key to the new target. That
    // target lies on the same server, which makes a followed redirect visible as a second request.
    server.reply(307, {{"location", server.url("/elsewhere").toString().toUtf8()}}, {});
    try {
        run(repo().createConnection(chatDraft()));
        ADD_FAILURE() << "a redirect was accepted";
    } catch (const AiServiceRepositoryException &error) {
        EXPECT_EQ(error.failureKind(), Kind::rejected);
        EXPECT_EQ(error.message(), QStringLiteral("请求未能完成，请检查后重试。"));
        // The draft's key must not appear in either text, since error texts tend to end up on
        // screen or in logs.
        EXPECT_FALSE(error.message().contains(QStringLiteral("sk-secret")));
        EXPECT_EQ(std::string(error.what()).find("sk-secret"), std::string::npos);
    }
    settle(std::chrono::milliseconds(50));
    EXPECT_EQ(requestCount(), 1);
}

TEST_F(AiServiceRepositoryTest, RepeatAfterRefreshHasItsOwnKey)
{
    // The 401 makes the client renew its token and send again, so this one call uses up both
    // replies.
    server.reply(401, {}, "expired");
    replyJson(201, connectionJson());
    run(repo().createConnection(chatDraft()));
    ASSERT_EQ(requestCount(), 2);
    EXPECT_EQ(request(0).header("authorization"), QByteArray("Bearer tok-1"));
    EXPECT_EQ(request(1).header("authorization"), QByteArray("Bearer tok-2"));
    EXPECT_TRUE(isKey(request(0).header("idempotency-key"), QStringLiteral("ai-connection")));
    EXPECT_TRUE(isKey(request(1).header("idempotency-key"), QStringLiteral("ai-connection")));
    // The body is repeated unchanged but the key is not: it is made for each attempt, not once per
    // call.
    EXPECT_NE(request(0).header("idempotency-key"), request(1).header("idempotency-key"));
    EXPECT_EQ(request(0).body, request(1).body);

    // Indexes run on from the first half, so the two attempts of this call are requests 2 and 3.
    server.reply(401);
    replyJson(202, R"({"id":"r","connection_id":"c","status":"QUEUED"})");
    run(repo().createVerificationRun(QStringLiteral("conn-1")));
    ASSERT_EQ(requestCount(), 4);
    EXPECT_NE(request(2).header("idempotency-key"), request(3).header("idempotency-key"));
}

TEST_F(AiServiceRepositoryTest, TransportAndSessionFailures)
{
    // No token: nothing is sent, the local sign-out runs.
    token = QStringLiteral("  ");
    // A token made of blanks counts as no token. The call fails before sending, and the sign-out
    // is counted once.
    EXPECT_EQ(failureOf(repo().listConnections()), aiFailure(Kind::authentication, kSessionExpired));
    EXPECT_EQ(expiries, 1);
    EXPECT_EQ(requestCount(), 0);

    token = QStringLiteral("tok-1");
    // A renewal that cannot be carried out is treated as a network problem and not as the end of
    // the session, so expiries stays at 1.
    recoveryFails = true;
    server.reply(401);
    EXPECT_EQ(failureOf(repo().listConnections()),
              aiFailure(Kind::connectivity, "登录状态暂时无法续期，请检查网络后重试。"));
    EXPECT_EQ(expiries, 1);

    recoveryFails = false;
    server.reply(401);
    // The second 401 answers the repeat made after the renewal. Only then does the session count
    // as over, and expiries goes from 1 to 2.
    server.reply(401);
    EXPECT_EQ(failureOf(repo().listConnections()), aiFailure(Kind::authentication, kSessionExpired));
    EXPECT_EQ(expiries, 2);

    auto dropped = server.replyLater();
    auto listing = start(repo().listConnections());
    // Writing starts only once the request has arrived, so that the break falls inside its answer.
    ASSERT_TRUE(waitUntil([&] { return dropped->requested(); }));
    // Broken off mid-body: a connection closed before any answer would be resent by Qt itself.
    dropped->sendHead(200, {{"content-type", "application/json"}});
    // The array is left open, so what has arrived cannot pass for a complete body.
    dropped->sendChunk(R"({"items":[)");
    dropped->drop();
    ASSERT_TRUE(waitUntil([&] { return listing->done; }));
    EXPECT_EQ(failureOf([&] { listing->get(); }),
              aiFailure(Kind::connectivity, "无法连接 OvrelChat 服务，请检查网络后重试。"));
}

TEST_F(AiServiceRepositoryTest, TimeOut)
{
    // The short limit lets the test end after about 300 ms. Running out of time has the same kind
    // as a broken connection, connectivity, but a text of its own.
    timeout = std::chrono::milliseconds(300);
    server.replyLater(); // never answered
    EXPECT_EQ(failureOf(repo().getVerificationRun(QStringLiteral("run-1"))),
              aiFailure(Kind::connectivity, "连接超时，请检查网络后重试。"));
}

TEST_F(AiServiceRepositoryTest, CloseEndsOpenCallsAndLaterOnes)
{
    server.replyLater();
    auto listing = start(repo().listConnections());
    // close() has to meet a request that is already open. Without this wait it could run before
    // anything was sent, and the test would cover only calls made after closing.
    ASSERT_TRUE(server.waitForRequests(1));
    repo().close();
    ASSERT_TRUE(waitUntil([&] { return listing->done; }));
    const AiFailure closed = aiFailure(Kind::connectivity, "无法连接 OvrelChat 服务，请检查网络后重试。");
    EXPECT_EQ(failureOf([&] { listing->get(); }), closed);
    // A call made after close() fails in the same way as the one that was cut off, and the count
    // of 1 shows that it sent nothing.
    EXPECT_EQ(failureOf(repo().createVerificationRun(QStringLiteral("conn-1"))), closed);
    EXPECT_EQ(requestCount(), 1);
}

TEST_F(AiServiceRepositoryTest, IdsThatWouldNameAnotherPathAreNotSent)
{
    // An empty id would leave the path of the collection, and the other two are dot segments,
    // which URL resolution removes: /v1/model-discovery-runs/.. would become /v1. Percent-encoding
    // is no way out, because a dot is an unreserved character and its encoded form means the same.
    for (const char *id : {"", ".", ".."}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(failureOf(repo().getModelDiscoveryRun(QString::fromLatin1(id))),
                  rejected("连接已不存在，请刷新列表。"));
        AiServiceConnection connection = heldConnection();
        connection.id = QString::fromLatin1(id);
        EXPECT_EQ(failureOf(repo().deleteConnection(connection)), rejected("连接已不存在，请刷新列表。"));
    }
    // An id like this from the server is a fault of the answer, so it gives protocolFailure() and
    // not the text for a connection that is gone. The single request counted is the list itself;
    // the six calls in the loop sent nothing.
    replyJson(200, itemsJson({R"({"id":".."})"}));
    EXPECT_EQ(failureOf(repo().listConnections()), protocolFailure());
    EXPECT_EQ(requestCount(), 1);
}

TEST_F(AiServiceRepositoryTest, ConstructionChecksTheBaseUrl)
{
    try {
        // The scheme is checked in the constructor, so a wrong base URL comes out before a call
        // can be made. The failure is an ArgumentError that names the parameter, not the
        // repository exception that calls throw.
        HttpAiServiceRepository client(callbacks(), QStringLiteral("http://api.example/v1"));
        ADD_FAILURE() << "an http base URL was accepted";
    } catch (const ArgumentError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("API 地址必须使用 HTTPS"));
        EXPECT_EQ(error.name(), QStringLiteral("baseUrl"));
    }
}

} // namespace
} // namespace ovrel::test
