/*
 * Checks the chat models apart from the network: how they join and trim message text, which JSON
 * they write, which run events end a run, and how enum values map to wire texts. The inputs are
 * built in memory and the JSON is compared as exact text, so key order and the choice between null
 * and an empty string are part of what is pinned. Most tests walk a table in which near misses
 * stand beside the accepted values.
 */
#include "core/json.h"
#include "features/chat_client/generation_events.h"
#include "model/chat_models.h"

#include <gtest/gtest.h>

using namespace ovrel;

namespace {

// Sets only the kind and the text; the other fields keep their defaults, and a test that needs an
// attachment id sets it afterwards.
ChatMessagePart part(ChatPartKind kind, std::optional<QString> text)
{
    ChatMessagePart p;
    p.kind = kind;
    p.text = std::move(text);
    return p;
}

// Comparing the written text rather than the object makes the order of the keys count.
std::string written(const boost::json::object &object)
{
    return json::write(object).toStdString();
}

} // namespace

TEST(ChatModels, PlainAndEditableText)
{
    ChatMessagePart attachment = part(ChatPartKind::attachment, std::nullopt);
    attachment.attachmentId = QStringLiteral("att1");
    ChatTurn turn;
    turn.bubbles = {ChatBubble{{part(ChatPartKind::markdown, QStringLiteral("  你好，\n世界  ")), attachment,
                                part(ChatPartKind::quote, QStringLiteral("上一句"))}}};
    // Each text is trimmed at its ends, while the line break inside it stays. The kept parts are
    // joined by a blank line, and the attachment without text leaves no gap. The quote is in
    // plainText() but not in editableText().
    EXPECT_EQ(turn.plainText(), QStringLiteral("你好，\n世界\n\n上一句"));
    EXPECT_EQ(turn.editableText(), QStringLiteral("你好，\n世界"));

    // Blank and missing texts drop out; code counts as editable; bubbles keep their order.
    ChatMessagePart captioned = part(ChatPartKind::attachment, QStringLiteral("caption"));
    // The attachment has a text here, yet "caption" appears in neither result, so the kind decides
    // and not just the presence of text. Parts of different bubbles are joined by the same blank
    // line as parts of one bubble.
    turn.bubbles = {ChatBubble{{part(ChatPartKind::markdown, QStringLiteral(" \t")),
                                part(ChatPartKind::quote, std::nullopt), captioned}},
                    ChatBubble{{part(ChatPartKind::code, QStringLiteral("x = 1\n")),
                                part(ChatPartKind::quote, QStringLiteral(" q ")),
                                part(ChatPartKind::markdown, QStringLiteral("end"))}}};
    EXPECT_EQ(turn.plainText(), QStringLiteral("x = 1\n\nq\n\nend"));
    EXPECT_EQ(turn.editableText(), QStringLiteral("x = 1\n\nend"));

    // A turn without bubbles gives an empty text and no stray separator.
    turn.bubbles.clear();
    EXPECT_EQ(turn.plainText(), QString());
    EXPECT_EQ(turn.editableText(), QString());
}

TEST(ChatModels, PersonaContentJsonWritesAllNineKeys)
{
    // The fields cover the different inputs for an optional text: never set, set but empty, only
    // spaces, padded, and plain. The first three are all written as null, and " 温柔\n" is written
    // as "温柔". The name is trimmed too, but it is never null.
    PersonaContent content;
    content.name = QStringLiteral("  林夏 ");
    content.description = QString();
    content.personality = QStringLiteral("   ");
    content.speakingStyle = QStringLiteral(" 温柔\n");
    content.initialScene = QStringLiteral("雨夜");
    EXPECT_EQ(written(content.toJson()),
              R"({"name":"林夏","description":null,"personality":null,"speaking_style":"温柔",)"
              R"("relationship":null,"worldview":null,"boundaries":null,"initial_scene":"雨夜",)"
              R"("visual_appearance":null})");

    // The model itself keeps the texts untouched; an empty name stays an empty text.
    EXPECT_EQ(content.name, QStringLiteral("  林夏 "));
    // The optional still holds an empty text after toJson(), so the turn to null happens in the
    // written copy only.
    EXPECT_EQ(content.description, std::optional<QString>(QString()));
    EXPECT_EQ(written(PersonaContent{}.toJson()),
              R"({"name":"","description":null,"personality":null,"speaking_style":null,)"
              R"("relationship":null,"worldview":null,"boundaries":null,"initial_scene":null,)"
              R"("visual_appearance":null})");
}

TEST(ChatModels, HasInitialScene)
{
    // An initial scene counts only when something other than white space is in it, the same rule
    // that decides between null and text in toJson().
    const struct
    {
        std::optional<QString> scene;
        bool expected;
    } cases[] = {
        {std::nullopt, false},
        {QString(), false},
        {QStringLiteral(" \n\t"), false},
        {QStringLiteral(" 雨夜 "), true},
    };
    for (const auto &c : cases) {
        PersonaContent content;
        content.name = QStringLiteral("n");
        content.initialScene = c.scene;
        EXPECT_EQ(content.hasInitialScene(), c.expected) << (c.scene ? c.scene->toStdString() : "none");
    }
}

TEST(ChatModels, StoryBibleContentJson)
{
    // Unlike the persona, a story bible writes an empty or blank text as "" and not as null. The
    // padded values show that these texts are trimmed as well: "春天\n" becomes "春天".
    const StoryBibleContent content{QStringLiteral(" 规则 "), QString(),
                                    QStringLiteral("春天\n"), QStringLiteral("雨夜"),
                                    QStringLiteral("  "),     QStringLiteral("重逢")};
    EXPECT_EQ(written(content.toJson()), R"({"world_rules":"规则","character_relationships":"",)"
                                         R"("timeline_start":"春天","opening_scene":"雨夜","boundaries":"",)"
                                         R"("narrative_goal":"重逢"})");
}

TEST(ChatModels, TerminalEvents)
{
    // The whole name decides, not its ending: "emoji.completed" is terminal and "draft.completed"
    // is not. Case and trailing spaces count, so "RUN.COMPLETED" and "run.completed " do not end a
    // run. "run.unknown" is a terminal name of its own, not a fallback for names that are not
    // listed.
    const struct
    {
        const char *name;
        bool terminal;
    } cases[] = {
        {"emoji.completed", true},    {"run.completed", true},
        {"run.stopped", true},        {"run.failed", true},
        {"run.interrupted", true},    {"run.unknown", true},
        {"text.delta", false},        {"bubble.started", false},
        {"message.committed", false}, {"emoji.sent", false},
        {"draft.completed", false},   {"RUN.COMPLETED", false},
        {"run.completed ", false},    {"", false},
    };
    for (const auto &c : cases) {
        RunEvent event{QString::fromUtf8(c.name), 1, {}};
        EXPECT_EQ(event.isTerminal(), c.terminal) << c.name;
    }
}

// Checks one enum in both directions for each row. Enum has to be named by the caller, because it
// cannot be deduced from nested braces. A wire text needs at least one upper-case letter, or its
// lower-case form would be the same text and the refusal check would fail.
template <typename Enum, typename Parse>
void expectWireTable(std::initializer_list<std::pair<Enum, const char *>> table, Parse parse)
{
    for (const auto &[value, wire] : table) {
        EXPECT_EQ(toWire(value), QLatin1String(wire));
        EXPECT_EQ(parse(QString::fromLatin1(wire)), value) << wire;
        // The parser must not fold case or trim: with "ACTIVE" accepted, both "active" and "
        // ACTIVE" give no value.
        EXPECT_FALSE(parse(QString::fromLatin1(wire).toLower())) << wire;
        EXPECT_FALSE(parse(QLatin1Char(' ') + QString::fromLatin1(wire))) << wire;
    }
    EXPECT_FALSE(parse(QString()));
}

TEST(ChatModels, WireTexts)
{
    // A new enum value needs a row here, since the helper sees only the values it is given.
    expectWireTable<ConversationStatus>(
        {{ConversationStatus::active, "ACTIVE"}, {ConversationStatus::archived, "ARCHIVED"}},
        parseConversationStatus);
    expectWireTable<ChatMessageRole>({{ChatMessageRole::user, "USER"},
                                      {ChatMessageRole::assistant, "ASSISTANT"},
                                      {ChatMessageRole::systemEvent, "SYSTEM_EVENT"}},
                                     parseChatMessageRole);
    expectWireTable<ChatTurnStatus>({{ChatTurnStatus::pending, "PENDING"},
                                     {ChatTurnStatus::streaming, "STREAMING"},
                                     {ChatTurnStatus::completed, "COMPLETED"},
                                     {ChatTurnStatus::partial, "PARTIAL"},
                                     {ChatTurnStatus::failed, "FAILED"}},
                                    parseChatTurnStatus);
    expectWireTable<ChatPartKind>({{ChatPartKind::markdown, "MARKDOWN"},
                                   {ChatPartKind::code, "CODE"},
                                   {ChatPartKind::attachment, "ATTACHMENT"},
                                   {ChatPartKind::quote, "QUOTE"}},
                                  parseChatPartKind);
    expectWireTable<ChatDisplayMode>({{ChatDisplayMode::instant, "INSTANT"},
                                      {ChatDisplayMode::natural, "NATURAL"},
                                      {ChatDisplayMode::immersive, "IMMERSIVE"},
                                      {ChatDisplayMode::showAllNow, "SHOW_ALL_NOW"}},
                                     parseChatDisplayMode);
    expectWireTable<ChatAttachmentKind>(
        {{ChatAttachmentKind::image, "IMAGE"}, {ChatAttachmentKind::file, "FILE"}}, parseChatAttachmentKind);
    // UNKNOWN is a wire text like the others. A text outside the table gives no value rather than
    // StoryDraftStatus::unknown, as the lower-case and padded checks show.
    expectWireTable<StoryDraftStatus>({{StoryDraftStatus::queued, "QUEUED"},
                                       {StoryDraftStatus::running, "RUNNING"},
                                       {StoryDraftStatus::succeeded, "SUCCEEDED"},
                                       {StoryDraftStatus::failed, "FAILED"},
                                       {StoryDraftStatus::unknown, "UNKNOWN"}},
                                      parseStoryDraftStatus);
}
