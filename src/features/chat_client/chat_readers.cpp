#include "features/chat_client/chat_readers.h"

#include "core/iso_time.h"
#include "core/json.h"

#include <boost/json/string.hpp>

namespace ovrel {
namespace {

[[noreturn]] void badResponse()
{
    throw chatProtocolFailure();
}

void requireOneOf(const boost::json::object &object, std::string_view key,
                  std::initializer_list<const char *> allowed, const char *message)
{
    const QString text = chat_json::requiredString(object, key);
    for (const char *item : allowed) {
        if (text == QLatin1String(item))
            return;
    }
    chat_json::fail(message);
}

template <typename Record, typename Read> QList<Record> items(const boost::json::object &body, Read read)
{
    const auto &elements = chat_json::requiredList(body, "items");
    QList<Record> out;
    out.reserve(static_cast<qsizetype>(elements.size()));
    for (const auto &element : elements)
        out.append(read(chat_json::elementObject(element)));
    return out;
}

} // namespace

namespace chat_json {

namespace {

void refuse(const char *message)
{
    if (message)
        throw chatProtocolFailure(QString::fromUtf8(message));
    throw chatProtocolFailure();
}

constexpr json::StrictFields fields(&refuse);

} // namespace

void fail(const char *message)
{
    fields.fail(message);
}

const boost::json::value &valueAt(const boost::json::object &object, std::string_view key)
{
    return json::StrictFields::valueAt(object, key);
}

QString requiredString(const boost::json::object &object, std::string_view key)
{
    return fields.requiredString(object, key);
}

std::optional<QString> optionalString(const boost::json::object &object, std::string_view key)
{
    return fields.optionalString(object, key);
}

QString requiredText(const boost::json::object &object, std::string_view key)
{
    return fields.requiredText(object, key);
}

qint64 requiredInt(const boost::json::object &object, std::string_view key)
{
    return fields.requiredInt(object, key);
}

std::optional<qint64> optionalInt(const boost::json::object &object, std::string_view key)
{
    return fields.optionalInt(object, key);
}

bool requiredBool(const boost::json::object &object, std::string_view key)
{
    return fields.requiredBool(object, key);
}

QDateTime requiredDateTime(const boost::json::object &object, std::string_view key)
{
    const auto time = parseIsoTime(requiredString(object, key));
    if (!time)
        badResponse();
    return *time;
}

std::optional<QDateTime> optionalDateTime(const boost::json::object &object, std::string_view key)
{
    const auto text = optionalString(object, key);
    if (!text)
        return std::nullopt;
    const auto time = parseIsoTime(*text);
    if (!time)
        badResponse();
    return time;
}

const boost::json::object &requiredObject(const boost::json::object &object, std::string_view key)
{
    return fields.requiredObject(object, key);
}

const boost::json::array &requiredList(const boost::json::object &object, std::string_view key)
{
    return fields.requiredList(object, key);
}

const boost::json::object &elementObject(const boost::json::value &element)
{
    return fields.elementObject(element);
}

} // namespace chat_json

using namespace chat_json;

boost::json::object decodeObject(QByteArrayView body)
{
    try {
        // Boost refuses malformed UTF-8 itself, so the bytes need no separate decoding pass.
        return json::parseObject(body);
    } catch (const json::JsonFormatError &) {
        badResponse();
    }
}

boost::json::object decodeObject(const HttpResponse &response)
{
    return decodeObject(QByteArrayView(response.body));
}

Conversation parseConversation(const boost::json::object &object)
{
    Conversation c;
    c.id = requiredString(object, "id");
    c.personaId = requiredString(object, "persona_id");
    c.personaVersionId = requiredString(object, "persona_version_id");
    c.title = requiredString(object, "title");
    c.status =
        chat_json::enumeration(object, "status", parseConversationStatus, "服务返回了未知的会话状态。");
    c.pinned = requiredBool(object, "pinned");
    c.activeBranchId = requiredString(object, "active_branch_id");
    c.lastMessageAt = optionalDateTime(object, "last_message_at");
    c.version = requiredInt(object, "version");
    c.createdAt = requiredDateTime(object, "created_at");
    c.updatedAt = requiredDateTime(object, "updated_at");
    return c;
}

ChatMessagePart parsePart(const boost::json::object &object)
{
    ChatMessagePart part;
    part.kind = chat_json::enumeration(object, "kind", parseChatPartKind, "服务返回了未知的消息内容。");
    requiredString(object, "id");
    switch (part.kind) {
    case ChatPartKind::markdown:
        part.text = optionalString(object, "markdown");
        break;
    case ChatPartKind::code:
        part.text = optionalString(object, "code");
        break;
    case ChatPartKind::quote:
        part.text = optionalString(object, "quoted_excerpt");
        break;
    case ChatPartKind::attachment:
        break;
    }
    optionalString(object, "language");
    part.attachmentId = optionalString(object, "attachment_id");
    if (part.kind == ChatPartKind::attachment) {
        const auto &kind = valueAt(object, "attachment_kind");
        if (!kind.is_null()) {
            const auto parsed = kind.is_string()
                                    ? parseChatAttachmentKind(json::StrictFields::textOf(kind.get_string()))
                                    : std::nullopt;
            if (!parsed)
                chat_json::fail("服务返回了未知的附件类型。");
            part.attachmentKind = parsed;
        }
        part.altText = optionalString(object, "alt_text");
    }
    part.quotedTurnId = optionalString(object, "quoted_turn_id");
    part.quotedRevisionId = optionalString(object, "quoted_revision_id");
    return part;
}

QList<ChatBubble> parseBubbles(const boost::json::array &bubbles)
{
    QList<ChatBubble> out;
    out.reserve(static_cast<qsizetype>(bubbles.size()));
    for (const auto &element : bubbles) {
        const auto &bubble = elementObject(element);
        ChatBubble read;
        for (const auto &part : requiredList(bubble, "parts"))
            read.parts.append(parsePart(elementObject(part)));
        requiredInt(bubble, "index");
        out.append(std::move(read));
    }
    return out;
}

ChatTurn parseTurn(const boost::json::object &object)
{
    const auto &revision = requiredObject(object, "current_revision");
    ChatTurn turn;
    turn.id = requiredString(object, "id");
    requiredString(object, "conversation_id");
    turn.branchId = requiredString(object, "branch_id");
    turn.generationRunId = optionalString(object, "generation_run_id");
    turn.role = chat_json::enumeration(object, "role", parseChatMessageRole, "服务返回了未知的消息角色。");
    turn.ordinal = requiredInt(object, "ordinal");
    turn.status = chat_json::enumeration(object, "status", parseChatTurnStatus, "服务返回了未知的消息状态。");
    turn.currentRevisionId = requiredString(revision, "id");
    requiredInt(revision, "revision");
    turn.bubbles = parseBubbles(requiredList(revision, "bubbles"));
    turn.version = requiredInt(object, "version");
    requiredDateTime(object, "created_at");
    return turn;
}

ConversationBranch parseConversationBranch(const boost::json::object &object)
{
    ConversationBranch branch;
    branch.id = requiredString(object, "id");
    requiredString(object, "conversation_id");
    branch.name = requiredString(object, "name");
    requiredDateTime(object, "created_at");
    return branch;
}

ChatRevision parseChatRevision(const boost::json::object &object)
{
    ChatRevision revision;
    revision.id = requiredString(object, "id");
    requiredString(object, "turn_id");
    requiredInt(object, "revision");
    parseBubbles(requiredList(object, "bubbles"));
    requiredDateTime(object, "created_at");
    return revision;
}

GenerationStart parseGenerationStart(const boost::json::object &object)
{
    GenerationStart start;
    start.userTurn = parseTurn(requiredObject(object, "user_turn"));
    start.outputTurnId = requiredString(object, "output_turn_id");
    start.generationRunId = requiredString(object, "generation_run_id");
    return start;
}

PersonaContent parsePersonaContent(const boost::json::object &object)
{
    PersonaContent content;
    content.name = requiredString(object, "name");
    content.description = optionalString(object, "description");
    content.personality = optionalString(object, "personality");
    content.speakingStyle = optionalString(object, "speaking_style");
    content.relationship = optionalString(object, "relationship");
    content.worldview = optionalString(object, "worldview");
    content.boundaries = optionalString(object, "boundaries");
    content.initialScene = optionalString(object, "initial_scene");
    content.visualAppearance = optionalString(object, "visual_appearance");
    return content;
}

Persona parsePersona(const boost::json::object &object)
{
    const auto &current = requiredObject(object, "current_version");
    Persona persona;
    persona.id = requiredString(object, "id");
    requireOneOf(object, "status", {"DRAFT", "ACTIVE", "ARCHIVED"}, "服务返回了未知的人格状态。");
    persona.currentVersion.id = requiredString(current, "id");
    requiredInt(current, "revision");
    persona.currentVersion.content = parsePersonaContent(requiredObject(current, "content"));
    requiredDateTime(current, "created_at");
    persona.version = requiredInt(object, "version");
    requiredDateTime(object, "created_at");
    persona.updatedAt = requiredDateTime(object, "updated_at");
    return persona;
}

StoryDraft parseStoryDraft(const boost::json::object &object)
{
    // "error" is fetched first but checked last.
    const auto &error = valueAt(object, "error");
    StoryDraft draft;
    draft.id = requiredString(object, "id");
    draft.personaId = requiredString(object, "persona_id");
    draft.status =
        chat_json::enumeration(object, "status", parseStoryDraftStatus, "服务返回了未知的故事草案状态。");
    draft.storyBibleVersionId = optionalString(object, "story_bible_version_id");
    requiredInt(object, "last_event_seq");
    if (!error.is_null())
        draft.errorCode = optionalString(elementObject(error), "code");
    return draft;
}

StoryBibleVersion parseStoryBibleVersion(const boost::json::object &object)
{
    StoryBibleVersion version;
    version.id = requiredString(object, "id");
    requiredString(object, "persona_id");
    requiredInt(object, "revision");
    requireOneOf(object, "status", {"DRAFT", "CONFIRMED", "SUPERSEDED"}, "服务返回了未知的故事设定状态。");
    version.content.worldRules = requiredText(object, "world_rules");
    version.content.characterRelationships = requiredText(object, "character_relationships");
    version.content.timelineStart = requiredText(object, "timeline_start");
    version.content.openingScene = requiredText(object, "opening_scene");
    version.content.boundaries = requiredText(object, "boundaries");
    version.content.narrativeGoal = requiredText(object, "narrative_goal");
    version.version = requiredInt(object, "version");
    return version;
}

QList<Conversation> parseConversationItems(const boost::json::object &body)
{
    return items<Conversation>(body, parseConversation);
}

QList<ChatTurn> parseTurnItems(const boost::json::object &body)
{
    return items<ChatTurn>(body, parseTurn);
}

TurnListReader::TurnListReader()
    : m_reader("items", [this](const boost::json::value &element) {
          m_turns.append(parseTurn(elementObject(element)));
      })
{
}

void TurnListReader::write(QByteArrayView piece)
{
    try {
        m_reader.write(piece);
    } catch (const json::JsonFormatError &) {
        badResponse();
    }
}

QList<ChatTurn> TurnListReader::finish()
{
    bool found = false;
    try {
        found = m_reader.end();
    } catch (const json::JsonFormatError &) {
        badResponse();
    }
    if (!found)
        badResponse();
    return std::move(m_turns);
}

QList<ChatTurn> readTurnItems(QByteArrayView body)
{
    TurnListReader reader;
    reader.write(body);
    return reader.finish();
}

QList<Persona> parsePersonaItems(const boost::json::object &body)
{
    return items<Persona>(body, parsePersona);
}

} // namespace ovrel
