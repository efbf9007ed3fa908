#include "chat_http_fixture.h"
#include "chat_models_fixture.h"
#include "core/argument_error.h"
#include "core/json.h"
#include "features/chat_client/emoji_readers.h"
#include "features/chat_client/image_generation_event_framing.h"

namespace ovrel::test {
namespace {

using Kind = FailureKind;

const QByteArray preferencesJson =
    R"({"auto_send_reviewed_assets":true,"automatic_generation_enabled":false,)"
    R"("generation_authorization_mode":"ALLOW_SESSION","minimum_match_confidence":1,)"
    R"("generation_budget":{"currency":"CNY","unknown_cost_automatic_policy":"DENY_AUTOMATIC_GENERATION",)"
    R"("daily":{"max_jobs":3,"max_cost_minor":500},"monthly":{"max_jobs":30}},)"
    R"("max_auto_sends_per_turn":1,"safety_suppression_locked":false,"version":6,"updated_at":"2026-12-15T04:00:00Z"})";

const QByteArray assetJson =
    R"({"id":"as-1","privacy":"ACCOUNT_PRIVATE","attachment_id":"att-7","lifecycle_state":"CHAT_ONLY",)"
    R"("review_state":"PRIVATE_DRAFT","metadata":{"alt_text":"开心"},"enabled":true,"suppressed":false,"version":2})";

const QByteArray jobJson =
    R"({"id":"job-1","conversation_id":"conv-1","source_turn_id":"turn-9","status":"QUEUED",)"
    R"("output_asset_ids":[],"unknown_auto_retry_allowed":false,"error":null})";

QByteArray sendJson(const QByteArray &id, const QByteArray &conversation = "conv-1")
{
    return R"({"id":")" + id + R"(","conversation_id":")" + conversation +
           R"(","emoji_asset_id":"as-1","assistant_turn_id":null,"reply_to_turn_id":"turn-1",)"
           R"("delivery_mode":"MANUAL","sent_at":"2026-12-15T04:00:00Z"})";
}

QByteArray page(const QList<QByteArray> &ids, const char *hasMore, const char *nextCursor)
{
    QByteArray items;
    for (const QByteArray &id : ids)
        items += (items.isEmpty() ? "" : ",") + sendJson(id);
    return "{\"items\":[" + items + "],\"has_more\":" + hasMore + ",\"next_cursor\":" + nextCursor + "}";
}

TEST(EmojiReaders, Preferences)
{
    const EmojiPreferences read = parseEmojiPreferences(jsonObject(preferencesJson.constData()));
    EXPECT_EQ(read.minimumMatchConfidence, 1.0);
    EXPECT_EQ(read.generationAuthorizationMode, EmojiGenerationAuthorizationMode::allowSession);
    EXPECT_EQ(read.generationBudget.daily, (EmojiBudgetWindow{3, 500}));
    EXPECT_EQ(read.generationBudget.monthly, (EmojiBudgetWindow{30, std::nullopt}));
    EXPECT_EQ(read.version, 6);

    const auto budget = [](const char *key, const char *value) {
        auto object = jsonObject(preferencesJson.constData());
        object["generation_budget"] = with(object["generation_budget"].as_object(), key, value);
        return object;
    };
    const std::string confidence = "智能表情设置响应格式异常。";
    const std::string policy = "智能表情预算策略无效。";
    const struct
    {
        const char *name;
        boost::json::object object;
        std::string message;
    } cases[] = {
        {"confidence 1.01", with(jsonObject(preferencesJson.constData()), "minimum_match_confidence", "1.01"),
         confidence},
        {"confidence -0.01",
         with(jsonObject(preferencesJson.constData()), "minimum_match_confidence", "-0.01"), confidence},
        {"confidence as text",
         with(jsonObject(preferencesJson.constData()), "minimum_match_confidence", "\"0.5\""), confidence},
        {"confidence missing",
         with(jsonObject(preferencesJson.constData()), "minimum_match_confidence", nullptr), confidence},
        {"currency", budget("currency", "\"USD\""), policy},
        {"policy", budget("unknown_cost_automatic_policy", "\"ALLOW\""), policy},
        {"daily missing", budget("daily", nullptr), generic},
        {"mode",
         with(jsonObject(preferencesJson.constData()), "generation_authorization_mode", "\"ask_every_time\""),
         "服务返回了未知的图片生成授权模式。"},
        {"version 6.0", with(jsonObject(preferencesJson.constData()), "version", "6.0"), generic},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto failure = failureOf([&] { parseEmojiPreferences(c.object); });
        ASSERT_TRUE(failure.thrown);
        EXPECT_EQ(failure.message, c.message);
    }
    EXPECT_EQ(
        parseEmojiPreferences(with(jsonObject(preferencesJson.constData()), "minimum_match_confidence", "0"))
            .minimumMatchConfidence,
        0.0);
}

TEST(EmojiReaders, AssetsAndTheirUse)
{
    const EmojiAsset asset = parseEmojiAsset(jsonObject(assetJson.constData()));
    EXPECT_EQ(asset.altText, QStringLiteral("开心"));
    EXPECT_FALSE(asset.canDisplaySentAsset());
    EXPECT_TRUE(asset.canDownload());
    EmojiAsset accepted = asset;
    accepted.reviewState = EmojiAssetReviewState::accepted;
    EXPECT_TRUE(accepted.canDisplaySentAsset());
    accepted.suppressed = true;
    EXPECT_FALSE(accepted.canDownload());
    EXPECT_EQ(qualifiedName(EmojiAssetReviewState::sentOnce),
              QStringLiteral("EmojiAssetReviewState.sentOnce"));

    const struct
    {
        const char *key;
        const char *value;
        std::string message;
    } cases[] = {
        {"privacy", "\"PUBLIC\"", "表情素材隐私范围无效。"},
        {"lifecycle_state", "\"GONE\"", "服务返回了未知的表情素材状态。"},
        {"review_state", "\"accepted\"", "服务返回了未知的表情审核状态。"},
        {"metadata", "[]", generic},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(failureOf([&] {
                      parseEmojiAsset(with(jsonObject(assetJson.constData()), c.key, c.value));
                  }).message,
                  c.message);
    }

    EmojiImageOutputSpec spec{EmojiImageOutputFormat::webp, 1536, 1024, true};
    EXPECT_EQ(spec.aspectRatio(), QStringLiteral("3:2"));
    spec.width = 1024;
    EXPECT_EQ(spec.aspectRatio(), QStringLiteral("1:1"));
    spec.height = 1536;
    EXPECT_EQ(spec.aspectRatio(), QStringLiteral("2:3"));
}

TEST(ImageGenerationFraming, FrameTable)
{
    const auto frame = [](const char *event, const char *id, QByteArray data) {
        SseFrame f;
        if (event)
            f.event = QString::fromLatin1(event);
        if (id)
            f.id = QString::fromLatin1(id);
        f.data = std::move(data);
        return f;
    };
    const QByteArray good =
        R"({"event":"job.progress","job_id":"job-1","seq":3,"status":"RUNNING","output_asset_ids":["as-1"],"error":null})";
    const EmojiImageGenerationEvent read =
        takeImageGenerationEvent(frame("job.progress", "3", good), QStringLiteral("job-1"));
    EXPECT_EQ(read.seq, 3);
    EXPECT_EQ(read.status, EmojiImageGenerationJobStatus::running);
    EXPECT_EQ(read.outputAssetIds, QList<QString>{QStringLiteral("as-1")});
    EXPECT_FALSE(read.isTerminal());
    EXPECT_EQ(
        takeImageGenerationEvent(
            frame(
                "x", "1",
                R"({"event":"x","job_id":"job-1","seq":1,"status":"FAILED","output_asset_ids":[],"error":{"code":"E1"}})"),
            QStringLiteral("job-1"))
            .errorCode,
        QStringLiteral("E1"));

    const auto replaced = [&](const char *from, const char *to) {
        return QByteArray(good).replace(from, to);
    };
    const struct
    {
        const char *name;
        SseFrame frame;
    } failing[] = {
        {"id differs from seq", frame("job.progress", "4", good)},
        {"no id", frame("job.progress", nullptr, good)},
        {"no event line", frame(nullptr, "3", good)},
        {"event differs", frame("job.done", "3", good)},
        {"another job", frame("job.progress", "3", replaced("job-1", "job-2"))},
        {"seq 0", frame("job.progress", "0", replaced("\"seq\":3", "\"seq\":0"))},
        {"seq 3.0", frame("job.progress", "3", replaced("\"seq\":3", "\"seq\":3.0"))},
        {"unknown status", frame("job.progress", "3", replaced("RUNNING", "PAUSED"))},
        {"empty asset id", frame("job.progress", "3", replaced("[\"as-1\"]", "[\"\"]"))},
        {"asset ids missing", frame("job.progress", "3", replaced("\"output_asset_ids\"", "\"outputs\""))},
        {"error not an object", frame("job.progress", "3", replaced("\"error\":null", "\"error\":\"E\""))},
        {"error code a number",
         frame("job.progress", "3", replaced("\"error\":null", "\"error\":{\"code\":5}"))},
        {"not JSON", frame("job.progress", "3", "{")},
        {"an array", frame("job.progress", "3", "[]")},
    };
    for (const auto &c : failing) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(takeImageGenerationEvent(c.frame, QStringLiteral("job-1")), SseFormatError);
    }
}

class EmojiTest : public ChatHttpTest
{
protected:
    EmojiAsset asset() { return parseEmojiAsset(jsonObject(assetJson.constData())); }

    void replyTicket()
    {
        replyJson(201, R"({"attachment_id":"att-7","single_use":true,"expires_at":"2026-12-15T04:10:33Z",)"
                       R"("ticket_url":")" +
                           server
                               .url(QStringLiteral("/v1/attachment-downloads/"
                                                   "123e4567-e89b-42d3-a456-426614174000."
                                                   "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-Q"))
                               .toString()
                               .toUtf8() +
                           "\"}");
    }
};

TEST_F(EmojiTest, PreferencesReplacementBody)
{
    replyJson(200, preferencesJson);
    const EmojiPreferences current = run(repo().getEmojiPreferences());
    EXPECT_EQ(request(0).target, "/v1/emoji-preferences");

    EmojiPreferencesChange change;
    change.autoSendReviewedAssets = false;
    change.automaticGenerationEnabled = true;
    change.generationAuthorizationMode = EmojiGenerationAuthorizationMode::autoWithinBudget;
    change.generationBudget = current.generationBudget;
    change.minimumMatchConfidence = 0.5;
    replyJson(200, preferencesJson);
    run(repo().replaceEmojiPreferences(current, change));
    const RecordedRequest &put = request(1);
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.header("if-match"), "\"6\"");
    EXPECT_EQ(put.header("content-type"), "application/json; charset=utf-8");
    EXPECT_FALSE(put.hasHeader("idempotency-key"));
    EXPECT_EQ(
        put.body,
        R"({"auto_send_reviewed_assets":false,"automatic_generation_enabled":true,)"
        R"("generation_authorization_mode":"AUTO_WITHIN_BUDGET","generation_budget":{"currency":"CNY",)"
        R"("daily":{"max_jobs":3,"max_cost_minor":500},"monthly":{"max_jobs":30,"max_cost_minor":null},)"
        R"("unknown_cost_automatic_policy":"DENY_AUTOMATIC_GENERATION"},"minimum_match_confidence":0.5})");
}

TEST_F(EmojiTest, SendsOverSeveralPages)
{
    replyJson(200, page({"s-1", "s-2"}, "true", "\"c-1\""));
    replyJson(200, page({"s-3"}, "true", "\"c 2+\""));
    replyJson(200, page({"s-4"}, "false", "\"c-9\""));
    const QList<EmojiSend> sends = run(repo().listEmojiSends(QStringLiteral("conv-1")));
    QStringList ids;
    for (const EmojiSend &send : sends)
        ids.append(send.id);
    EXPECT_EQ(ids, QStringList({"s-1", "s-2", "s-3", "s-4"}));
    EXPECT_EQ(request(0).target, "/v1/conversations/conv-1/emoji-sends?limit=100");
    EXPECT_EQ(request(1).target, "/v1/conversations/conv-1/emoji-sends?limit=100&cursor=c-1");
    EXPECT_EQ(request(2).target, "/v1/conversations/conv-1/emoji-sends?limit=100&cursor=c+2%2B");

    const ChatFailure paging = chatFailure(Kind::protocol, "表情记录分页信息异常。");
    const struct
    {
        const char *name;
        QList<QByteArray> pages;
        ChatFailure failure;
    } cases[] = {
        {"repeated cursor", {page({"s-1"}, "true", "\"c-1\""), page({"s-2"}, "true", "\"c-1\"")}, paging},
        {"null cursor", {page({"s-1"}, "true", "null")}, paging},
        {"empty cursor", {page({"s-1"}, "true", "\"\"")}, paging},
        {"numeric cursor",
         {page({"s-1"}, "true", "5")},
         chatFailure(Kind::protocol, chat_client_texts::badResponse())},
        {"send of another conversation",
         {"{\"items\":[" + sendJson("s-1", "conv-2") + "],\"has_more\":false,\"next_cursor\":null}"},
         chatFailure(Kind::protocol, "表情发送记录不属于当前会话。")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QByteArray &body : c.pages)
            replyJson(200, body);
        EXPECT_EQ(chatFailureOf(repo().listEmojiSends(QStringLiteral("conv-1"))), c.failure);
    }
}

TEST_F(EmojiTest, ReviewDecisions)
{
    const QByteArray discarded = R"({"action":"DISCARD","asset":)" + assetJson + R"(,"emoji_send":null})";
    replyJson(200, discarded);
    EXPECT_FALSE(
        run(repo().reviewGeneratedEmoji(EmojiReviewAction::discard, asset(), std::nullopt)).emojiSend);
    EXPECT_EQ(request(0).target, "/v1/emoji-assets/as-1/review-decisions");
    EXPECT_EQ(request(0).header("if-match"), "\"2\"");
    EXPECT_TRUE(isKey(request(0).header("idempotency-key"), QStringLiteral("emoji-review")));
    EXPECT_EQ(request(0).body, R"({"action":"DISCARD"})");

    for (const auto action : {EmojiReviewAction::sendOnce, EmojiReviewAction::saveAndSend}) {
        try {
            run(repo().reviewGeneratedEmoji(action, asset(), std::nullopt));
            ADD_FAILURE() << "no argument error";
        } catch (const ArgumentError &error) {
            EXPECT_EQ(error.name(), QStringLiteral("conversationId"));
        }
    }
    settle();
    EXPECT_EQ(server.requests().size(), 1);

    replyJson(200,
              R"({"action":"SEND_ONCE","asset":)" + assetJson + R"(,"emoji_send":)" + sendJson("s-1") + "}");
    const EmojiReviewResult sent =
        run(repo().reviewGeneratedEmoji(EmojiReviewAction::sendOnce, asset(), QStringLiteral("conv-1")));
    EXPECT_EQ(sent.emojiSend->id, QStringLiteral("s-1"));
    EXPECT_EQ(request(1).body, R"({"action":"SEND_ONCE","conversation_id":"conv-1"})");

    replyJson(200, discarded);
    EXPECT_EQ(chatFailureOf(repo().reviewGeneratedEmoji(EmojiReviewAction::saveAndSend, asset(),
                                                        QStringLiteral("conv-1"))),
              chatFailure(Kind::protocol, "表情审核响应不匹配。"));
}

TEST_F(EmojiTest, GrantPathsAndAnswers)
{
    const QByteArray grant =
        R"({"id":"g-1","conversation_id":"conv-1","currency":"CNY","status":"ACTIVE",)"
        R"("max_jobs":5,"jobs_reserved_or_used":1,"max_cost_minor":null,)"
        R"("cost_reserved_or_used_minor":0,"expires_at":"2026-12-15T12:09:33Z","version":1})";
    replyJson(201, grant);
    const EmojiImageGenerationGrant created = run(repo().createImageGenerationGrant(
        {QStringLiteral("conv-1"), clock->now().addSecs(8 * 3600), std::nullopt, 5}));
    EXPECT_EQ(created.jobsReservedOrUsed, 1);
    EXPECT_EQ(request(0).target, "/v1/conversations/conv-1/image-generation-grants");
    EXPECT_EQ(
        request(0).body,
        R"({"expires_at":"2026-12-15T12:09:33.120Z","max_jobs":5,"max_cost_minor":null,"currency":"CNY"})");

    replyJson(200, grant);
    EXPECT_TRUE(run(repo().getImageGenerationGrant(QStringLiteral("conv-1"))).has_value());
    EXPECT_EQ(request(1).target, "/v1/conversations/conv-1/image-generation-grant");
    replyJson(404, "{}");
    EXPECT_FALSE(run(repo().getImageGenerationGrant(QStringLiteral("conv-1"))).has_value());
    replyJson(410, "{}");
    EXPECT_EQ(chatFailureOf(repo().getImageGenerationGrant(QStringLiteral("conv-1"))),
              chatFailure(Kind::rejected, "请求未能完成，请检查设置后重试。"));
    replyJson(200, QByteArray(grant).replace("conv-1", "conv-2"));
    EXPECT_EQ(chatFailureOf(repo().getImageGenerationGrant(QStringLiteral("conv-1"))),
              chatFailure(Kind::protocol, "会话图片生成授权响应不匹配。"));

    server.reply(204);
    run(repo().revokeImageGenerationGrant(QStringLiteral("conv-1")));
    EXPECT_EQ(request(5).method, "DELETE");
    EXPECT_EQ(request(5).target, "/v1/conversations/conv-1/image-generation-grant");
}

TEST_F(EmojiTest, JobsAndTheirAnswers)
{
    CreateEmojiImageGenerationJobRequest create;
    create.connectionId = QStringLiteral("img-1");
    create.conversation.id = QStringLiteral("conv-1");
    create.conversation.personaId = QStringLiteral("p-1");
    create.modelId = QStringLiteral("m-1");
    create.outputSpec = {EmojiImageOutputFormat::png, 1536, 1024, true};
    create.preferenceVersion = 6;
    create.sourceTurnId = QStringLiteral("turn-9");
    replyJson(202, jobJson);
    EXPECT_EQ(run(repo().createEmojiImageGenerationJob(create)).id, QStringLiteral("job-1"));
    EXPECT_TRUE(isKey(request(0).header("idempotency-key"), QStringLiteral("emoji-image-generation")));
    EXPECT_EQ(
        request(0).body,
        R"({"conversation_id":"conv-1","source_turn_id":"turn-9","persona_id":"p-1","connection_id":"img-1",)"
        R"("model_id":"m-1","authorization":{"mode":"ASK_EVERY_TIME","preference_version":6,)"
        R"("explicit_user_confirmation":true},"output_spec":{"output_format":"PNG","width":1536,"height":1024,)"
        R"("aspect_ratio":"3:2","quality":"STANDARD","transparent_background":true,"fixed_seed":null,)"
        R"("fixed_parameters":{}},"output_count":1})");

    const ChatFailure mismatch = chatFailure(Kind::protocol, "图片生成任务响应不匹配。");
    replyJson(202, QByteArray(jobJson).replace("turn-9", "turn-8"));
    EXPECT_EQ(chatFailureOf(repo().createEmojiImageGenerationJob(create)), mismatch);
    replyJson(200, jobJson);
    EXPECT_EQ(chatFailureOf(repo().getEmojiImageGenerationJob(QStringLiteral("job-2"))), mismatch);
    replyJson(200, QByteArray(jobJson).replace("QUEUED", "PAUSED"));
    EXPECT_EQ(chatFailureOf(repo().getEmojiImageGenerationJob(QStringLiteral("job-1"))),
              chatFailure(Kind::protocol, chat_client_texts::badResponse()));

    server.reply(202);
    run(repo().cancelEmojiImageGenerationJob(QStringLiteral("job-1")));
    EXPECT_EQ(request(4).target, "/v1/image-generation-jobs/job-1/cancellations");
    EXPECT_TRUE(isKey(request(4).header("idempotency-key"), QStringLiteral("image-generation-cancel")));
    EXPECT_TRUE(request(4).body.isEmpty());
}

TEST_F(EmojiTest, JobStreamPassesEventsAfterATerminalOne)
{
    const auto frame = [](const char *status, int seq) {
        const QByteArray n = QByteArray::number(seq);
        return "event: job.status\nid: " + n +
               "\ndata: {\"event\":\"job.status\",\"job_id\":\"job-1\",\"seq\":" + n + ",\"status\":\"" +
               status + "\",\"output_asset_ids\":[\"as-1\"]}\n\n";
    };
    server.replyChunked(200, {{"content-type", "text/event-stream"}},
                        {": keep-alive\n\n", "event: job.status\nid: 1\n\n", frame("RUNNING", 1),
                         frame("SUCCEEDED", 2), frame("SUCCEEDED", 3), frame("UNKNOWN", 4)});
    auto stream = repo().streamEmojiImageGenerationJobEvents(QStringLiteral("job-1"));
    QList<qint64> seqs;
    QList<bool> terminal;
    run(stream->listen([&](const EmojiImageGenerationEvent &event) {
        seqs.append(event.seq);
        terminal.append(event.isTerminal());
    }));
    EXPECT_EQ(seqs, (QList<qint64>{1, 2, 3, 4}));
    EXPECT_EQ(terminal, (QList<bool>{false, true, true, true}));
    EXPECT_EQ(request().target, "/v1/image-generation-jobs/job-1/events");
    EXPECT_EQ(request().header("accept"), "text/event-stream");
    EXPECT_FALSE(request().hasHeader("last-event-id"));

    server.replyChunked(200, {{"content-type", "text/event-stream"}},
                        {frame("RUNNING", 1), QByteArray(frame("RUNNING", 2)).replace("RUNNING", "PAUSED")});
    auto failing = repo().streamEmojiImageGenerationJobEvents(QStringLiteral("job-1"));
    int seen = 0;
    EXPECT_EQ(chatFailureOf(failing->listen([&](const EmojiImageGenerationEvent &) { ++seen; })),
              chatFailure(Kind::protocol, "图片生成状态响应格式异常，请重新连接。"));
    EXPECT_EQ(seen, 1);
}

TEST_F(EmojiTest, ImageDownload)
{
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray("chunk") +
                           QByteArray("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    replyTicket();
    server.reply(200, {{"content-type", "image/png"}}, png);
    EXPECT_EQ(run(repo().downloadEmojiAsset(asset())).bytes, png);
    EXPECT_EQ(request(0).target, "/v1/attachments/att-7/download-tickets");
    EXPECT_TRUE(isKey(request(0).header("idempotency-key"), QStringLiteral("emoji-download")));
    EXPECT_FALSE(request(1).hasHeader("authorization"));
    EXPECT_EQ(request(1).header("accept"), "image/png, image/webp, image/jpeg");

    const ChatFailure tooLarge = chatFailure(Kind::rejected, "表情素材大小超出限制。");
    const ChatFailure badFormat = chatFailure(Kind::protocol, "表情素材格式无效。");
    const QByteArray mebibyte(1024 * 1024, 'x');
    const struct
    {
        const char *name;
        std::function<void()> script;
        ChatFailure failure;
    } cases[] = {
        // The body never comes: only an abort at once ends the call in time.
        {"declared 8,388,609",
         [&] {
             server.replyStreamed(200, {{"content-type", "image/png"}, {"content-length", "8388609"}});
         },
         tooLarge},
        {"declared 0",
         [&] {
             server.reply(200, {{"content-type", "image/png"}});
         },
         badFormat},
        {"chunked past the limit",
         [&] {
             auto growing = server.replyStreamed(200, {{"content-type", "image/webp"}});
             for (int i = 0; i < 9; ++i)
                 growing->sendChunk(mebibyte); // and no end
         },
         tooLarge},
        {"wrong content type",
         [&] {
             server.reply(200, {{"content-type", "image/gif"}}, png);
         },
         badFormat},
        {"signature of another type",
         [&] {
             server.reply(200, {{"content-type", "image/jpeg"}}, png);
         },
         badFormat},
        {"ticket refused", [&] { server.reply(413); },
         chatFailure(Kind::rejected, "请求未能完成，请检查设置后重试。")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string_view(c.name) != "ticket refused")
            replyTicket();
        c.script();
        EXPECT_EQ(chatFailureOf(repo().downloadEmojiAsset(asset())), c.failure);
    }

    EmojiAsset rejected = asset();
    rejected.lifecycle = EmojiAssetLifecycle::rejected;
    const qsizetype sent = server.requests().size();
    EXPECT_EQ(chatFailureOf(repo().downloadEmojiAsset(rejected)),
              chatFailure(Kind::rejected, "表情素材当前不可用。"));
    settle();
    EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(EmojiTest, SendMatchSuppressAndFeedbackBodies)
{
    replyJson(201, sendJson("s-1"));
    run(repo().sendEmoji({QStringLiteral("conv-1"), QStringLiteral("as-1"), QStringLiteral("turn-1")}));
    EXPECT_EQ(request(0).target, "/v1/conversations/conv-1/emoji-sends");
    EXPECT_EQ(request(0).body, R"({"emoji_asset_id":"as-1","reply_to_turn_id":"turn-1"})");

    replyJson(200,
              R"({"candidates":[{"emoji_asset_id":"as-2","score":0.8,"allowed_for_automatic_send":true}]})");
    const QList<EmojiCandidate> candidates =
        run(repo().matchExistingEmoji(QStringLiteral("turn-2"), QStringLiteral("conv-1")));
    EXPECT_EQ(candidates, QList<EmojiCandidate>{{QStringLiteral("as-2")}});
    EXPECT_EQ(request(1).body,
              R"({"conversation_id":"conv-1","assistant_turn_id":"turn-2","mode":"MANUAL"})");
    replyJson(
        200,
        R"({"candidates":[{"emoji_asset_id":"as-2","score":"high","allowed_for_automatic_send":true}]})");
    EXPECT_EQ(chatFailureOf(repo().matchExistingEmoji(QStringLiteral("turn-2"), QStringLiteral("conv-1"))),
              chatFailure(Kind::protocol, "表情匹配响应格式异常。"));

    server.reply(201);
    run(repo().suppressEmoji(QStringLiteral("as-1")));
    EXPECT_EQ(request(3).target, "/v1/emoji-assets/as-1/suppressions");
    EXPECT_EQ(request(3).body, R"({"reason":"DO_NOT_USE"})");

    server.reply(201);
    run(repo().sendEmojiFeedback({EmojiFeedbackAction::notRelevant, QStringLiteral("conv-1"),
                                  QStringLiteral("as-1"), QStringLiteral("turn-2")}));
    EXPECT_EQ(request(4).target, "/v1/emoji-feedback");
    EXPECT_EQ(
        request(4).body,
        R"({"emoji_asset_id":"as-1","conversation_id":"conv-1","turn_id":"turn-2","action":"NOT_RELEVANT"})");

    replyJson(200, assetJson);
    EXPECT_EQ(chatFailureOf(repo().getEmojiAsset(QStringLiteral("as-9"))),
              chatFailure(Kind::protocol, "表情素材响应不匹配。"));
}

} // namespace
} // namespace ovrel::test
