#pragma once

#include "features/chat_client/emoji_models.h"
#include "model/chat_models.h"

#include <QList>
#include <QString>
#include <boost/json/object.hpp>
#include <optional>

// Readers and request bodies of the smart-emoji side of the chat service. Every fault throws
// ChatRepositoryException of kind protocol, with the generic text or the rule's own.
namespace ovrel {

EmojiPreferences parseEmojiPreferences(const boost::json::object &object);
// A send that must belong to `conversationId`.
EmojiSend parseEmojiSend(const boost::json::object &object, const QString &conversationId);

// One page of a conversation's emoji sends.
struct EmojiSendsPage
{
    QList<EmojiSend> items;
    bool hasMore = false;
    std::optional<QString> nextCursor;
};
EmojiSendsPage parseEmojiSendsPage(const boost::json::object &object, const QString &conversationId);

QList<EmojiCandidate> parseEmojiCandidates(const boost::json::object &object);
EmojiAsset parseEmojiAsset(const boost::json::object &object);
// The answer to a review decision: the action echoed, the asset, and the send it made. Without a
// conversation id (a discard) any send in the answer cannot be checked and is left out.
EmojiReviewResult parseEmojiReviewResult(const boost::json::object &object, EmojiReviewAction action,
                                         const std::optional<QString> &conversationId);
EmojiImageGenerationGrant parseImageGenerationGrant(const boost::json::object &object,
                                                    const QString &conversationId);
EmojiImageGenerationJob
parseImageGenerationJob(const boost::json::object &object,
                        const std::optional<QString> &expectedConversationId = std::nullopt,
                        const std::optional<QString> &expectedSourceTurnId = std::nullopt);

boost::json::object emojiPreferencesBody(const EmojiPreferencesChange &change);

boost::json::object imageGenerationJobBody(const CreateEmojiImageGenerationJobRequest &request);

} // namespace ovrel
