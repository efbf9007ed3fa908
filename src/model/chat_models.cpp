/*
 * Translates the chat enums to and from their wire texts and flattens a turn's bubbles into one
 * string. Each enum has one table of value and text pairs, which its toWire and its parse function
 * both read, so the two directions cannot drift apart. The two text methods of ChatTurn share one
 * helper and differ only in the part kinds they let through. Nothing here keeps state between
 * calls.
 */
#include "model/chat_models.h"

#include "core/wire_enum.h"

#include <QStringList>
#include <array>
#include <utility>

namespace ovrel {
namespace {

using wire::parseWire;
using wire::wireOf;

// The array size is written out by hand: a new enumerator needs its row and a higher count. Too
// low a count does not compile, while too high a one leaves a trailing row with a null text.
constexpr std::array<std::pair<ConversationStatus, const char *>, 2> conversationStatuses{{
    {ConversationStatus::active, "ACTIVE"},
    {ConversationStatus::archived, "ARCHIVED"},
}};

constexpr std::array<std::pair<ChatMessageRole, const char *>, 3> messageRoles{{
    {ChatMessageRole::user, "USER"},
    {ChatMessageRole::assistant, "ASSISTANT"},
    {ChatMessageRole::systemEvent, "SYSTEM_EVENT"},
}};

constexpr std::array<std::pair<ChatTurnStatus, const char *>, 5> turnStatuses{{
    {ChatTurnStatus::pending, "PENDING"},
    {ChatTurnStatus::streaming, "STREAMING"},
    {ChatTurnStatus::completed, "COMPLETED"},
    {ChatTurnStatus::partial, "PARTIAL"},
    {ChatTurnStatus::failed, "FAILED"},
}};

constexpr std::array<std::pair<ChatPartKind, const char *>, 4> partKinds{{
    {ChatPartKind::markdown, "MARKDOWN"},
    {ChatPartKind::code, "CODE"},
    {ChatPartKind::attachment, "ATTACHMENT"},
    {ChatPartKind::quote, "QUOTE"},
}};

constexpr std::array<std::pair<ChatDisplayMode, const char *>, 4> displayModes{{
    {ChatDisplayMode::instant, "INSTANT"},
    {ChatDisplayMode::natural, "NATURAL"},
    {ChatDisplayMode::immersive, "IMMERSIVE"},
    {ChatDisplayMode::showAllNow, "SHOW_ALL_NOW"},
}};

constexpr std::array<std::pair<ChatAttachmentKind, const char *>, 2> attachmentKinds{{
    {ChatAttachmentKind::image, "IMAGE"},
    {ChatAttachmentKind::file, "FILE"},
}};

// Walks bubbles and parts in order. Parts " a " (Markdown), "q" (quote) and "  " (code) give
// "a\n\nq", or just "a" with `editableOnly`.
QString joinedTexts(const QList<ChatBubble> &bubbles, bool editableOnly)
{
    QStringList texts;
    for (const auto &bubble : bubbles) {
        for (const auto &part : bubble.parts) {
            // Attachment parts carry no text of their own, even when a caller put one there.
            if (part.kind == ChatPartKind::attachment || !part.text)
                continue;
            // Names the kinds to keep, so a kind added later stays out of the editable text until
            // it is listed here.
            if (editableOnly && part.kind != ChatPartKind::markdown && part.kind != ChatPartKind::code)
                continue;
            // The dereference relies on the check above having skipped parts without text.
            const QString trimmed = part.text->trimmed();
            if (!trimmed.isEmpty())
                texts.append(trimmed);
        }
    }
    // Bubble borders leave no trace: parts of one bubble and of two are separated alike. With no
    // texts the result is an empty string.
    return texts.join(QStringLiteral("\n\n"));
}

} // namespace

QString toWire(ConversationStatus value)
{
    return wireOf(conversationStatuses, value);
}
QString toWire(ChatMessageRole value)
{
    return wireOf(messageRoles, value);
}
QString toWire(ChatTurnStatus value)
{
    return wireOf(turnStatuses, value);
}
QString toWire(ChatPartKind value)
{
    return wireOf(partKinds, value);
}
QString toWire(ChatDisplayMode value)
{
    return wireOf(displayModes, value);
}
QString toWire(ChatAttachmentKind value)
{
    return wireOf(attachmentKinds, value);
}

std::optional<ConversationStatus> parseConversationStatus(const QString &wire)
{
    return parseWire(conversationStatuses, wire);
}
std::optional<ChatMessageRole> parseChatMessageRole(const QString &wire)
{
    return parseWire(messageRoles, wire);
}
std::optional<ChatTurnStatus> parseChatTurnStatus(const QString &wire)
{
    return parseWire(turnStatuses, wire);
}
std::optional<ChatPartKind> parseChatPartKind(const QString &wire)
{
    return parseWire(partKinds, wire);
}
std::optional<ChatDisplayMode> parseChatDisplayMode(const QString &wire)
{
    return parseWire(displayModes, wire);
}
std::optional<ChatAttachmentKind> parseChatAttachmentKind(const QString &wire)
{
    return parseWire(attachmentKinds, wire);
}

QString ChatTurn::plainText() const
{
    return joinedTexts(bubbles, false);
}

QString ChatTurn::editableText() const
{
    return joinedTexts(bubbles, true);
}

} // namespace ovrel
