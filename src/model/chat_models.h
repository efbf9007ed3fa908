#pragma once

#include "model/persona_models.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace ovrel {

// Wire texts are matched exactly: case matters, nothing is trimmed. parse... gives none for a
// text outside the list.
enum class ConversationStatus
{
    active,
    archived
};
enum class ChatMessageRole
{
    user,
    assistant,
    systemEvent
};
enum class ChatTurnStatus
{
    pending,
    streaming,
    completed,
    partial,
    failed
};
enum class ChatPartKind
{
    markdown,
    code,
    attachment,
    quote
};
// Only ever sent.
enum class ChatDisplayMode
{
    instant,
    natural,
    immersive,
    showAllNow
};
enum class ChatAttachmentKind
{
    image,
    file
};

QString toWire(ConversationStatus value);
QString toWire(ChatMessageRole value);
QString toWire(ChatTurnStatus value);
QString toWire(ChatPartKind value);
QString toWire(ChatDisplayMode value);
QString toWire(ChatAttachmentKind value);

std::optional<ConversationStatus> parseConversationStatus(const QString &wire);
std::optional<ChatMessageRole> parseChatMessageRole(const QString &wire);
std::optional<ChatTurnStatus> parseChatTurnStatus(const QString &wire);
std::optional<ChatPartKind> parseChatPartKind(const QString &wire);
std::optional<ChatDisplayMode> parseChatDisplayMode(const QString &wire);
std::optional<ChatAttachmentKind> parseChatAttachmentKind(const QString &wire);

struct Conversation
{
    QString id;
    QString personaId;
    QString personaVersionId;
    QString title;
    ConversationStatus status = ConversationStatus::active;
    bool pinned = false;
    QString activeBranchId;
    std::optional<QDateTime> lastMessageAt;
    qint64 version = 0; // sent in "if-match"
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const Conversation &) const = default;
};

// `text` is the Markdown, the code or the quoted excerpt; attachment parts have none.
struct ChatMessagePart
{
    ChatPartKind kind = ChatPartKind::markdown;
    std::optional<QString> text;
    std::optional<QString> attachmentId;
    std::optional<ChatAttachmentKind> attachmentKind;
    std::optional<QString> altText;
    std::optional<QString> quotedTurnId;
    std::optional<QString> quotedRevisionId;

    bool operator==(const ChatMessagePart &) const = default;
};

struct ChatBubble
{
    QList<ChatMessagePart> parts;

    bool operator==(const ChatBubble &) const = default;
};

// One turn with the bubbles of its current revision.
struct ChatTurn
{
    QString id;
    QString branchId;
    std::optional<QString> generationRunId;
    ChatMessageRole role = ChatMessageRole::user;
    qint64 ordinal = 0;
    ChatTurnStatus status = ChatTurnStatus::pending;
    QString currentRevisionId;
    QList<ChatBubble> bubbles;
    qint64 version = 0; // sent in "if-match"

    // The texts of all parts (quotes give their excerpt, attachments nothing), each trimmed,
    // blank ones dropped, joined with "\n\n".
    QString plainText() const;
    // The same over the Markdown and code parts only.
    QString editableText() const;

    bool operator==(const ChatTurn &) const = default;
};

struct ConversationBranch
{
    QString id;
    QString name;

    bool operator==(const ConversationBranch &) const = default;
};

struct ChatRevision
{
    QString id;

    bool operator==(const ChatRevision &) const = default;
};

// The answer of every operation that starts a generation run.
struct GenerationStart
{
    ChatTurn userTurn;
    QString outputTurnId;
    QString generationRunId;

    bool operator==(const GenerationStart &) const = default;
};

// The extra object of "/chat/:conversationId" when new chat opens a fresh conversation.
struct ChatLaunchOptions
{
    QString connectionId;
    QString modelId;

    bool operator==(const ChatLaunchOptions &) const = default;
};

// The extra object of "/new-chat/story".
struct StorySetupLaunch
{
    Persona persona;
    QString connectionId;
    QString modelId;

    bool operator==(const StorySetupLaunch &) const = default;
};

} // namespace ovrel
