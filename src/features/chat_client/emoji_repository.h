#pragma once

#include "core/event_stream.h"
#include "features/chat_client/emoji_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace ovrel {

using EmojiImageGenerationEventStream = EventStream<EmojiImageGenerationEvent>;

// The chat service's smart emoji: preferences, sends, matches, assets and their review, the
// conversations' image-generation grants, and the image-generation jobs with their event streams.
// Every failure is a ChatRepositoryException.
class EmojiRepository
{
public:
    virtual ~EmojiRepository() = default;

    virtual QCoro::Task<EmojiPreferences> getEmojiPreferences() = 0;
    virtual QCoro::Task<EmojiPreferences> replaceEmojiPreferences(EmojiPreferences current,
                                                                  EmojiPreferencesChange change) = 0;
    // Every page of the conversation's sends, in the order received.
    virtual QCoro::Task<QList<EmojiSend>> listEmojiSends(QString conversationId) = 0;
    virtual QCoro::Task<EmojiSend> sendEmoji(SendEmojiRequest request) = 0;
    virtual QCoro::Task<QList<EmojiCandidate>> matchExistingEmoji(QString assistantTurnId,
                                                                  QString conversationId) = 0;
    virtual QCoro::Task<EmojiAsset> getEmojiAsset(QString assetId) = 0;
    // A displayable asset, or a generated candidate awaiting review, through a download ticket.
    virtual QCoro::Task<EmojiImageData> downloadEmojiAsset(EmojiAsset asset) = 0;
    // `conversationId` is required unless the action is discard (an ArgumentError otherwise).
    virtual QCoro::Task<EmojiReviewResult> reviewGeneratedEmoji(EmojiReviewAction action, EmojiAsset asset,
                                                                std::optional<QString> conversationId) = 0;
    virtual QCoro::Task<void> suppressEmoji(QString assetId) = 0;
    virtual QCoro::Task<void> sendEmojiFeedback(EmojiFeedbackRequest request) = 0;
    // None when the conversation has no grant.
    virtual QCoro::Task<std::optional<EmojiImageGenerationGrant>>
    getImageGenerationGrant(QString conversationId) = 0;
    virtual QCoro::Task<EmojiImageGenerationGrant>
    createImageGenerationGrant(CreateImageGenerationGrantRequest request) = 0;
    virtual QCoro::Task<void> revokeImageGenerationGrant(QString conversationId) = 0;
    virtual QCoro::Task<EmojiImageGenerationJob>
    createEmojiImageGenerationJob(CreateEmojiImageGenerationJobRequest request) = 0;
    virtual QCoro::Task<EmojiImageGenerationJob> getEmojiImageGenerationJob(QString jobId) = 0;
    virtual QCoro::Task<void> cancelEmojiImageGenerationJob(QString jobId) = 0;
    // The job's events from the start; the stream runs on past a terminal status until the
    // service ends it.
    virtual std::unique_ptr<EmojiImageGenerationEventStream>
    streamEmojiImageGenerationJobEvents(QString jobId) = 0;
};

} // namespace ovrel
