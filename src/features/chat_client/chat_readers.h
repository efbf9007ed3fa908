#pragma once

#include "core/json.h"
#include "features/chat_client/chat_repository_exception.h"
#include "model/chat_models.h"
#include "model/persona_models.h"
#include "network/http_types.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string_view>

// Strict readers of the chat service's answers. Every fault throws ChatRepositoryException of kind
// protocol; keys are read in a fixed order and the first fault decides the message (the generic
// "服务响应格式异常，请稍后重试。" or the enumeration's own text).
namespace ovrel {

// Strict UTF-8, JSON, top-level object; anything else is the generic protocol failure.
boost::json::object decodeObject(QByteArrayView body);
boost::json::object decodeObject(const HttpResponse &response);

Conversation parseConversation(const boost::json::object &object);
ChatTurn parseTurn(const boost::json::object &object);
// The elements of a "bubbles" array.
QList<ChatBubble> parseBubbles(const boost::json::array &bubbles);
ChatMessagePart parsePart(const boost::json::object &object);
ConversationBranch parseConversationBranch(const boost::json::object &object);
ChatRevision parseChatRevision(const boost::json::object &object);
GenerationStart parseGenerationStart(const boost::json::object &object);
Persona parsePersona(const boost::json::object &object);
PersonaContent parsePersonaContent(const boost::json::object &object);
StoryDraft parseStoryDraft(const boost::json::object &object);
StoryBibleVersion parseStoryBibleVersion(const boost::json::object &object);

// The required "items" array of a list answer, every element an object of the record.
QList<Conversation> parseConversationItems(const boost::json::object &body);
QList<ChatTurn> parseTurnItems(const boost::json::object &body);
// The turn list answer read straight into turns, one element at a time (a long history is tens of
// megabytes): the same rules, the same first fault and the same messages as
// parseTurnItems(decodeObject(body)).
QList<ChatTurn> readTurnItems(QByteArrayView body);

// The same reading for an answer that arrives in pieces, split anywhere: write() each piece as it
// comes, then finish(). write() may already throw the generic protocol failure of a faulty text.
class TurnListReader
{
public:
    TurnListReader();
    TurnListReader(const TurnListReader &) = delete;
    TurnListReader &operator=(const TurnListReader &) = delete;

    void write(QByteArrayView piece);
    QList<ChatTurn> finish();

private:
    QList<ChatTurn> m_turns;
    json::ArrayElementReader m_reader;
};
QList<Persona> parsePersonaItems(const boost::json::object &body);

// The value readers the records are made of, for the other chat readers.
namespace chat_json {
// Throws the protocol failure with the rule's own text, or the generic one for nullptr.
[[noreturn]] void refuse(const char *message);
// The strict field readers of every chat reader.
inline constexpr json::StrictFields fields(&refuse);
// A required string that is an ISO-8601 time with an offset.
QDateTime requiredDateTime(const boost::json::object &object, std::string_view key);
// Null (or absent), or a string that is such a time; the empty text fails.
std::optional<QDateTime> optionalDateTime(const boost::json::object &object, std::string_view key);
} // namespace chat_json

} // namespace ovrel
