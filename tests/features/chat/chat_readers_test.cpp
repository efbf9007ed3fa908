/*
 * Checks the readers that turn chat JSON into models, and the decoding of a response body that
 * comes before them. Each test starts from a valid JSON text, changes one or two keys in a copy
 * and looks at either the model or the failure. Refusals are protocol failures with a generic
 * message, or with a more specific one when an enum text is not known. Since an object can hold
 * several faults, the order in which fields are read is part of the behaviour. The last test holds
 * the reader that works straight from bytes to the results of the tree-based one.
 */
#include "chat_models_fixture.h"
#include "features/chat_client/chat_readers.h"

#include <gtest/gtest.h>

using namespace ovrel;
using ovrel::test::failureOf;
using ovrel::test::generic;
using ovrel::test::jsonObject;
using ovrel::test::with;
using ovrel::test::without;

namespace {

// The times differ in form on purpose: one has an offset and milliseconds, one has whole seconds
// and one has a single decimal. Each test parses this text anew, so changes never carry over.
const char *const conversationJson = R"({
  "id": "c1", "persona_id": "p1", "persona_version_id": "pv1", "title": "晚安",
  "status": "ACTIVE", "pinned": false, "active_branch_id": "b1",
  "last_message_at": "2026-03-01T08:00:00.250+08:00", "version": 3,
  "created_at": "2026-03-01T00:00:00Z", "updated_at": "2026-03-01T00:00:01.5Z"
})";

// current_revision stands before the turn's own id, and parts before index, so a reader cannot
// rely on keys arriving in the order it wants them. The spaces in " 你好 " show whether a text is
// kept as it came.
const char *const turnJson = R"({
  "current_revision": {"id": "r1", "revision": 2, "bubbles": [
    {"parts": [{"kind": "MARKDOWN", "id": "m1", "markdown": " 你好 ", "language": null,
                "attachment_id": null, "quoted_turn_id": null, "quoted_revision_id": null}], "index": 0}
  ]},
  "id": "t1", "conversation_id": "c1", "branch_id": "b1", "generation_run_id": null,
  "role": "USER", "ordinal": 4, "status": "COMPLETED", "version": 7,
  "created_at": "2026-03-01T00:00:00Z"
})";

// description is empty while personality is null, so a reader that merges the two is caught.
const char *const personaJson = R"({
  "current_version": {"id": "pv1", "revision": 1, "created_at": "2026-03-01T00:00:00Z",
    "content": {"name": "林夏", "description": "", "personality": null, "speaking_style": "温柔",
                "relationship": null, "worldview": null, "boundaries": null, "initial_scene": null,
                "visual_appearance": null}},
  "id": "p1", "status": "ACTIVE", "version": 5,
  "created_at": "2026-03-01T00:00:00Z", "updated_at": "2026-03-02T00:00:00Z"
})";

const char *const storyDraftJson = R"({
  "id": "d1", "persona_id": "p1", "status": "SUCCEEDED", "story_bible_version_id": "sb1",
  "last_event_seq": 9, "error": null
})";

// world_rules is empty and still valid here. revision and version have different numbers, so
// mixing them up would show.
const char *const storyBibleJson = R"({
  "id": "sb1", "persona_id": "p1", "revision": 1, "status": "DRAFT",
  "world_rules": "", "character_relationships": "相识多年", "timeline_start": "春天",
  "opening_scene": "雨夜", "boundaries": "无", "narrative_goal": "重逢", "version": 2
})";

boost::json::object partJson(const char *text)
{
    return jsonObject(text);
}

// A turn whose single bubble holds `part`.
boost::json::object turnWithPart(const boost::json::object &part)
{
    // A fresh turn is parsed for each call. The revision is taken by reference, so the new part
    // lands in the turn that is returned and not in a copy. This relies on turnJson having one
    // bubble with one part.
    auto turn = jsonObject(turnJson);
    auto &revision = turn["current_revision"].as_object();
    revision["bubbles"].as_array()[0].as_object()["parts"].as_array()[0] = part;
    return turn;
}

} // namespace

TEST(ChatReaders, ConversationReadsEveryField)
{
    const Conversation c = parseConversation(jsonObject(conversationJson));
    EXPECT_EQ(c.id, "c1");
    EXPECT_EQ(c.title, QStringLiteral("晚安"));
    EXPECT_EQ(c.status, ConversationStatus::active);
    EXPECT_FALSE(c.pinned);
    EXPECT_EQ(c.activeBranchId, "b1");
    ASSERT_TRUE(c.lastMessageAt.has_value());
    // The text says 08:00:00.250 at +08:00, and eight hours less gives 00:00:00.250 UTC. toUTC()
    // lets the check hold whichever offset the reader keeps.
    EXPECT_EQ(c.lastMessageAt->toUTC(), QDateTime(QDate(2026, 3, 1), QTime(0, 0, 0, 250), Qt::UTC));
    EXPECT_EQ(c.version, 3);
    // A single decimal is a fraction of a second, so "01.5" is 1 second and 500 milliseconds, not
    // 5.
    EXPECT_EQ(c.updatedAt, QDateTime(QDate(2026, 3, 1), QTime(0, 0, 1, 500), Qt::UTC));
}

// One change to a valid object and the outcome expected from it. In value, nullptr and "null"
// differ: the first removes the key, the second sets it to JSON null. The message pointers taken
// from generic stay valid because that string lives as long as the program.
struct FieldCase
{
    const char *name;
    const char *key;
    const char *value;   // JSON text; nullptr removes the key
    const char *message; // nullptr: accepted
};

TEST(ChatReaders, ConversationFieldTable)
{
    // An integer must be written as one: 3 is read, while 3.0 and 1e2 are refused although their
    // values are whole. 9223372036854775808 is one above the largest int64, and -1 passes because
    // the sign is not checked. A required text is refused when it is empty but not when it is
    // blank. For a status, an empty text is a generic fault and another unlisted text gets the
    // specific message. last_message_at may be null or absent, but when given it must be a full
    // time with an offset.
    const FieldCase cases[] = {
        {"empty title refused", "title", R"("")", generic.c_str()},
        {"blank title kept", "title", R"(" ")", nullptr},
        {"title missing", "title", nullptr, generic.c_str()},
        {"title not a string", "title", "7", generic.c_str()},
        {"version 3", "version", "3", nullptr},
        {"version 3.0", "version", "3.0", generic.c_str()},
        {"version 1e2", "version", "1e2", generic.c_str()},
        {"version as text", "version", R"("3")", generic.c_str()},
        {"version beyond int64", "version", "9223372036854775808", generic.c_str()},
        {"negative version literal", "version", "-1", nullptr},
        {"last_message_at null", "last_message_at", "null", nullptr},
        {"last_message_at absent", "last_message_at", nullptr, nullptr},
        {"last_message_at empty", "last_message_at", R"("")", generic.c_str()},
        {"last_message_at without offset", "last_message_at", R"("2026-03-01T00:00:00")", generic.c_str()},
        {"created_at null", "created_at", "null", generic.c_str()},
        {"created_at empty", "created_at", R"("")", generic.c_str()},
        {"created_at impossible date", "created_at", R"("2026-02-30T00:00:00Z")", generic.c_str()},
        {"status lower case", "status", R"("active")", "服务返回了未知的会话状态。"},
        {"status padded", "status", R"(" ACTIVE")", "服务返回了未知的会话状态。"},
        {"status archived", "status", R"("ARCHIVED")", nullptr},
        {"status empty is generic", "status", R"("")", generic.c_str()},
        {"pinned as text", "pinned", R"("true")", generic.c_str()},
        {"pinned as number", "pinned", "1", generic.c_str()},
        {"active_branch_id empty", "active_branch_id", R"("")", generic.c_str()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The change is made to a newly parsed object, so each row carries exactly one fault or
        // none.
        const auto object = with(jsonObject(conversationJson), c.key, c.value);
        const auto failure = failureOf([&] { parseConversation(object); });
        if (c.message == nullptr) {
            EXPECT_FALSE(failure.thrown) << failure.message;
        } else {
            EXPECT_TRUE(failure.thrown);
            EXPECT_EQ(failure.kind, FailureKind::protocol);
            EXPECT_EQ(failure.message, c.message);
        }
    }
    // The table shows only that these values are accepted; here the stored results are checked.
    // The blank title is not trimmed, and a null time becomes an empty optional.
    EXPECT_EQ(parseConversation(with(jsonObject(conversationJson), "title", R"(" ")")).title, " ");
    EXPECT_FALSE(
        parseConversation(with(jsonObject(conversationJson), "last_message_at", "null")).lastMessageAt);
    EXPECT_EQ(parseConversation(with(jsonObject(conversationJson), "status", R"("ARCHIVED")")).status,
              ConversationStatus::archived);
}

TEST(ChatReaders, FirstFaultInReadingOrderDecidesTheMessage)
{
    // Most rows hold two faults with different messages, so the message tells which one the reader
    // met first. read is a std::function so that readers with different result types fit one
    // table.
    struct OrderCase
    {
        const char *name;
        boost::json::object object;
        std::function<void(const boost::json::object &)> read;
        std::string message;
    };
    // The wrappers drop the result, because only the failure matters here.
    const auto readConversation = [](const boost::json::object &o) { parseConversation(o); };
    const auto readTurn = [](const boost::json::object &o) { parseTurn(o); };
    const auto readDraft = [](const boost::json::object &o) { parseStoryDraft(o); };
    const auto readPersona = [](const boost::json::object &o) { parsePersona(o); };

    // The lower-case kind would give the message for unknown content, provided the reader gets as
    // far as the bubbles.
    auto badBubbleTurn = turnWithPart(partJson(R"({"kind": "markdown", "id": "m1"})"));
    // A turn uses its revision in two steps. Its absence is reported before a bad role, yet a
    // fault in its bubbles comes only after the role and status, and before the turn's version. A
    // persona works likewise: a bad status is reported before the empty name inside
    // current_version. "draft error alone" shows that the error text is itself a fault, which the
    // row above it hides behind the status. Moving a read in a parser changes which message the
    // user gets.
    const OrderCase cases[] = {
        {"missing id before a lower-case status",
         with(with(jsonObject(conversationJson), "id", nullptr), "status", R"("active")"), readConversation,
         generic},
        {"lower-case status before a 3.0 version",
         with(with(jsonObject(conversationJson), "status", R"("active")"), "version", "3.0"),
         readConversation, "服务返回了未知的会话状态。"},
        {"current_revision is taken before the role",
         with(with(jsonObject(turnJson), "current_revision", nullptr), "role", R"("user")"), readTurn,
         generic},
        {"role before status", with(with(jsonObject(turnJson), "role", R"("user")"), "status", R"("DONE")"),
         readTurn, "服务返回了未知的消息角色。"},
        {"status before the revision's bubbles", with(badBubbleTurn, "status", R"("DONE")"), readTurn,
         "服务返回了未知的消息状态。"},
        {"bubbles before the turn's version", with(badBubbleTurn, "version", "7.0"), readTurn,
         "服务返回了未知的消息内容。"},
        {"draft error is checked after the status",
         with(with(jsonObject(storyDraftJson), "error", R"("boom")"), "status", R"("queued")"), readDraft,
         "服务返回了未知的故事草案状态。"},
        {"draft error alone", with(jsonObject(storyDraftJson), "error", R"("boom")"), readDraft, generic},
        {"persona status before the version content",
         with(
             with(jsonObject(personaJson), "status", R"("active")"), "current_version",
             R"({"id": "pv1", "revision": 1, "content": {"name": ""}, "created_at": "2026-03-01T00:00:00Z"})"),
         readPersona, "服务返回了未知的人格状态。"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto failure = failureOf([&] { c.read(c.object); });
        EXPECT_TRUE(failure.thrown);
        EXPECT_EQ(failure.kind, FailureKind::protocol);
        EXPECT_EQ(failure.message, c.message);
    }
}

TEST(ChatReaders, TurnWithItsBubblesAndParts)
{
    auto object = jsonObject(turnJson);
    // Three kinds of part are spread over two bubbles to check both nesting and order. Some parts
    // also carry keys that belong to another kind, which must not leak into the result.
    object["current_revision"].as_object()["bubbles"] = json::parse(QByteArrayView(R"([
      {"parts": [
        {"kind": "QUOTE", "id": "q1", "quoted_excerpt": "上一句", "quoted_turn_id": "t0", "quoted_revision_id": "r0"},
        {"kind": "ATTACHMENT", "id": "a1", "markdown": "ignored", "attachment_id": "att1",
         "attachment_kind": "IMAGE", "alt_text": "猫"}
      ], "index": 0},
      {"parts": [{"kind": "CODE", "id": "k1", "code": "x = 1", "language": "python",
                  "attachment_kind": "WHATEVER", "alt_text": "not read"}], "index": 1}
    ])"));
    // The base turn has null here and the role USER, so these two values show that the fields are
    // really read.
    object["generation_run_id"] = "run-1";
    object["role"] = "SYSTEM_EVENT";
    const ChatTurn turn = parseTurn(object);
    EXPECT_EQ(turn.id, "t1");
    EXPECT_EQ(turn.branchId, "b1");
    EXPECT_EQ(turn.generationRunId, std::optional<QString>("run-1"));
    EXPECT_EQ(turn.role, ChatMessageRole::systemEvent);
    EXPECT_EQ(turn.ordinal, 4);
    EXPECT_EQ(turn.status, ChatTurnStatus::completed);
    EXPECT_EQ(turn.currentRevisionId, "r1");
    EXPECT_EQ(turn.version, 7);
    ASSERT_EQ(turn.bubbles.size(), 2);
    ASSERT_EQ(turn.bubbles[0].parts.size(), 2);

    const ChatMessagePart &quote = turn.bubbles[0].parts[0];
    EXPECT_EQ(quote.kind, ChatPartKind::quote);
    // A quote takes its text from quoted_excerpt, not from the "markdown" key.
    EXPECT_EQ(quote.text, std::optional<QString>(QStringLiteral("上一句")));
    EXPECT_EQ(quote.quotedTurnId, std::optional<QString>("t0"));
    EXPECT_EQ(quote.quotedRevisionId, std::optional<QString>("r0"));

    const ChatMessagePart &attachment = turn.bubbles[0].parts[1];
    EXPECT_EQ(attachment.kind, ChatPartKind::attachment);
    // The part has "markdown": "ignored", but an attachment has no text key of its own, so the
    // text stays empty.
    EXPECT_FALSE(attachment.text);
    EXPECT_EQ(attachment.attachmentId, std::optional<QString>("att1"));
    EXPECT_EQ(attachment.attachmentKind, ChatAttachmentKind::image);
    EXPECT_EQ(attachment.altText, std::optional<QString>(QStringLiteral("猫")));

    const ChatMessagePart &code = turn.bubbles[1].parts[0];
    EXPECT_EQ(code.kind, ChatPartKind::code);
    EXPECT_EQ(code.text, std::optional<QString>("x = 1"));
    // "WHATEVER" would be refused on an attachment. On a code part it is not even looked at, so it
    // neither fails nor sets a value.
    EXPECT_FALSE(code.attachmentKind);
    EXPECT_FALSE(code.altText);
}

TEST(ChatReaders, PartTable)
{
    // attachment_kind differs from the other enums: a number gives the message for an unknown kind
    // instead of the generic one, and null or a missing key is accepted. An empty attachment_id is
    // kept while an empty part id is refused. language and quoted_turn_id mean nothing to an
    // attachment, but a wrong type in them still fails the part.
    const FieldCase cases[] = {
        // key/value are applied to this ATTACHMENT part
        {"attachment kind FILE", "attachment_kind", R"("FILE")", nullptr},
        {"attachment kind null", "attachment_kind", "null", nullptr},
        {"attachment kind absent", "attachment_kind", nullptr, nullptr},
        {"attachment kind lower case", "attachment_kind", R"("image")", "服务返回了未知的附件类型。"},
        {"attachment kind other text", "attachment_kind", R"("VIDEO")", "服务返回了未知的附件类型。"},
        {"attachment kind number", "attachment_kind", "1", "服务返回了未知的附件类型。"},
        {"alt text not a string", "alt_text", "false", generic.c_str()},
        {"attachment id empty is kept", "attachment_id", R"("")", nullptr},
        {"attachment id number", "attachment_id", "3", generic.c_str()},
        {"part id empty", "id", R"("")", generic.c_str()},
        {"part id missing", "id", nullptr, generic.c_str()},
        {"kind lower case", "kind", R"("attachment")", "服务返回了未知的消息内容。"},
        {"kind unknown", "kind", R"("VIDEO")", "服务返回了未知的消息内容。"},
        {"kind missing", "kind", nullptr, generic.c_str()},
        {"language not a string", "language", "1", generic.c_str()},
        {"quoted turn id number", "quoted_turn_id", "1", generic.c_str()},
    };
    const auto part = partJson(
        R"({"kind": "ATTACHMENT", "id": "a1", "attachment_id": "att1", "attachment_kind": "IMAGE", "alt_text": null})");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The changed part is put into a whole turn, so each row also covers the way from
        // parseTurn() down to the part.
        const auto object = turnWithPart(with(part, c.key, c.value));
        const auto failure = failureOf([&] { parseTurn(object); });
        if (c.message == nullptr) {
            EXPECT_FALSE(failure.thrown) << failure.message;
        } else {
            EXPECT_TRUE(failure.thrown);
            EXPECT_EQ(failure.message, c.message);
        }
    }
    // Gives the parsed kind by value, so nothing refers to the temporary turn after the call.
    const auto kindOf = [&](const char *value) {
        return parseTurn(turnWithPart(with(part, "attachment_kind", value)))
            .bubbles[0]
            .parts[0]
            .attachmentKind;
    };
    // The table says only that these inputs are accepted. This tells "FILE" from "IMAGE", and null
    // from a default kind.
    EXPECT_EQ(kindOf(R"("FILE")"), ChatAttachmentKind::file);
    EXPECT_FALSE(kindOf("null"));

    // The text key follows the kind; a Markdown part with "markdown" null has no text.
    const auto markdown = parseTurn(turnWithPart(partJson(R"({"kind": "MARKDOWN", "id": "m", "markdown": null,
        "code": "not mine"})")));
    EXPECT_FALSE(markdown.bubbles[0].parts[0].text);
    // An empty Markdown text is still a text, unlike null, and the optional must keep that
    // difference.
    const auto empty =
        parseTurn(turnWithPart(partJson(R"({"kind": "MARKDOWN", "id": "m", "markdown": ""})")));
    EXPECT_EQ(empty.bubbles[0].parts[0].text, std::optional<QString>(""));
}

TEST(ChatReaders, BubbleAndRevisionShapes)
{
    // Replaces the bubbles within an otherwise valid turn, so a failure can come from nothing
    // else.
    const auto withBubbles = [](const char *bubbles) {
        auto object = jsonObject(turnJson);
        object["current_revision"].as_object()["bubbles"] = json::parse(QByteArrayView(bubbles));
        return object;
    };
    // Empty lists are valid at both levels: a revision without bubbles and a bubble without parts.
    // An element of the wrong type is refused and not skipped, and index follows the same integer
    // rule as version, so 0.0 fails.
    const struct
    {
        const char *name;
        const char *bubbles;
        bool ok;
    } cases[] = {
        {"no bubbles", "[]", true},
        {"bubble not an object", "[[]]", false},
        {"bubble null", "[null]", false},
        {"parts missing", R"([{"index": 0}])", false},
        {"part not an object", R"([{"parts": ["MARKDOWN"], "index": 0}])", false},
        {"index 0.0", R"([{"parts": [], "index": 0.0}])", false},
        {"index missing", R"([{"parts": []}])", false},
        {"empty parts", R"([{"parts": [], "index": 0}])", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto object = withBubbles(c.bubbles);
        const auto failure = failureOf([&] { parseTurn(object); });
        EXPECT_EQ(failure.thrown, !c.ok);
        if (failure.thrown) {
            EXPECT_EQ(failure.message, generic);
        }
    }

    auto turn = jsonObject(turnJson);
    // The revision's own number is checked too, so 2.5 fails the turn.
    turn["current_revision"].as_object()["revision"] = 2.5;
    EXPECT_EQ(failureOf([&] { parseTurn(turn); }).message, generic);
    // A missing conversation_id fails the turn even though the rest of it is complete.
    EXPECT_EQ(failureOf([&] { parseTurn(without(jsonObject(turnJson), "conversation_id")); }).message,
              generic);
    EXPECT_EQ(
        failureOf([&] { parseTurn(with(jsonObject(turnJson), "created_at", R"("yesterday")")); }).message,
        generic);

    // A revision read on its own needs turn_id and created_at, which the revision inside turnJson
    // does not have.
    const auto revision = jsonObject(R"({"id": "r2", "turn_id": "t1", "revision": 3,
        "bubbles": [{"parts": [], "index": 0}], "created_at": "2026-03-01T00:00:00Z"})");
    EXPECT_EQ(parseChatRevision(revision).id, "r2");
    // The part rules are the same as inside a turn: an unlisted kind gives the content message.
    EXPECT_EQ(failureOf([&] {
                  parseChatRevision(with(revision, "bubbles", R"([{"parts": [{"kind": "X", "id": "i"}],
        "index": 0}])"));
              }).message,
              "服务返回了未知的消息内容。");
    EXPECT_EQ(failureOf([&] { parseChatRevision(with(revision, "turn_id", nullptr)); }).message, generic);

    // The blank name is kept and an empty one is refused, as with a conversation title. The
    // expected branch has just the id and the name.
    const auto branch = jsonObject(
        R"({"id": "b2", "conversation_id": "other", "name": " ", "created_at": "2026-03-01T00:00:00Z"})");
    EXPECT_EQ(parseConversationBranch(branch), (ConversationBranch{"b2", " "}));
    EXPECT_EQ(failureOf([&] { parseConversationBranch(with(branch, "name", R"("")")); }).message, generic);
}

TEST(ChatReaders, GenerationStartAndLists)
{
    // The answer is put together from a valid turn and two ids, so the nested turn passes through
    // the normal turn rules.
    boost::json::object start;
    start["user_turn"] = jsonObject(turnJson);
    start["output_turn_id"] = "t2";
    start["generation_run_id"] = "run-9";
    const GenerationStart read = parseGenerationStart(start);
    EXPECT_EQ(read.userTurn.id, "t1");
    EXPECT_EQ(read.outputTurnId, "t2");
    EXPECT_EQ(read.generationRunId, "run-9");
    EXPECT_EQ(failureOf([&] { parseGenerationStart(with(start, "output_turn_id", R"("")")); }).message,
              generic);
    // An array in place of the turn object is a generic fault, not a turn with nothing in it.
    EXPECT_EQ(failureOf([&] { parseGenerationStart(with(start, "user_turn", "[]")); }).message, generic);

    boost::json::object list;
    list["items"] = boost::json::array{jsonObject(conversationJson), jsonObject(conversationJson)};
    // The two elements start out equal. Changing one id is what lets the test see that both are
    // read and that their order is kept.
    list["items"].as_array()[1].as_object()["id"] = "c2";
    const auto conversations = parseConversationItems(list);
    ASSERT_EQ(conversations.size(), 2);
    EXPECT_EQ(conversations[1].id, "c2");
    EXPECT_TRUE(parseConversationItems(jsonObject(R"({"items": []})")).isEmpty());

    // A missing list is a fault, unlike the empty list above. In the last row the first element
    // has no id, and the id is read before the status, so "x" never leads to the status message.
    const struct
    {
        const char *name;
        const char *items;
        std::string message;
    } bad[] = {
        {"items missing", nullptr, generic},
        {"items an object", "{}", generic},
        {"element not an object", "[1]", generic},
        {"first bad element decides", R"([{"status": "x"}, 5])", generic},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.name);
        // For the first row the value is nullptr, which removes a key that is not there and leaves
        // the body as {}.
        const auto body = with(jsonObject("{}"), "items", c.items);
        EXPECT_EQ(failureOf([&] { parseConversationItems(body); }).message, c.message);
    }

    boost::json::object turns;
    turns["items"] = boost::json::array{jsonObject(turnJson)};
    EXPECT_EQ(parseTurnItems(turns).at(0).version, 7);
    boost::json::object personas;
    // One bad element fails the whole list; the valid persona before it is not returned alone.
    personas["items"] = boost::json::array{jsonObject(personaJson), 3};
    EXPECT_EQ(failureOf([&] { parsePersonaItems(personas); }).message, generic);
}

TEST(ChatReaders, PersonaKeepsTextsAsReceived)
{
    const Persona persona = parsePersona(jsonObject(personaJson));
    EXPECT_EQ(persona.id, "p1");
    EXPECT_EQ(persona.version, 5);
    EXPECT_EQ(persona.currentVersion.id, "pv1");
    EXPECT_EQ(persona.updatedAt, QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::UTC));
    const PersonaContent &content = persona.currentVersion.content;
    EXPECT_EQ(content.name, QStringLiteral("林夏"));
    // The empty description stays an empty text and the null personality stays empty as an
    // optional. Turning blank texts into null is left to toJson().
    EXPECT_EQ(content.description, std::optional<QString>(""));
    EXPECT_FALSE(content.personality);
    EXPECT_EQ(content.speakingStyle, std::optional<QString>(QStringLiteral("温柔")));

    // Changes one key two levels down. with() works on a copy of the content, so assigning its
    // result back over the same entry is sound.
    const auto contentWith = [](const char *key, const char *value) {
        auto object = jsonObject(personaJson);
        auto &current = object["current_version"].as_object();
        current["content"] = with(current["content"].as_object(), key, value);
        return object;
    };
    // Only an empty name is refused; spaces around a name are kept as received.
    EXPECT_EQ(parsePersona(contentWith("name", R"("  林夏 ")")).currentVersion.content.name, "  林夏 ");
    EXPECT_EQ(failureOf([&] { parsePersona(contentWith("name", R"("")")); }).message, generic);
    // An optional text may be missing as well as null, but a value of another type is refused, as
    // the next check shows with 0.
    EXPECT_FALSE(parsePersona(contentWith("worldview", nullptr)).currentVersion.content.worldview);
    EXPECT_EQ(failureOf([&] { parsePersona(contentWith("boundaries", "0")); }).message, generic);

    // DRAFT and ARCHIVED are valid next to the ACTIVE of the base text. The empty and the
    // lower-case status get different messages here too.
    const FieldCase cases[] = {
        {"status DRAFT", "status", R"("DRAFT")", nullptr},
        {"status ARCHIVED", "status", R"("ARCHIVED")", nullptr},
        {"status lower case", "status", R"("active")", "服务返回了未知的人格状态。"},
        {"status empty", "status", R"("")", generic.c_str()},
        {"version 5.0", "version", "5.0", generic.c_str()},
        {"created_at missing", "created_at", nullptr, generic.c_str()},
        {"current_version null", "current_version", "null", generic.c_str()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto object = with(jsonObject(personaJson), c.key, c.value);
        const auto failure = failureOf([&] { parsePersona(object); });
        EXPECT_EQ(failure.thrown, c.message != nullptr);
        if (c.message) {
            EXPECT_EQ(failure.message, c.message);
        }
    }
}

TEST(ChatReaders, StoryDraftAndBible)
{
    const StoryDraft draft = parseStoryDraft(jsonObject(storyDraftJson));
    // The comparison covers the whole draft. last_event_seq is 9 in the JSON but has no place
    // among the expected values; the table below shows that it is still checked.
    EXPECT_EQ(draft, (StoryDraft{"d1", "p1", StoryDraftStatus::succeeded, QString("sb1"), std::nullopt}));

    // A draft without an error, one whose error has no code and one whose code is null all end
    // with an empty errorCode. An error that is not an object is refused, even when its text looks
    // like a code.
    const struct
    {
        const char *name;
        const char *key;
        const char *value;
        std::optional<QString> errorCode;
        const char *message;
    } drafts[] = {
        {"error absent", "error", nullptr, std::nullopt, nullptr},
        {"error with code", "error", R"({"code": "MODEL_FAILED"})", QString("MODEL_FAILED"), nullptr},
        {"error code null", "error", R"({"code": null})", std::nullopt, nullptr},
        {"error without code", "error", R"({})", std::nullopt, nullptr},
        {"error code number", "error", R"({"code": 1})", std::nullopt, generic.c_str()},
        {"error a text", "error", R"("MODEL_FAILED")", std::nullopt, generic.c_str()},
        {"status lower case", "status", R"("running")", std::nullopt, "服务返回了未知的故事草案状态。"},
        {"last_event_seq 9.0", "last_event_seq", "9.0", std::nullopt, generic.c_str()},
        {"last_event_seq null", "last_event_seq", "null", std::nullopt, generic.c_str()},
        {"bible id null", "story_bible_version_id", "null", std::nullopt, nullptr},
    };
    for (const auto &c : drafts) {
        SCOPED_TRACE(c.name);
        const auto object = with(jsonObject(storyDraftJson), c.key, c.value);
        const auto failure = failureOf([&] { parseStoryDraft(object); });
        EXPECT_EQ(failure.thrown, c.message != nullptr);
        if (c.message) {
            EXPECT_EQ(failure.message, c.message);
        } else {
            // failureOf() gives back no model, so an accepted row is read a second time for its
            // error code.
            EXPECT_EQ(parseStoryDraft(object).errorCode, c.errorCode);
        }
    }
    // SUCCEEDED is covered by the base text. Going back through toWire() checks each status
    // without naming the enum values again. The quotes are added because with() expects JSON text.
    for (const char *status : {"QUEUED", "RUNNING", "FAILED", "UNKNOWN"}) {
        const auto object =
            with(jsonObject(storyDraftJson), "status", ("\"" + std::string(status) + "\"").c_str());
        EXPECT_EQ(toWire(parseStoryDraft(object).status), status);
    }

    const StoryBibleVersion bible = parseStoryBibleVersion(jsonObject(storyBibleJson));
    EXPECT_EQ(bible.id, "sb1");
    EXPECT_EQ(bible.version, 2);
    // Empty is allowed for a story bible text, but the rows below show that null and a missing key
    // are not. Persona texts are looser in this.
    EXPECT_EQ(bible.content.worldRules, "");
    EXPECT_EQ(bible.content.characterRelationships, QStringLiteral("相识多年"));
    EXPECT_EQ(bible.content.narrativeGoal, QStringLiteral("重逢"));
    // CONFIRMED and SUPERSEDED join the DRAFT of the base text as valid statuses. 1e0 equals 1 but
    // is refused, since it is not written as an integer.
    const FieldCase bibles[] = {
        {"text null", "opening_scene", "null", generic.c_str()},
        {"text missing", "boundaries", nullptr, generic.c_str()},
        {"status CONFIRMED", "status", R"("CONFIRMED")", nullptr},
        {"status SUPERSEDED", "status", R"("SUPERSEDED")", nullptr},
        {"status lower case", "status", R"("draft")", "服务返回了未知的故事设定状态。"},
        {"persona_id empty", "persona_id", R"("")", generic.c_str()},
        {"version 1e0", "version", "1e0", generic.c_str()},
    };
    for (const auto &c : bibles) {
        SCOPED_TRACE(c.name);
        const auto object = with(jsonObject(storyBibleJson), c.key, c.value);
        const auto failure = failureOf([&] { parseStoryBibleVersion(object); });
        EXPECT_EQ(failure.thrown, c.message != nullptr);
        if (c.message) {
            EXPECT_EQ(failure.message, c.message);
        }
    }
}

TEST(ChatReaders, DecodeObjectTable)
{
    // The body must be one JSON object in strict UTF-8 and nothing else. Among the byte rows, c0
    // af is a two-byte form of the one-byte slash, ed a0 80 would give U+D800, and f4 90 80 80
    // would give U+110000, one past the last code point. 1e999 is far above the largest double,
    // about 1.8e308, and is refused rather than read as infinity. A repeated key is a fault, so
    // neither value wins.
    const struct
    {
        const char *name;
        QByteArray body;
        bool ok;
    } cases[] = {
        {"object", R"({"a": 1})", true},
        {"chinese text", "{\"t\": \"\xe4\xbd\xa0\"}", true},
        {"array body", "[{}]", false},
        {"string body", R"("x")", false},
        {"null body", "null", false},
        {"empty body", "", false},
        {"blank body", "  ", false},
        {"malformed JSON", "{", false},
        {"trailing data", "{} {}", false},
        {"duplicate key", R"({"a": 1, "a": 2})", false},
        {"byte order mark", "\xef\xbb\xbf{}", false},
        {"stray continuation byte", "{\"t\": \"\x80\"}", false},
        {"overlong slash", "{\"t\": \"\xc0\xaf\"}", false},
        {"encoded surrogate", "{\"t\": \"\xed\xa0\x80\"}", false},
        {"above U+10FFFF", "{\"t\": \"\xf4\x90\x80\x80\"}", false},
        {"cut-off sequence", "{\"t\": \"\xe4\xbd\"}", false},
        {"lone surrogate escape", R"({"t": "\ud800"})", false},
        {"number overflowing a double", R"({"n": 1e999})", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse response;
        // The status is the same in each row, so the body alone decides the outcome.
        response.status = 200;
        response.body = c.body;
        const auto failure = failureOf([&] { decodeObject(response); });
        EXPECT_EQ(failure.thrown, !c.ok);
        if (failure.thrown) {
            EXPECT_EQ(failure.kind, FailureKind::protocol);
            EXPECT_EQ(failure.message, generic);
        }
    }
}

// The turn list read straight from its bytes gives what the whole tree gives: the same turns, or
// the same first fault and message.
TEST(ChatReaders, TurnListReadFromBytesMatchesTheTree)
{
    const std::string turn = turnJson;
    // Changes the first match in a copy of the turn. When from does not occur, find() gives npos
    // and replace() throws std::out_of_range, so a change to the spacing in turnJson cannot
    // quietly leave a row without its fault.
    const auto replaced = [&turn](const std::string &from, const std::string &to) {
        std::string text = turn;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string role = replaced(R"("role": "USER")", R"("role": "user")");
    const std::string status = replaced(R"("status": "COMPLETED")", R"("status": "DONE")");
    const std::string noId = replaced(R"("id": "t1")", R"("id": "")");
    const std::string second = replaced(R"("id": "t1")", R"("id": "t2")");
    // The tree is built from the whole body before a turn is read, so a fault in the JSON itself
    // wins over a field fault that stands earlier. In "malformed text after a named fault" the
    // closing brace is missing, and the answer is the generic message although the role is wrong
    // too. The byte reader therefore has to keep its first field fault until the text has ended.
    // Among field faults the earlier element decides, and keys around the items are allowed in any
    // position.
    const struct
    {
        const char *name;
        std::string body;
        std::string message; // empty: read
    } cases[] = {
        {"two turns", R"({"items": [)" + turn + "," + second + "]}", ""},
        {"no turns, other keys", R"({"next": null, "items": [], "total": 0})", ""},
        {"keys after the items", R"({"items": [)" + turn + R"(], "items_total": {"a": [1]}})", ""},
        {"unknown role", R"({"items": [)" + turn + "," + role + "]}", "服务返回了未知的消息角色。"},
        {"first fault decides", R"({"items": [)" + status + "," + role + "]}", "服务返回了未知的消息状态。"},
        {"generic fault before a named one", R"({"items": [)" + noId + "," + role + "]}", generic},
        {"element not an object first", R"({"items": [3, )" + role + "]}", generic},
        {"malformed text after a named fault", R"({"items": [)" + role + "]", generic},
        {"duplicate key after a named fault", R"({"items": [)" + role + R"(], "a": 1, "a": 2})", generic},
        {"duplicate key inside a later turn",
         R"({"items": [)" + role + "," + replaced(R"("ordinal": 4)", R"("ordinal": 4, "ordinal": 4)") + "]}",
         generic},
        {"items repeated", R"({"items": [], "items": [)" + role + "]}", generic},
        {"items missing", R"({"turns": [)" + turn + "]}", generic},
        {"items an object", R"({"items": {"0": )" + turn + "}}", generic},
        {"top-level array", "[" + turn + "]", generic},
        {"not UTF-8", "{\"items\": [], \"x\": \"\xff\"}", generic},
        {"overflowing number in a turn",
         R"({"items": [)" + replaced(R"("version": 7)", R"("version": 1e999)") + "]}", generic},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The view owns no bytes; they stay in the table row, which outlives it. Passing the size
        // means the length is not searched for.
        const QByteArrayView body(c.body.data(), qsizetype(c.body.size()));
        // Filled only when the read succeeds. After a failure each list stays empty, so the
        // comparisons below hold for failing rows as well.
        QList<ChatTurn> fromTree;
        const auto treeFailure = failureOf([&] { fromTree = parseTurnItems(decodeObject(body)); });
        QList<ChatTurn> fromBytes;
        const auto bytesFailure = failureOf([&] { fromBytes = readTurnItems(body); });
        // The tree result is checked against the table first, so that the two readers cannot agree
        // on a wrong answer.
        EXPECT_EQ(treeFailure.thrown, !c.message.empty());
        EXPECT_EQ(treeFailure.message, c.message);
        EXPECT_EQ(bytesFailure.thrown, treeFailure.thrown);
        EXPECT_EQ(bytesFailure.kind, treeFailure.kind);
        EXPECT_EQ(bytesFailure.message, treeFailure.message);
        EXPECT_EQ(fromBytes, fromTree);
        // The same in pieces, as the answer arrives.
        QList<ChatTurn> fromPieces;
        // write() and finish() are both inside the call, so a fault counts the same whichever of
        // them reports it.
        const auto piecesFailure = failureOf([&] {
            TurnListReader reader;
            // Seven bytes is short enough to cut through keys, numbers and the three-byte Chinese
            // characters, so the reader has to carry its state from piece to piece. min() shortens
            // the last piece: the 39 bytes of "no turns, other keys" make five pieces of 7 and one
            // of 4.
            for (qsizetype at = 0; at < body.size(); at += 7)
                reader.write(body.sliced(at, std::min<qsizetype>(7, body.size() - at)));
            fromPieces = reader.finish();
        });
        EXPECT_EQ(piecesFailure.thrown, treeFailure.thrown);
        EXPECT_EQ(piecesFailure.message, treeFailure.message);
        EXPECT_EQ(fromPieces, fromTree);
    }
    // The loop compares the two readers with each other; this checks actual values. The string has
    // a name because the view passed on the next line only borrows its bytes.
    const std::string two = R"({"items": [)" + turn + "," + second + "]}";
    const QList<ChatTurn> read = readTurnItems(QByteArrayView(two.data(), qsizetype(two.size())));
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[1].id, "t2");
    // The spaces around the text survive, so the byte reader does not trim either.
    EXPECT_EQ(read[0].bubbles.at(0).parts.at(0).text, std::optional<QString>(QStringLiteral(" 你好 ")));
}
