/*
 * Exercises the chat repository end to end against a scripted HTTP server: a test queues replies,
 * runs a repository call, then checks the recorded requests and the value or ChatFailure that came
 * back. Replies have to be queued before the call that uses them, and a call that recovers from a
 * 401 uses two. The small builders at the top supply a conversation, turn and message parts with
 * fixed ids, so expected paths and JSON bodies can be written out literally. Token recovery is
 * steered and observed through fixture members such as token, recoveredToken, recoveryFails,
 * refusedTokens and expiries, whose values carry over from step to step within a test.
 */
#include "chat_http_fixture.h"
#include "core/argument_error.h"
#include "core/json.h"

#include <vector>

namespace ovrel::test {
namespace {

using Kind = FailureKind;

// The id turns up in request paths and activeBranchId in the branch_id of a created turn. Version
// 3 differs from the 7 used by turn(), and no expected request here contains it.
Conversation conversation()
{
    Conversation c;
    c.id = QStringLiteral("conv-1");
    c.activeBranchId = QStringLiteral("br-9");
    c.version = 3;
    return c;
}

ChatMessagePart emptyPart(ChatPartKind kind)
{
    ChatMessagePart p;
    p.kind = kind;
    return p;
}

// Either id may be absent, which lets a case build an incomplete quote that createRevision has to
// leave out. The text is filler: the expected QUOTE parts carry the two ids and nothing of the
// quoted words.
ChatMessagePart quote(std::optional<QString> turnId, std::optional<QString> revisionId)
{
    ChatMessagePart p = emptyPart(ChatPartKind::quote);
    p.text = QStringLiteral("引用的话");
    p.quotedTurnId = std::move(turnId);
    p.quotedRevisionId = std::move(revisionId);
    return p;
}

// With std::nullopt this is an attachment that has no id to send, which createRevision drops. The
// kind is set as well, yet expected ATTACHMENT parts carry the id alone.
ChatMessagePart attachment(std::optional<QString> id)
{
    ChatMessagePart p = emptyPart(ChatPartKind::attachment);
    p.attachmentId = std::move(id);
    p.attachmentKind = ChatAttachmentKind::image;
    return p;
}

ChatMessagePart textPart(ChatPartKind kind, const QString &content)
{
    ChatMessagePart p = emptyPart(kind);
    p.text = content;
    return p;
}

// Version 7 is what the If-Match assertions look for, as "7" with its quotes. The two ids feed
// paths and bodies, for instance from_turn_id and from_revision_id when a branch is created from
// this turn.
ChatTurn turn(QList<ChatBubble> bubbles = {})
{
    ChatTurn t;
    t.id = QStringLiteral("turn-1");
    t.currentRevisionId = QStringLiteral("rev-1");
    t.version = 7;
    t.bubbles = std::move(bubbles);
    return t;
}

std::string bodyOf(const RecordedRequest &request)
{
    return request.body.toStdString();
}

class ChatRepositoryTest : public ChatHttpTest
{
};

// After a 401 and a token refresh the request is assembled again rather than replayed, so the
// token, the idempotency key and the send time all change while the content stays the same.
TEST_F(ChatRepositoryTest, RefreshedCreateTurnIsBuiltAnew)
{
    // The order of these two replies is the scenario: the first attempt is refused with 401, and
    // the 202 answers the second one.
    server.reply(401, {}, "expired");
    replyJson(202, generationStartJson());
    CreateTurnRequest create{conversation(),
                             std::nullopt,
                             {},
                             QStringLiteral("你好"),
                             QStringLiteral("conn-1"),
                             QStringLiteral("model-1"),
                             ChatDisplayMode::natural};

    const GenerationStart start = run(repo().createTurn(create));

    EXPECT_EQ(start.generationRunId, QStringLiteral("run-1"));
    EXPECT_EQ(start.outputTurnId, QStringLiteral("turn-2"));
    EXPECT_EQ(start.userTurn.version, 7);
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(refusedTokens, QStringList{QStringLiteral("tok-1")});
    EXPECT_EQ(request(0).header("authorization"), QByteArray("Bearer tok-1"));
    EXPECT_EQ(request(1).header("authorization"), QByteArray("Bearer tok-2"));
    EXPECT_TRUE(isKey(request(0).header("idempotency-key"), QStringLiteral("turn-create")));
    EXPECT_TRUE(isKey(request(1).header("idempotency-key"), QStringLiteral("turn-create")));
    // Both keys bear the turn-create label but must differ, which shows that the key is made per
    // attempt and not once per call.
    EXPECT_NE(request(0).header("idempotency-key"), request(1).header("idempotency-key"));
    for (int i : {0, 1}) {
        EXPECT_EQ(request(i).method, QByteArray("POST"));
        EXPECT_EQ(request(i).target, QByteArray("/v1/conversations/conv-1/turns"));
        EXPECT_EQ(request(i).header("content-type"), QByteArray("application/json; charset=utf-8"));
    }
    // The part of the body that both attempts share. The comparison is textual, so the order of
    // the keys matters too. Only the time after it differs: 33.120 s for the first attempt and
    // 34.620 s for the second, 1.5 seconds later.
    const char *const keys =
        R"({"branch_id":"br-9","parts":[{"kind":"MARKDOWN","markdown":"你好"}],)"
        R"("chat_connection_id":"conn-1","provider_model_id":"model-1","display_mode":"NATURAL",)";
    EXPECT_EQ(bodyOf(request(0)), std::string(keys) + R"("client_sent_at":"2026-12-15T04:09:33.120Z"})");
    EXPECT_EQ(bodyOf(request(1)), std::string(keys) + R"("client_sent_at":"2026-12-15T04:09:34.620Z"})");
    // A refresh that yields a new token must not be reported as an expired session.
    EXPECT_EQ(expiries, 0);
}

// Parts go out in a fixed order: the quote, then attachments in the order given, then the text. An
// absent quote or empty text adds no part.
TEST_F(ChatRepositoryTest, CreateTurnPartOrder)
{
    // Ids other than the turn() defaults prove that the quote is taken from the quoted turn passed
    // in.
    ChatTurn quoted = turn();
    quoted.id = QStringLiteral("turn-q");
    quoted.currentRevisionId = QStringLiteral("rev-q");
    const QString q = R"({"kind":"QUOTE","quoted_turn_id":"turn-q","quoted_revision_id":"rev-q"})";
    const auto a = [](const char *id) {
        return QStringLiteral(R"({"kind":"ATTACHMENT","attachment_id":"%1"})").arg(id);
    };
    const auto m = [](const char *t) {
        return QStringLiteral(R"({"kind":"MARKDOWN","markdown":"%1"})").arg(t);
    };
    struct Case
    {
        const char *name;
        bool quote;
        QList<QString> attachments;
        QString markdown;
        QString parts;
    };
    // The third case keeps its leading and trailing spaces, because message text is sent as typed,
    // unlike branch names, which are trimmed. The last one sends a lone QUOTE part, since empty
    // text yields no MARKDOWN part here.
    const std::vector<Case> cases = {
        {"quote, two attachments, text",
         true,
         {"att-1", "att-2"},
         "看这两张图",
         "[" + q + "," + a("att-1") + "," + a("att-2") + "," + m("看这两张图") + "]"},
        {"one attachment, no text", false, {"att-1"}, "", "[" + a("att-1") + "]"},
        {"text only, sent unchanged", false, {}, "  多空格 ", "[" + m("  多空格 ") + "]"},
        {"quote without text", true, {}, "", "[" + q + "]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        replyJson(202, generationStartJson());
        CreateTurnRequest create{conversation(),
                                 c.quote ? std::optional(quoted) : std::nullopt,
                                 c.attachments,
                                 c.markdown,
                                 QStringLiteral("conn-1"),
                                 QStringLiteral("model-1"),
                                 ChatDisplayMode::showAllNow};
        run(repo().createTurn(create));
        // Only the parts array is written back to JSON for comparison, so the send time and other
        // fields of the body don't affect the result.
        const auto body = json::parseObject(server.requests().last().body);
        EXPECT_EQ(json::write(json::array(body, "parts")), c.parts.toUtf8());
        EXPECT_EQ(json::string(body, "display_mode"), QStringLiteral("SHOW_ALL_NOW"));
    }
}

// A revision flattens the parts of the turn's bubbles into one list, keeps quotes and attachments
// that have their ids, discards old text and code, and appends the new text as the last part.
TEST_F(ChatRepositoryTest, CreateRevisionKeepsQuotesAndAttachmentsThenTheNewText)
{
    const QString q = R"({"kind":"QUOTE","quoted_turn_id":"turn-q","quoted_revision_id":"rev-q"})";
    const QString a = R"({"kind":"ATTACHMENT","attachment_id":"att-1"})";
    struct Case
    {
        const char *name;
        QList<ChatBubble> bubbles;
        QString markdown;
        QString parts;
    };
    // In the second case five parts are spread over two bubbles: old text, a quote lacking its
    // revision id, an attachment without id, a quote lacking its turn id, and att-1. Only att-1
    // survives, followed by the new text. The third case differs from createTurn: empty text still
    // produces a MARKDOWN part, so the list is not empty.
    const std::vector<Case> cases = {
        {"quote, code, image",
         {ChatBubble{{quote("turn-q", "rev-q"), textPart(ChatPartKind::code, "x = 1"), attachment("att-1")}}},
         "改过的",
         "[" + q + "," + a + R"(,{"kind":"MARKDOWN","markdown":"改过的"}])"},
        {"parts without ids and old text are dropped; bubbles in order",
         {ChatBubble{{textPart(ChatPartKind::markdown, "旧的"), quote("turn-q", std::nullopt)}},
          ChatBubble{{attachment(std::nullopt), quote(std::nullopt, "rev-q"), attachment("att-1")}}},
         "新",
         "[" + a + R"(,{"kind":"MARKDOWN","markdown":"新"}])"},
        {"empty new text is still sent", {}, "", R"([{"kind":"MARKDOWN","markdown":""}])"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        replyJson(201, R"({"id":"rev-2","turn_id":"turn-1","revision":2,"bubbles":[],)"
                       R"("created_at":"2026-12-15T04:09:33Z"})");
        EXPECT_EQ(run(repo().createRevision(turn(c.bubbles), c.markdown)).id, QStringLiteral("rev-2"));
        const RecordedRequest &sent = server.requests().last();
        EXPECT_EQ(sent.target, QByteArray("/v1/message-turns/turn-1/revisions"));
        // The turn's version travels as a quoted entity tag, so version 7 becomes "7" including
        // the quotes. This lets the server refuse an edit based on an outdated turn.
        EXPECT_EQ(sent.header("if-match"), QByteArray("\"7\""));
        EXPECT_TRUE(isKey(sent.header("idempotency-key"), QStringLiteral("turn-revision")));
        // Comparing the whole body also proves that nothing besides parts is sent.
        EXPECT_EQ(sent.body, ("{\"parts\":" + c.parts + "}").toUtf8());
    }
}

// Table of the remaining POST calls. A case queues its own reply and makes the call; the loop then
// checks what they have in common, such as method, content type and key label.
TEST_F(ChatRepositoryTest, BodiesAndPathsOfTheOtherCreations)
{
    // The persona's own id and the id of its current version are sent as separate fields, hence
    // two distinct values.
    Persona persona;
    persona.id = QStringLiteral("p-1");
    persona.currentVersion.id = QStringLiteral("pv-4");
    ChatRevision revision{QStringLiteral("rev-2")};
    const QByteArray branch =
        R"({"id":"br-2","conversation_id":"conv-1","name":"支线","created_at":"2026-12-15T04:09:33Z"})";

    struct Case
    {
        const char *name;
        // The lambdas capture by reference, so persona, revision and branch must outlive the loop
        // that runs them.
        std::function<void()> call;
        const char *target;
        const char *label;
        const char *body;
    };
    // Optional values are treated in two ways. A missing story bible and a blank branch name on a
    // resend leave their key out of the body, whereas createBranch with a blank name still sends
    // "name" as an empty string. Names with surrounding spaces are trimmed in both calls.
    const std::vector<Case> cases = {
        {"conversation with a story bible",
         [&] {
             replyJson(201, conversationJson());
             EXPECT_EQ(run(repo().createConversation(persona, QStringLiteral("sbv-1"))).id,
                       QStringLiteral("conv-1"));
         },
         "/v1/conversations", "conversation-create",
         R"({"persona_id":"p-1","persona_version_id":"pv-4","story_bible_version_id":"sbv-1"})"},
        {"conversation without one",
         [&] {
             replyJson(201, conversationJson());
             run(repo().createConversation(persona, std::nullopt));
         },
         "/v1/conversations", "conversation-create", R"({"persona_id":"p-1","persona_version_id":"pv-4"})"},
        {"retry",
         [&] {
             replyJson(202, generationStartJson());
             run(repo().retryTurn({turn(), "conn-1", "model-1", ChatDisplayMode::immersive}));
         },
         "/v1/message-turns/turn-1/retries", "turn-retry",
         R"({"chat_connection_id":"conn-1","provider_model_id":"model-1","display_mode":"IMMERSIVE"})"},
        {"resend with a branch name",
         [&] {
             replyJson(202, generationStartJson());
             run(repo().resendRevision(
                 {revision, " 编辑后的消息 ", "conn-1", "model-1", ChatDisplayMode::instant}));
         },
         "/v1/message-revisions/rev-2/resends", "revision-resend",
         R"({"branch_name":"编辑后的消息","chat_connection_id":"conn-1","provider_model_id":"model-1",)"
         R"("display_mode":"INSTANT"})"},
        {"resend with a blank branch name",
         [&] {
             replyJson(202, generationStartJson());
             run(repo().resendRevision({revision, "  ", "conn-1", "model-1", ChatDisplayMode::instant}));
         },
         "/v1/message-revisions/rev-2/resends", "revision-resend",
         R"({"chat_connection_id":"conn-1","provider_model_id":"model-1","display_mode":"INSTANT"})"},
        {"branch with its name trimmed",
         [&] {
             replyJson(201, branch);
             const ConversationBranch created =
                 run(repo().createBranch(conversation(), turn(), QStringLiteral(" 支线 ")));
             EXPECT_EQ(created.id, QStringLiteral("br-2"));
             EXPECT_EQ(created.name, QStringLiteral("支线"));
         },
         "/v1/conversations/conv-1/branches", "branch-create",
         R"({"from_turn_id":"turn-1","from_revision_id":"rev-1","name":"支线"})"},
        {"branch with a blank name",
         [&] {
             replyJson(201, branch);
             run(repo().createBranch(conversation(), turn(), QStringLiteral("   ")));
         },
         "/v1/conversations/conv-1/branches", "branch-create",
         R"({"from_turn_id":"turn-1","from_revision_id":"rev-1","name":""})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Requests pile up across cases. Requiring exactly one more than before ensures that
        // last() is the request of this case and that the call sent nothing extra.
        const auto before = server.requests().size();
        c.call();
        ASSERT_EQ(server.requests().size(), before + 1);
        const RecordedRequest &sent = server.requests().last();
        EXPECT_EQ(sent.method, QByteArray("POST"));
        EXPECT_EQ(sent.target, QByteArray(c.target));
        EXPECT_EQ(sent.header("content-type"), QByteArray("application/json; charset=utf-8"));
        EXPECT_TRUE(isKey(sent.header("idempotency-key"), QString::fromUtf8(c.label)));
        // Creations carry no version condition, in contrast to createRevision and deleteTurn.
        EXPECT_FALSE(sent.hasHeader("if-match"));
        EXPECT_EQ(bodyOf(sent), c.body);
    }
}

TEST_F(ChatRepositoryTest, DeleteTurnSendsTheVersionAndExpects204)
{
    server.reply(204);
    run(repo().deleteTurn(turn()));
    EXPECT_EQ(request(0).method, QByteArray("DELETE"));
    EXPECT_EQ(request(0).target, QByteArray("/v1/message-turns/turn-1"));
    EXPECT_EQ(request(0).header("if-match"), QByteArray("\"7\""));
    EXPECT_FALSE(request(0).hasHeader("content-type"));
    EXPECT_FALSE(request(0).hasHeader("idempotency-key"));
    EXPECT_TRUE(request(0).body.isEmpty());

    // Although 200 is a success status, deleteTurn accepts only 204 and reports this answer as
    // rejected.
    replyJson(200, "{}");
    EXPECT_EQ(chatFailureOf(repo().deleteTurn(turn())),
              chatFailure(Kind::rejected, "请求未能完成，请检查设置后重试。"));
    // Status 428 means that a precondition is required; it is shown to the user as a conflict,
    // with the advice to refresh.
    server.reply(428);
    EXPECT_EQ(chatFailureOf(repo().deleteTurn(turn())),
              chatFailure(Kind::conflict, "内容已在其他设备更新，请刷新后重试。"));
}

TEST_F(ChatRepositoryTest, CancelGenerationHasNoBodyAndNoContentType)
{
    // The body is not valid JSON despite its content type, so the call succeeds only if it goes by
    // the status and leaves the body unparsed.
    server.reply(202, {{"content-type", "application/json"}}, "not read");
    run(repo().cancelGeneration(QStringLiteral("run-1")));
    EXPECT_EQ(request(0).method, QByteArray("POST"));
    EXPECT_EQ(request(0).target, QByteArray("/v1/generation-runs/run-1/cancellations"));
    EXPECT_FALSE(request(0).hasHeader("content-type"));
    EXPECT_TRUE(request(0).body.isEmpty());
    EXPECT_TRUE(isKey(request(0).header("idempotency-key"), QStringLiteral("generation-cancel")));
    EXPECT_EQ(request(0).header("authorization"), QByteArray("Bearer tok-1"));

    server.reply(404);
    EXPECT_EQ(chatFailureOf(repo().cancelGeneration(QStringLiteral("run-1"))),
              chatFailure(Kind::rejected, "内容不存在或你没有访问权限。"));
}

TEST_F(ChatRepositoryTest, ListConversationsQuery)
{
    struct Case
    {
        const char *name;
        ListConversationsQuery query;
        const char *target;
    };
    // In the search case the outer spaces go, inner spaces become +, and a literal plus must
    // become %2B to stay distinguishable from them. The characters & and = are escaped so they
    // can't start another parameter. A search of only spaces and a tab is left out altogether,
    // while status is sent even for the default query.
    const std::vector<Case> cases = {
        {"default", {}, "/v1/conversations?status=ACTIVE"},
        {"search trimmed and form-encoded",
         {QStringLiteral("  a b+c&d=e 中文 "), ConversationStatus::active},
         "/v1/conversations?status=ACTIVE&search=a+b%2Bc%26d%3De+%E4%B8%AD%E6%96%87"},
        {"blank search",
         {QStringLiteral(" \t "), ConversationStatus::archived},
         "/v1/conversations?status=ARCHIVED"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        replyJson(200, R"({"items":[)" + conversationJson("c-1") + "," + conversationJson("c-2") + "]}");
        const QList<Conversation> items = run(repo().listConversations(c.query));
        ASSERT_EQ(items.size(), 2);
        // Checking the second item shows that the order of the answer is kept.
        EXPECT_EQ(items[1].id, QStringLiteral("c-2"));
        EXPECT_EQ(server.requests().last().method, QByteArray("GET"));
        EXPECT_EQ(server.requests().last().target, QByteArray(c.target));
        EXPECT_TRUE(server.requests().last().body.isEmpty());
    }
}

TEST_F(ChatRepositoryTest, ReadsAndIdentifierPaths)
{
    // The id contains characters that have a meaning in a URL. Escaped, it stays a single path
    // segment: the slash becomes %2F, and the space %20 rather than the + used in queries.
    replyJson(200, conversationJson("a/b 中?#%"));
    EXPECT_EQ(run(repo().getConversation(QStringLiteral("a/b 中?#%"))).id, QStringLiteral("a/b 中?#%"));
    EXPECT_EQ(request(0).target, QByteArray("/v1/conversations/a%2Fb%20%E4%B8%AD%3F%23%25"));

    replyJson(200, R"({"items":[)" + turnJson("t-1") + "," + turnJson("t-2") + "]}");
    const QList<ChatTurn> turns = run(repo().listTurns(QStringLiteral("conv-1")));
    ASSERT_EQ(turns.size(), 2);
    EXPECT_EQ(turns[0].plainText(), QStringLiteral("你好"));
    EXPECT_EQ(request(1).target, QByteArray("/v1/conversations/conv-1/turns"));

    // An identifier that would change the path is refused before anything is sent.
    for (const char *id : {"", ".", ".."}) {
        SCOPED_TRACE(id);
        // An empty id would leave the path of the collection, and the dot segments can be resolved
        // away, with ".." reaching the parent path. The failure matches the one for a 404 in the
        // cancellation test.
        EXPECT_EQ(chatFailureOf(repo().getConversation(QString::fromUtf8(id))),
                  chatFailure(Kind::rejected, "内容不存在或你没有访问权限。"));
    }
    EXPECT_EQ(server.requests().size(), 2);
}

// A turn whose text is `characters` copies of `character` (UTF-8).
QByteArray turnOf(int index, const char *character, int characters)
{
    QByteArray markdown;
    for (int i = 0; i < characters; ++i)
        markdown.append(character);
    QByteArray turn = turnJson("t-" + QByteArray::number(index));
    // Relies on turnJson using this text as the message. The length is counted in characters, not
    // bytes: 4,000 copies of a three-byte character make 12,000 bytes.
    turn.replace(QByteArray("你好"), markdown);
    return turn;
}

// The answer of `count` such turns.
QByteArray turnList(int count, const char *character, int characters)
{
    QByteArray body = R"({"items":[)";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            body.append(',');
        body.append(turnOf(i, character, characters));
    }
    return body + "]}";
}

TEST_F(ChatRepositoryTest, ALongHistoryOpensWithinItsOwnLimitAndPastItSaysSo)
{
    // 10,000 turns of 4,000 characters fit, even with every character four bytes long.
    EXPECT_LT(10000 * qint64(turnOf(9999, "😀", 4000).size()) + 20, HttpChatRepository::turnListBodyBytes);

    // Past the client's usual 16 MiB bound, under the list's own.
    const QByteArray long17 = turnList(1450, "长", 4000);
    // Guards the premise: 1,450 turns of 12,000 text bytes give 17.4 million, above the 16,777,216
    // of 16 MiB. With a smaller body the test would pass without touching the larger limit.
    ASSERT_GT(long17.size(), ResponseLimits::defaultBodyBytes);
    replyJson(200, long17);
    const QList<ChatTurn> turns = run(repo().listTurns(QStringLiteral("conv-1")), std::chrono::seconds(60));
    ASSERT_EQ(turns.size(), 1450);
    EXPECT_EQ(turns.last().id, QStringLiteral("t-1449"));
    EXPECT_EQ(turns.last().plainText(), QString(4000, QChar(u'长')));

    // Past the list's bound (made small here): announced, or growing past it unannounced. The
    // message says why; it does not send the user to check the network.
    const QByteArray long1 = turnList(100, "长", 4000);
    // The text alone is 100 times 12,000, or 1.2 million bytes, which is over the 1,048,576 set
    // below.
    ASSERT_GT(long1.size(), 1024 * 1024);
    repo().setTurnListLimit(1024 * 1024);
    // The size in the message follows the limit in force, here 1 MB for 1024 * 1024 bytes.
    const ChatFailure tooLong =
        chatFailure(Kind::rejected, "这个会话的记录超过 1 MB，本机无法一次读取，暂时不能打开。");
    replyJson(200, long1);
    EXPECT_EQ(chatFailureOf(repo().listTurns(QStringLiteral("conv-1"))), tooLong);
    // Pieces of 64 KiB, the last one shorter. Sixteen of them make exactly 1 MiB, so the limit is
    // crossed in the seventeenth, after much of the list has already arrived.
    QList<QByteArray> chunks;
    for (qsizetype at = 0; at < long1.size(); at += 64 * 1024)
        chunks.append(long1.mid(at, 64 * 1024));
    server.replyChunked(200, {{"content-type", "application/json"}}, chunks);
    EXPECT_EQ(chatFailureOf(repo().listTurns(QStringLiteral("conv-1"))), tooLong);

    // Within the bound, chunked, it opens.
    repo().setTurnListLimit(2 * 1024 * 1024);
    // The same chunks as before, so the raised limit alone accounts for the different outcome.
    server.replyChunked(200, {{"content-type", "application/json"}}, chunks);
    EXPECT_EQ(run(repo().listTurns(QStringLiteral("conv-1"))).size(), 100);
}

// Read while it arrives, a long answer fails as a whole one would: the first turn's own message, or
// the generic one when the text itself is faulty anywhere, also after that turn.
TEST_F(ChatRepositoryTest, ALongHistoryReadAsItArrivesFailsAsAWholeAnswer)
{
    const auto chunksOf = [](const QByteArray &body) {
        QList<QByteArray> chunks;
        for (qsizetype at = 0; at < body.size(); at += 64 * 1024)
            chunks.append(body.mid(at, 64 * 1024));
        return chunks;
    };
    // About 3.6 MB of turns. Searching from the middle puts the faulty role roughly 1.8 MB in, so
    // it is met well after reading has begun.
    QByteArray unknownRole = turnList(300, "长", 4000);
    const qsizetype role = unknownRole.indexOf(R"("role":"USER")", unknownRole.size() / 2);
    // indexOf gives -1 when nothing is found, and the replacement below needs a real position.
    ASSERT_GT(role, 0);
    // The 13 bytes replaced are the whole "role":"USER" pair. Only the case changes, so role names
    // are matched case-sensitively.
    unknownRole.replace(role, 13, R"("role":"user")");
    // chopped(1) removes the closing brace. The second case leaves it off, and the third adds a
    // repeated key and closes the object again. Both still contain the unknown role, yet the
    // generic format message is expected: a fault in the JSON itself outranks the error of an
    // earlier turn.
    const struct
    {
        const char *name;
        QByteArray body;
        ChatFailure failure;
    } cases[] = {
        {"a turn past the first megabyte", unknownRole,
         chatFailure(Kind::protocol, "服务返回了未知的消息角色。")},
        {"a malformed end after that turn", unknownRole.chopped(1),
         chatFailure(Kind::protocol, "服务响应格式异常，请稍后重试。")},
        {"a duplicate key after that turn", unknownRole.chopped(1) + R"(,"a":1,"a":1})",
         chatFailure(Kind::protocol, "服务响应格式异常，请稍后重试。")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.replyChunked(200, {{"content-type", "application/json"}}, chunksOf(c.body));
        EXPECT_EQ(chatFailureOf(repo().listTurns(QStringLiteral("conv-1"))), c.failure);
    }
}

// Maps statuses, unexpected JSON shapes, failed token recovery and a closed repository to the
// failures users see. The recovery steps change fixture state, so their order matters.
TEST_F(ChatRepositoryTest, Failures)
{
    replyJson(503, "{}");
    EXPECT_EQ(chatFailureOf(repo().getConversation(QStringLiteral("c"))),
              chatFailure(Kind::connectivity, "OvrelChat 服务暂时不可用，请稍后重试。"));
    // Valid JSON, but an array where an object is required, which counts as a protocol failure
    // just like malformed text.
    replyJson(200, R"([1])");
    EXPECT_EQ(chatFailureOf(repo().getConversation(QStringLiteral("c"))),
              chatFailure(Kind::protocol, "服务响应格式异常，请稍后重试。"));
    replyJson(200, R"({"items":{}})");
    EXPECT_EQ(chatFailureOf(repo().listTurns(QStringLiteral("c"))),
              chatFailure(Kind::protocol, "服务响应格式异常，请稍后重试。"));
    // The conversation list is read off the UI thread: its failures come back as they were.
    for (const char *body : {R"({"items":{}})", R"({"items":[{"id":1}]})", "{\"items\":["}) {
        SCOPED_TRACE(body);
        replyJson(200, body);
        EXPECT_EQ(chatFailureOf(repo().listConversations({})),
                  chatFailure(Kind::protocol, "服务响应格式异常，请稍后重试。"));
    }
    replyJson(503, "{}");
    EXPECT_EQ(chatFailureOf(repo().listConversations({})),
              chatFailure(Kind::connectivity, "OvrelChat 服务暂时不可用，请稍后重试。"));

    // Recovery itself breaks down here, which says nothing about whether the session is still
    // valid. It is therefore reported as a connection problem and expiries stays at 0.
    server.reply(401);
    recoveryFails = true;
    EXPECT_EQ(chatFailureOf(repo().getConversation(QStringLiteral("c"))),
              chatFailure(Kind::connectivity, "网络连接中断，请检查网络后重试。"));
    EXPECT_EQ(expiries, 0);

    // This time recovery completes but yields no token. That does mean the session is over: the
    // failure becomes authentication and expiry is signalled once.
    server.reply(401);
    recoveryFails = false;
    recoveredToken = std::nullopt;
    EXPECT_EQ(chatFailureOf(repo().getConversation(QStringLiteral("c"))),
              chatFailure(Kind::authentication, "登录已过期，请重新登录。"));
    EXPECT_EQ(expiries, 1);

    // A token is set again before closing, so the failure can't be put down to the expired session
    // above. The unchanged request count shows that a closed repository fails without contacting
    // the server.
    const auto sent = server.requests().size();
    token = QStringLiteral("tok-3");
    repo().close();
    EXPECT_EQ(chatFailureOf(repo().getConversation(QStringLiteral("c"))),
              chatFailure(Kind::connectivity, "网络连接中断，请检查网络后重试。"));
    EXPECT_EQ(server.requests().size(), sent);
}

// The base address is checked in the constructor, before any request is made. One address uses
// plain http; the other uses https but carries a query string, which would get in the way of
// appending paths.
TEST_F(ChatRepositoryTest, BadBaseUrlFailsConstruction)
{
    for (const char *url : {"http://api.example/v1", "https://api.example/v1?x=1"}) {
        SCOPED_TRACE(url);
        EXPECT_THROW(HttpChatRepository client(callbacks(), QString::fromUtf8(url)), ArgumentError);
    }
}

} // namespace
} // namespace ovrel::test
