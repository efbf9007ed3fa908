#pragma once

#include "features/chat/chat_repository.h"
#include "features/chat/chat_repository_exception.h"
#include "support/pending_call.h"

#include <QString>
#include <gtest/gtest.h>
#include <stdexcept>
#include <type_traits>
#include <vector>

// Readable QString values in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace ovrel::test {

template <typename T> QCoro::Task<T> unused()
{
    throw std::logic_error("not a call of the emoji settings page");
    if constexpr (std::is_void_v<T>)
        co_return;
    else
        co_return T{};
}

// A chat client of which only the emoji preferences answer; the test answers each call by hand.
class FakeEmojiChatRepository final : public ChatRepository
{
public:
    struct Replacement
    {
        EmojiPreferences current;
        EmojiPreferencesChange change;
    };

    CallLog<EmojiPreferences> reads;
    CallLog<EmojiPreferences> replaces;
    std::vector<Replacement> replacements; // the arguments of each replace, in order

    // Ends every call still waiting, so that no coroutine is left suspended.
    void failWaiting()
    {
        for (CallLog<EmojiPreferences> *log : {&reads, &replaces})
            for (std::size_t i = 0; i < log->count(); ++i)
                if (!log->at(i).isDone())
                    log->at(i).fail(std::runtime_error("test over"));
    }

    QCoro::Task<EmojiPreferences> getEmojiPreferences() override { return awaitNewCall(reads); }
    QCoro::Task<EmojiPreferences> replaceEmojiPreferences(EmojiPreferences current,
                                                          EmojiPreferencesChange change) override
    {
        replacements.push_back({std::move(current), std::move(change)});
        return awaitNewCall(replaces);
    }

    QCoro::Task<QList<Conversation>> listConversations(ListConversationsQuery) override
    {
        return unused<QList<Conversation>>();
    }
    QCoro::Task<Conversation> getConversation(QString) override { return unused<Conversation>(); }
    QCoro::Task<Conversation> createConversation(Persona, std::optional<QString>) override
    {
        return unused<Conversation>();
    }
    QCoro::Task<QList<ChatTurn>> listTurns(QString) override { return unused<QList<ChatTurn>>(); }
    QCoro::Task<GenerationStart> createTurn(CreateTurnRequest) override { return unused<GenerationStart>(); }
    QCoro::Task<GenerationStart> retryTurn(RetryTurnRequest) override { return unused<GenerationStart>(); }
    QCoro::Task<ChatRevision> createRevision(ChatTurn, QString) override { return unused<ChatRevision>(); }
    QCoro::Task<GenerationStart> resendRevision(ResendRevisionRequest) override
    {
        return unused<GenerationStart>();
    }
    QCoro::Task<ConversationBranch> createBranch(Conversation, ChatTurn, QString) override
    {
        return unused<ConversationBranch>();
    }
    QCoro::Task<void> deleteTurn(ChatTurn) override { return unused<void>(); }
    QCoro::Task<void> cancelGeneration(QString) override { return unused<void>(); }
    std::unique_ptr<GenerationEventStream> streamGenerationEvents(QString, qint64) override
    {
        return nullptr;
    }
    QCoro::Task<AttachmentUploadIntent> createChatAttachmentUploadIntent(PickedChatAttachment) override
    {
        return unused<AttachmentUploadIntent>();
    }
    QCoro::Task<void> uploadChatAttachment(AttachmentUploadIntent, PickedChatAttachment) override
    {
        return unused<void>();
    }
    QCoro::Task<ChatAttachment> completeChatAttachmentUpload(AttachmentUploadIntent,
                                                             PickedChatAttachment) override
    {
        return unused<ChatAttachment>();
    }
    QCoro::Task<void> cancelChatAttachmentUpload(AttachmentUploadIntent) override { return unused<void>(); }
    QCoro::Task<void> deleteChatAttachment(ChatAttachment) override { return unused<void>(); }
    QCoro::Task<ChatAttachment> getChatAttachment(QString) override { return unused<ChatAttachment>(); }
    QCoro::Task<AttachmentImageData> downloadChatAttachmentImage(ChatAttachment) override
    {
        return unused<AttachmentImageData>();
    }
    QCoro::Task<QList<Persona>> listPersonas() override { return unused<QList<Persona>>(); }
    QCoro::Task<Persona> createPersona(PersonaContent) override { return unused<Persona>(); }
    QCoro::Task<PersonaImportPreview> analyzePersonaImport(PersonaImportFormat, QString) override
    {
        return unused<PersonaImportPreview>();
    }
    QCoro::Task<Persona> commitPersonaImport(PersonaImportPreview) override { return unused<Persona>(); }
    QCoro::Task<StoryDraft> createStoryDraft(CreateStoryDraftRequest) override
    {
        return unused<StoryDraft>();
    }
    QCoro::Task<StoryDraft> getStoryDraft(QString) override { return unused<StoryDraft>(); }
    std::unique_ptr<GenerationEventStream> streamStoryDraftEvents(QString, qint64) override
    {
        return nullptr;
    }
    QCoro::Task<StoryBibleVersion> getStoryBibleVersion(QString) override
    {
        return unused<StoryBibleVersion>();
    }
    QCoro::Task<StoryBibleVersion> updateStoryBibleVersion(StoryBibleVersion, StoryBibleContent) override
    {
        return unused<StoryBibleVersion>();
    }
    QCoro::Task<StoryBibleVersion> confirmStoryBibleVersion(StoryBibleVersion) override
    {
        return unused<StoryBibleVersion>();
    }
    QCoro::Task<QList<EmojiSend>> listEmojiSends(QString) override { return unused<QList<EmojiSend>>(); }
    QCoro::Task<EmojiSend> sendEmoji(SendEmojiRequest) override { return unused<EmojiSend>(); }
    QCoro::Task<QList<EmojiCandidate>> matchExistingEmoji(QString, QString) override
    {
        return unused<QList<EmojiCandidate>>();
    }
    QCoro::Task<EmojiAsset> getEmojiAsset(QString) override { return unused<EmojiAsset>(); }
    QCoro::Task<EmojiImageData> downloadEmojiAsset(EmojiAsset) override { return unused<EmojiImageData>(); }
    QCoro::Task<EmojiReviewResult> reviewGeneratedEmoji(EmojiReviewAction, EmojiAsset,
                                                        std::optional<QString>) override
    {
        return unused<EmojiReviewResult>();
    }
    QCoro::Task<void> suppressEmoji(QString) override { return unused<void>(); }
    QCoro::Task<void> sendEmojiFeedback(EmojiFeedbackRequest) override { return unused<void>(); }
    QCoro::Task<std::optional<EmojiImageGenerationGrant>> getImageGenerationGrant(QString) override
    {
        return unused<std::optional<EmojiImageGenerationGrant>>();
    }
    QCoro::Task<EmojiImageGenerationGrant>
    createImageGenerationGrant(CreateImageGenerationGrantRequest) override
    {
        return unused<EmojiImageGenerationGrant>();
    }
    QCoro::Task<void> revokeImageGenerationGrant(QString) override { return unused<void>(); }
    QCoro::Task<EmojiImageGenerationJob>
    createEmojiImageGenerationJob(CreateEmojiImageGenerationJobRequest) override
    {
        return unused<EmojiImageGenerationJob>();
    }
    QCoro::Task<EmojiImageGenerationJob> getEmojiImageGenerationJob(QString) override
    {
        return unused<EmojiImageGenerationJob>();
    }
    QCoro::Task<void> cancelEmojiImageGenerationJob(QString) override { return unused<void>(); }
    std::unique_ptr<EmojiImageGenerationEventStream> streamEmojiImageGenerationJobEvents(QString) override
    {
        return nullptr;
    }
};

// Stored preferences as the service might answer them.
inline EmojiPreferences storedPreferences(qint64 version = 3)
{
    EmojiPreferences p;
    p.autoSendReviewedAssets = false;
    p.automaticGenerationEnabled = true;
    p.generationAuthorizationMode = EmojiGenerationAuthorizationMode::allowSession;
    p.generationBudget.daily = {4, 1200};
    p.generationBudget.monthly = {40, 1250};
    p.minimumMatchConfidence = 0.8;
    p.version = version;
    return p;
}

} // namespace ovrel::test
