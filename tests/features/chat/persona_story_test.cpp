/*
 * Checks persona import, persona and story calls at two levels: the import parser alone on JSON
 * objects, and the repository against a local server. Parser cases start from one good response
 * and spoil a single part of it. Repository tests queue a reply, run the call, then compare the
 * recorded request and the parsed result or failure. Requests are looked up by position, so the
 * order of calls within a test matters.
 */
#include "chat_http_fixture.h"
#include "chat_models_fixture.h"
#include "core/json.h"
#include "features/chat_client/persona_import_readers.h"

namespace ovrel::test {
namespace {

using Kind = FailureKind;

// A response that passes every check and can be committed. The parser table and the HTTP tests
// both derive their variants from it, so a change here reaches all of them.
const char *importJson =
    R"({"id":"imp-1","format":"SKILL_V1","status":"PARSED","content_hash":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",)"
    R"("preview":{"name":"林夏","description":null,"personality":"温柔","speaking_style":null,"relationship":null,)"
    R"("worldview":null,"boundaries":null,"initial_scene":null,"visual_appearance":null},)"
    R"("warnings":[{"code":"EXECUTABLE_CONTENT_IGNORED","path":"$.scripts","message":"已忽略脚本"}],)"
    R"("import_version":3,"created_at":"2026-12-15T04:00:00Z","expires_at":"2026-12-15T05:00:00Z"})";

const QByteArray personaPayload =
    R"({"current_version":{"id":"pv-1","revision":1,"created_at":"2026-03-01T00:00:00Z",)"
    R"("content":{"name":"林夏","description":null,"personality":null,"speaking_style":null,"relationship":null,)"
    R"("worldview":null,"boundaries":null,"initial_scene":null,"visual_appearance":null}},)"
    R"("id":"p-1","status":"ACTIVE","version":5,"created_at":"2026-03-01T00:00:00Z","updated_at":"2026-03-02T00:00:00Z"})";

// Its version is 4, one above the version 3 that the update test sends, so that test can tell the
// server's answer from its own input.
const QByteArray storyBiblePayload =
    R"({"id":"sb-2","persona_id":"p-1","revision":2,"status":"DRAFT","world_rules":"规则","character_relationships":"",)"
    R"("timeline_start":"春天","opening_scene":"雨夜","boundaries":"无","narrative_goal":"重逢","version":4})";

const QByteArray storyDraftPayload =
    R"({"id":"d-1","persona_id":"p-1","status":"QUEUED","story_bible_version_id":null,"last_event_seq":0,"error":null})";

// A null message leaves the key out, while "" writes an empty string. The table needs both,
// because both must be refused.
boost::json::object warning(const char *code, const char *message)
{
    boost::json::object w;
    w["code"] = code;
    if (message)
        w["message"] = message;
    return w;
}

TEST(PersonaImportReader, Table)
{
    const PersonaImportPreview read = parsePersonaImport(jsonObject(importJson));
    EXPECT_EQ(read.format, PersonaImportFormat::skillV1);
    EXPECT_EQ(read.content->personality, QStringLiteral("温柔"));
    ASSERT_EQ(read.warnings.size(), 1);
    EXPECT_EQ(read.warnings[0].code, PersonaImportWarningCode::executableContentIgnored);
    EXPECT_EQ(read.warnings[0].path, QStringLiteral("$.scripts"));
    EXPECT_EQ(read.importVersion, 3);
    EXPECT_TRUE(read.canCommit());

    // Replaces the whole list, so the good warning of the base response does not remain beside the
    // one under test.
    const auto withWarnings = [](boost::json::array warnings) {
        auto object = jsonObject(importJson);
        object["warnings"] = std::move(warnings);
        return object;
    };
    const std::string badHash = "人格导入响应校验失败。";
    // Each row spoils one thing, so the failure can be put down to it. Codes are matched with
    // their case: "parsed" fails where "PARSED" passes. Numbers must be integers: 3.0 fails where
    // 3 passes. The field values are JSON text, which is why strings carry their own quotes inside
    // the raw literal.
    const struct
    {
        const char *name;
        boost::json::object object;
        std::string message;
    } cases[] = {
        {"upper-case hash",
         with(jsonObject(importJson), "content_hash",
              R"("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD")"),
         badHash},
        {"63-character hash",
         with(jsonObject(importJson), "content_hash",
              R"("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a")"),
         badHash},
        {"hash missing", with(jsonObject(importJson), "content_hash", nullptr), generic},
        {"warning without message", withWarnings({warning("VALUE_TRUNCATED", nullptr)}), generic},
        {"warning with an empty message", withWarnings({warning("VALUE_TRUNCATED", "")}), generic},
        {"unknown warning", withWarnings({warning("value_truncated", "x")}),
         "服务返回了未知的人格导入警告。"},
        {"warning not an object", withWarnings({"VALUE_TRUNCATED"}), generic},
        {"unknown format", with(jsonObject(importJson), "format", R"("SKILL_V2")"),
         "服务返回了未知的人格导入格式。"},
        {"unknown status", with(jsonObject(importJson), "status", R"("parsed")"),
         "服务返回了未知的人格导入状态。"},
        {"preview not an object", with(jsonObject(importJson), "preview", R"("林夏")"), generic},
        {"import version 3.0", with(jsonObject(importJson), "import_version", "3.0"), generic},
        {"expiry missing", with(jsonObject(importJson), "expires_at", nullptr), generic},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto failure = failureOf([&] { parsePersonaImport(c.object); });
        // Asserted before the kind and message are read, since those mean nothing when the parser
        // accepted the object.
        ASSERT_TRUE(failure.thrown);
        EXPECT_EQ(failure.kind, Kind::protocol);
        EXPECT_EQ(failure.message, c.message);
    }

    // A null preview is valid for a rejected import, unlike the preview of the wrong type in the
    // table. It parses to no content, and the result cannot be committed.
    const PersonaImportPreview rejected =
        parsePersonaImport(with(with(jsonObject(importJson), "preview", "null"), "status", R"("REJECTED")"));
    EXPECT_FALSE(rejected.content.has_value());
    EXPECT_FALSE(rejected.canCommit());
}

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class PersonaStoryTest : public ChatHttpTest
{
};

TEST_F(PersonaStoryTest, PersonasListAndCreate)
{
    replyJson(200, "{\"items\":[" + personaPayload + "]}");
    EXPECT_EQ(run(repo().listPersonas()).size(), 1);
    EXPECT_EQ(request(0).target, "/v1/personas?status=ACTIVE");

    replyJson(201, personaPayload);
    PersonaContent content;
    // Three inputs show how text is normalised: surrounding spaces are trimmed, a null string is
    // sent as null, and fields never set are sent as null too, not left out.
    content.name = QStringLiteral(" 林夏 ");
    content.description = QString();
    content.speakingStyle = QStringLiteral("温柔");
    EXPECT_EQ(run(repo().createPersona(content)).id, QStringLiteral("p-1"));
    EXPECT_TRUE(isKey(request(1).header("idempotency-key"), QStringLiteral("persona-create")));
    // The body is compared as text, so the order of the keys counts as well as their values.
    EXPECT_EQ(
        request(1).body,
        R"({"content":{"name":"林夏","description":null,"personality":null,"speaking_style":"温柔",)"
        R"("relationship":null,"worldview":null,"boundaries":null,"initial_scene":null,"visual_appearance":null},)"
        R"("avatar_attachment_id":null,"status":"ACTIVE"})");
}

TEST_F(PersonaStoryTest, ImportAnalysisAndCommit)
{
    replyJson(201, importJson);
    const PersonaImportPreview preview =
        run(repo().analyzePersonaImport(PersonaImportFormat::skillV1, QStringLiteral("# 林夏\n")));
    EXPECT_EQ(request(0).target, "/v1/persona-imports");
    EXPECT_TRUE(isKey(request(0).header("idempotency-key"), QStringLiteral("persona-import-analyze")));
    EXPECT_EQ(request(0).body, R"({"format":"SKILL_V1","inline_content":"# 林夏\n"})");

    replyJson(201, personaPayload);
    // The commit takes what it needs from the preview: the id imp-1 goes into the path and the
    // import version 3 into the body.
    EXPECT_EQ(run(repo().commitPersonaImport(preview)).id, QStringLiteral("p-1"));
    EXPECT_EQ(request(1).target, "/v1/persona-imports/imp-1/commits");
    EXPECT_TRUE(isKey(request(1).header("idempotency-key"), QStringLiteral("persona-import-commit")));
    EXPECT_EQ(request(1).body, R"({"import_version":3})");

    // A format that does not echo the one sent.
    replyJson(201, importJson);
    EXPECT_EQ(chatFailureOf(repo().analyzePersonaImport(PersonaImportFormat::text, QStringLiteral("x"))),
              chatFailure(Kind::protocol, "人格导入响应格式不匹配。"));

    // A rejected analysis comes back as it is, and cannot be committed.
    replyJson(201,
              json::write(with(with(jsonObject(importJson), "preview", "null"), "status", R"("REJECTED")")));
    const PersonaImportPreview refused =
        run(repo().analyzePersonaImport(PersonaImportFormat::skillV1, QStringLiteral("x")));
    EXPECT_EQ(refused.status, PersonaImportStatus::rejected);
    // Taken after the analysis and compared after settle(), which shows that the commit was
    // refused locally and that no request followed late.
    const qsizetype sent = server.requests().size();
    EXPECT_EQ(chatFailureOf(repo().commitPersonaImport(refused)),
              chatFailure(Kind::rejected, "这份导入内容尚未通过安全分析。"));
    settle();
    EXPECT_EQ(server.requests().size(), sent);

    // Every reply in this table has a body that would parse, so the status alone decides the
    // outcome. Even 200 is a failure, because both calls expect 201. The same status must give the
    // same failure for analysis and commit.
    const struct
    {
        int status;
        ChatFailure failure;
    } statuses[] = {
        {413, chatFailure(Kind::rejected, "人格文件超过 200 KB，无法导入。")},
        {422, chatFailure(Kind::rejected, "文件格式或内容不受支持，请检查后重新选择。")},
        {200, chatFailure(Kind::rejected, "请求未能完成，请检查设置后重试。")},
        {409, chatFailure(Kind::conflict, "内容已在其他设备更新，请刷新后重试。")},
    };
    for (const auto &c : statuses) {
        SCOPED_TRACE(c.status);
        replyJson(c.status, importJson);
        EXPECT_EQ(
            chatFailureOf(repo().analyzePersonaImport(PersonaImportFormat::skillV1, QStringLiteral("x"))),
            c.failure);
        // Each round uses up two replies, one per call. The preview is the one committed earlier;
        // the client does not treat it as spent.
        replyJson(c.status, personaPayload);
        EXPECT_EQ(chatFailureOf(repo().commitPersonaImport(preview)), c.failure);
    }
}

TEST_F(PersonaStoryTest, StoryDraftAndBibleHeadersOnTheWire)
{
    // Only the id and version are filled in, as the request needs them for its path and its
    // if-match header.
    Persona persona;
    persona.id = QStringLiteral("p-1");
    persona.version = 5;
    replyJson(202, storyDraftPayload);
    // The direction is left out of the argument, and the body must then carry an explicit null for
    // it.
    EXPECT_EQ(run(repo().createStoryDraft({persona, QStringLiteral("conn-1"), QStringLiteral("model-1")})).id,
              QStringLiteral("d-1"));
    EXPECT_EQ(request(0).target, "/v1/personas/p-1/story-drafts");
    // A persona's version is sent as a bare quoted number, "5", while story bible versions below
    // have a v in front, "v3". The two forms are not interchangeable.
    EXPECT_EQ(request(0).header("if-match"), "\"5\"");
    EXPECT_TRUE(isKey(request(0).header("idempotency-key"), QStringLiteral("story-draft")));
    EXPECT_EQ(request(0).body, R"({"connection_id":"conn-1","model_id":"model-1","user_direction":null})");

    replyJson(200, storyDraftPayload);
    run(repo().getStoryDraft(QStringLiteral("d-1")));
    EXPECT_EQ(request(1).target, "/v1/story-drafts/d-1");
    replyJson(200, storyBiblePayload);
    const StoryBibleVersion current = run(repo().getStoryBibleVersion(QStringLiteral("sb-2")));
    EXPECT_EQ(request(2).target, "/v1/story-bible-versions/sb-2");

    // Lowers the version from 4 to 3, so the if-match header can only have come from the object
    // passed in and not from the last reply.
    StoryBibleVersion three = current;
    three.version = 3;
    replyJson(200, storyBiblePayload);
    // Surrounding spaces are trimmed here too, but the null string is sent as "" and not as null,
    // unlike in the persona content.
    StoryBibleContent content{QStringLiteral(" 规则 "), QString(),
                              QStringLiteral("春天"),   QStringLiteral("雨夜"),
                              QStringLiteral("无"),     QStringLiteral("重逢 ")};
    EXPECT_EQ(run(repo().updateStoryBibleVersion(three, content)).version, 4);
    const RecordedRequest &update = request(3);
    EXPECT_EQ(update.method, "PATCH");
    EXPECT_EQ(update.target, "/v1/story-bible-versions/sb-2");
    EXPECT_EQ(update.header("if-match"), "\"v3\"");
    EXPECT_EQ(update.header("content-type"), "application/merge-patch+json; charset=utf-8");
    // The update relies on if-match alone; creating a draft and confirming a version send an
    // idempotency key as well.
    EXPECT_FALSE(update.hasHeader("idempotency-key"));
    EXPECT_EQ(update.body, R"({"world_rules":"规则","character_relationships":"","timeline_start":"春天",)"
                           R"("opening_scene":"雨夜","boundaries":"无","narrative_goal":"重逢"})");

    replyJson(200, storyBiblePayload);
    run(repo().confirmStoryBibleVersion(three));
    const RecordedRequest &confirm = request(4);
    EXPECT_EQ(confirm.method, "POST");
    EXPECT_EQ(confirm.target, "/v1/story-bible-versions/sb-2/confirmations");
    EXPECT_EQ(confirm.header("if-match"), "\"v3\"");
    EXPECT_TRUE(isKey(confirm.header("idempotency-key"), QStringLiteral("story-confirmation")));
    // The confirmation is a POST without a body, so it must not announce a content type either.
    EXPECT_FALSE(confirm.hasHeader("content-type"));
    EXPECT_TRUE(confirm.body.isEmpty());

    // A 428 is reported with the same conflict message as the 409 in the import test.
    replyJson(428, "{}");
    EXPECT_EQ(chatFailureOf(repo().confirmStoryBibleVersion(three)),
              chatFailure(Kind::conflict, "内容已在其他设备更新，请刷新后重试。"));
}

TEST_F(PersonaStoryTest, StoryDraftStreamChecksTheDraftId)
{
    // For a draft stream the run_id field carries the draft id, which is what each frame is
    // checked against.
    const auto frame = [](const QByteArray &event, int seq, const QByteArray &runId) {
        const QByteArray n = QByteArray::number(seq);
        return "event: " + event + "\nid: " + n + "\ndata: {\"event\":\"" + event + "\",\"seq\":" + n +
               ",\"run_id\":\"" + runId + "\"}\n\n";
    };
    // The first frame names d-1 and is delivered, although its number is below the cursor 7. The
    // second names run-1, so it is withheld and ends the stream as a format failure.
    server.replyChunked(200, {{"content-type", "text/event-stream"}},
                        {frame("draft.started", 1, "d-1"), frame("draft.completed", 2, "run-1")});
    auto stream = repo().streamStoryDraftEvents(QStringLiteral("d-1"), 7);
    QList<QString> seen;
    EXPECT_EQ(chatFailureOf(stream->listen([&](const RunEvent &event) { seen.append(event.event); })),
              chatFailure(Kind::protocol, "流式响应格式异常，请重新连接。"));
    // The handler saw the good event before the failure came through the task, so earlier events
    // are not lost.
    EXPECT_EQ(seen, QList<QString>{QStringLiteral("draft.started")});
    EXPECT_EQ(request().target, "/v1/story-drafts/d-1/events");
    EXPECT_EQ(request().header("accept"), "text/event-stream");
    EXPECT_EQ(request().header("last-event-id"), "7");
}

} // namespace
} // namespace ovrel::test
