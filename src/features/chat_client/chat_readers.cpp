/*
 * Reads the chat service's JSON answers into conversations, turns, personas and story records. An
 * answer is either decoded whole and handed to the record readers, or fed piece by piece to
 * TurnListReader, which uses the same parseTurn for its elements. Field access goes through the
 * shared strict readers in chat_json, whose failures end in refuse(), and parser errors are
 * translated here, so callers meet a single exception type for a bad answer. Several fields are
 * read only to be checked; their results are dropped on purpose.
 */
#include "features/chat_client/chat_readers.h"

#include "core/iso_time.h"
#include "core/json.h"

#include <boost/json/string.hpp>

namespace ovrel {
namespace {

// Being [[noreturn]], it lets a function end in a catch block that calls it without returning a
// value.
[[noreturn]] void badResponse()
{
    throw chatProtocolFailure();
}

// Checks a status that the record does not keep, so that an unknown value still fails with its own
// message. The comparison is exact: "draft" does not pass for "DRAFT".
void requireOneOf(const boost::json::object &object, std::string_view key,
                  std::initializer_list<const char *> allowed, const char *message)
{
    const QString text = chat_json::fields.requiredString(object, key);
    for (const char *item : allowed) {
        if (text == QLatin1String(item))
            return;
    }
    chat_json::fields.fail(message);
}

// Elements are read in order and the first faulty one ends the whole list, so no partial result
// comes back. An empty array gives an empty list.
template <typename Record, typename Read> QList<Record> items(const boost::json::object &body, Read read)
{
    const auto &elements = chat_json::fields.requiredList(body, "items");
    QList<Record> out;
    out.reserve(static_cast<qsizetype>(elements.size()));
    for (const auto &element : elements)
        out.append(read(chat_json::fields.elementObject(element)));
    return out;
}

} // namespace

namespace chat_json {

// The strict readers in fields are built on this function and depend on it not returning: the code
// after a failed rule counts on the rule having held, such as the dereference of an optional.
void refuse(const char *message)
{
    if (message)
        throw chatProtocolFailure(QString::fromUtf8(message));
    throw chatProtocolFailure();
}

QDateTime requiredDateTime(const boost::json::object &object, std::string_view key)
{
    const auto time = parseIsoTime(fields.requiredString(object, key));
    if (!time)
        badResponse();
    return *time;
}

std::optional<QDateTime> optionalDateTime(const boost::json::object &object, std::string_view key)
{
    const auto text = fields.optionalString(object, key);
    if (!text)
        return std::nullopt;
    const auto time = parseIsoTime(*text);
    // A text that is present but unreadable must not pass for null, or a broken last_message_at
    // would look like a conversation that has none.
    if (!time)
        badResponse();
    return time;
}

} // namespace chat_json

using namespace chat_json;

boost::json::object decodeObject(QByteArrayView body)
{
    // Only the parser's own exception is translated; badResponse() drops its details and gives the
    // generic text.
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
    c.id = fields.requiredString(object, "id");
    c.personaId = fields.requiredString(object, "persona_id");
    c.personaVersionId = fields.requiredString(object, "persona_version_id");
    c.title = fields.requiredString(object, "title");
    c.status = chat_json::fields.enumeration(object, "status", parseConversationStatus,
                                             "服务返回了未知的会话状态。");
    c.pinned = fields.requiredBool(object, "pinned");
    c.activeBranchId = fields.requiredString(object, "active_branch_id");
    // The one time in this record that may be null; the two below are required.
    c.lastMessageAt = optionalDateTime(object, "last_message_at");
    c.version = fields.requiredInt(object, "version");
    c.createdAt = requiredDateTime(object, "created_at");
    c.updatedAt = requiredDateTime(object, "updated_at");
    return c;
}

// The kind picks the field that fills text: a code part takes it from "code", and a "markdown"
// field beside it is not looked at. An attachment part leaves text as it was initialised.
ChatMessagePart parsePart(const boost::json::object &object)
{
    ChatMessagePart part;
    part.kind =
        chat_json::fields.enumeration(object, "kind", parseChatPartKind, "服务返回了未知的消息内容。");
    // Read for the check alone: a part without a string id fails although the id is not stored.
    fields.requiredString(object, "id");
    switch (part.kind) {
    case ChatPartKind::markdown:
        part.text = fields.optionalString(object, "markdown");
        break;
    case ChatPartKind::code:
        part.text = fields.optionalString(object, "code");
        break;
    case ChatPartKind::quote:
        part.text = fields.optionalString(object, "quoted_excerpt");
        break;
    case ChatPartKind::attachment:
        break;
    }
    // Also checked and dropped, whatever the kind of the part.
    fields.optionalString(object, "language");
    part.attachmentId = fields.optionalString(object, "attachment_id");
    if (part.kind == ChatPartKind::attachment) {
        // Null leaves attachmentKind unset. A value that is not a string is treated like an
        // unknown name, so both give the attachment message instead of the generic one. For other
        // kinds of part, attachment_kind and alt_text are skipped unchecked.
        const auto &kind = json::StrictFields::valueAt(object, "attachment_kind");
        if (!kind.is_null()) {
            const auto parsed = kind.is_string()
                                    ? parseChatAttachmentKind(json::StrictFields::textOf(kind.get_string()))
                                    : std::nullopt;
            if (!parsed)
                chat_json::fields.fail("服务返回了未知的附件类型。");
            part.attachmentKind = parsed;
        }
        part.altText = fields.optionalString(object, "alt_text");
    }
    part.quotedTurnId = fields.optionalString(object, "quoted_turn_id");
    part.quotedRevisionId = fields.optionalString(object, "quoted_revision_id");
    return part;
}

QList<ChatBubble> parseBubbles(const boost::json::array &bubbles)
{
    QList<ChatBubble> out;
    out.reserve(static_cast<qsizetype>(bubbles.size()));
    for (const auto &element : bubbles) {
        const auto &bubble = fields.elementObject(element);
        ChatBubble read;
        for (const auto &part : fields.requiredList(bubble, "parts"))
            read.parts.append(parsePart(fields.elementObject(part)));
        // Only checked: bubbles stay in array order whatever their index says. It is read after
        // the parts, so a fault in a part is reported first.
        fields.requiredInt(bubble, "index");
        out.append(std::move(read));
    }
    return out;
}

ChatTurn parseTurn(const boost::json::object &object)
{
    // Fetched before the turn's own fields, so a missing revision is reported ahead of an unknown
    // role or status.
    const auto &revision = fields.requiredObject(object, "current_revision");
    ChatTurn turn;
    turn.id = fields.requiredString(object, "id");
    fields.requiredString(object, "conversation_id");
    turn.branchId = fields.requiredString(object, "branch_id");
    turn.generationRunId = fields.optionalString(object, "generation_run_id");
    turn.role =
        chat_json::fields.enumeration(object, "role", parseChatMessageRole, "服务返回了未知的消息角色。");
    turn.ordinal = fields.requiredInt(object, "ordinal");
    turn.status =
        chat_json::fields.enumeration(object, "status", parseChatTurnStatus, "服务返回了未知的消息状态。");
    // This id comes from the nested revision, unlike turn.id above. The revision number after it
    // is checked but not stored, and turn.version is read from the outer object.
    turn.currentRevisionId = fields.requiredString(revision, "id");
    fields.requiredInt(revision, "revision");
    turn.bubbles = parseBubbles(fields.requiredList(revision, "bubbles"));
    turn.version = fields.requiredInt(object, "version");
    requiredDateTime(object, "created_at");
    return turn;
}

// conversation_id and created_at are checked without being stored, so an answer that lacks them
// still fails.
ConversationBranch parseConversationBranch(const boost::json::object &object)
{
    ConversationBranch branch;
    branch.id = fields.requiredString(object, "id");
    fields.requiredString(object, "conversation_id");
    branch.name = fields.requiredString(object, "name");
    requiredDateTime(object, "created_at");
    return branch;
}

ChatRevision parseChatRevision(const boost::json::object &object)
{
    ChatRevision revision;
    revision.id = fields.requiredString(object, "id");
    fields.requiredString(object, "turn_id");
    fields.requiredInt(object, "revision");
    // The bubbles are parsed in full and thrown away: a revision holding an unknown part kind
    // fails, even though only its id is handed back.
    parseBubbles(fields.requiredList(object, "bubbles"));
    requiredDateTime(object, "created_at");
    return revision;
}

// The user's turn arrives as a complete record and is read first, so its faults win; the output
// turn is given by id only.
GenerationStart parseGenerationStart(const boost::json::object &object)
{
    GenerationStart start;
    start.userTurn = parseTurn(fields.requiredObject(object, "user_turn"));
    start.outputTurnId = fields.requiredString(object, "output_turn_id");
    start.generationRunId = fields.requiredString(object, "generation_run_id");
    return start;
}

// Only the name is required; the other fields may be null, and the caller has to cope with that.
PersonaContent parsePersonaContent(const boost::json::object &object)
{
    PersonaContent content;
    content.name = fields.requiredString(object, "name");
    content.description = fields.optionalString(object, "description");
    content.personality = fields.optionalString(object, "personality");
    content.speakingStyle = fields.optionalString(object, "speaking_style");
    content.relationship = fields.optionalString(object, "relationship");
    content.worldview = fields.optionalString(object, "worldview");
    content.boundaries = fields.optionalString(object, "boundaries");
    content.initialScene = fields.optionalString(object, "initial_scene");
    content.visualAppearance = fields.optionalString(object, "visual_appearance");
    return content;
}

Persona parsePersona(const boost::json::object &object)
{
    // Two objects supply the numbers: the nested current_version has a revision that is only
    // checked, while persona.version is the "version" of the outer object.
    const auto &current = fields.requiredObject(object, "current_version");
    Persona persona;
    persona.id = fields.requiredString(object, "id");
    requireOneOf(object, "status", {"DRAFT", "ACTIVE", "ARCHIVED"}, "服务返回了未知的人格状态。");
    persona.currentVersion.id = fields.requiredString(current, "id");
    fields.requiredInt(current, "revision");
    persona.currentVersion.content = parsePersonaContent(fields.requiredObject(current, "content"));
    requiredDateTime(current, "created_at");
    persona.version = fields.requiredInt(object, "version");
    requiredDateTime(object, "created_at");
    persona.updatedAt = requiredDateTime(object, "updated_at");
    return persona;
}

StoryDraft parseStoryDraft(const boost::json::object &object)
{
    // "error" is fetched first but checked last.
    const auto &error = json::StrictFields::valueAt(object, "error");
    StoryDraft draft;
    draft.id = fields.requiredString(object, "id");
    draft.personaId = fields.requiredString(object, "persona_id");
    draft.status = chat_json::fields.enumeration(object, "status", parseStoryDraftStatus,
                                                 "服务返回了未知的故事草案状态。");
    draft.storyBibleVersionId = fields.optionalString(object, "story_bible_version_id");
    fields.requiredInt(object, "last_event_seq");
    // A null error leaves errorCode unset. Otherwise it has to be an object, whose code may itself
    // be null. Coming last, a malformed error is reported only when the other fields are sound.
    if (!error.is_null())
        draft.errorCode = fields.optionalString(fields.elementObject(error), "code");
    return draft;
}

// The persona id, the revision and the status are checked but not kept. The revision is separate
// from version.version, which is read from "version" at the end.
StoryBibleVersion parseStoryBibleVersion(const boost::json::object &object)
{
    StoryBibleVersion version;
    version.id = fields.requiredString(object, "id");
    fields.requiredString(object, "persona_id");
    fields.requiredInt(object, "revision");
    requireOneOf(object, "status", {"DRAFT", "CONFIRMED", "SUPERSEDED"}, "服务返回了未知的故事设定状态。");
    version.content.worldRules = fields.requiredText(object, "world_rules");
    version.content.characterRelationships = fields.requiredText(object, "character_relationships");
    version.content.timelineStart = fields.requiredText(object, "timeline_start");
    version.content.openingScene = fields.requiredText(object, "opening_scene");
    version.content.boundaries = fields.requiredText(object, "boundaries");
    version.content.narrativeGoal = fields.requiredText(object, "narrative_goal");
    version.version = fields.requiredInt(object, "version");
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

// The callback captures this and appends to m_turns, so the object has to stay where it was built,
// which is why copying is deleted. m_turns is declared before m_reader and therefore outlives it.
TurnListReader::TurnListReader()
    : m_reader("items", [this](const boost::json::value &element) {
          m_turns.append(parseTurn(fields.elementObject(element)));
      })
{
}

void TurnListReader::write(QByteArrayView piece)
{
    // Only format errors are caught. A failure thrown by parseTurn is not caught here, so an
    // unknown role keeps its own message.
    try {
        m_reader.write(piece);
    } catch (const json::JsonFormatError &) {
        badResponse();
    }
}

// Has to come after the last piece, since only the end of the text shows whether it was complete.
QList<ChatTurn> TurnListReader::finish()
{
    bool found = false;
    try {
        found = m_reader.end();
    } catch (const json::JsonFormatError &) {
        badResponse();
    }
    // Well-formed text is not enough: an answer in which the reader did not find "items" fails
    // too, just as the required list does in parseTurnItems.
    if (!found)
        badResponse();
    // Moves the turns out, so the reader is used up and a new answer needs a new one.
    return std::move(m_turns);
}

// Feeds the whole body as a single piece, so complete and split answers go through the same code.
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
