#pragma once

// Shared by the unit tests (tools/ is on their include path through https_support), the page
// renders and the benchmarks.

#include "features/chat/chat_repository.h"

#include <stdexcept>

namespace ovrel {

// A chat client whose every call throws as unused: fakes and samples override the calls they
// answer.
class UnusedChatRepository : public ChatRepository
{
public:
    QCoro::Task<QList<Conversation>> listConversations(ListConversationsQuery) override { unused(); }
    QCoro::Task<Conversation> getConversation(QString) override { unused(); }
    QCoro::Task<Conversation> createConversation(Persona, std::optional<QString>) override { unused(); }
    QCoro::Task<QList<ChatTurn>> listTurns(QString) override { unused(); }
    QCoro::Task<GenerationStart> createTurn(CreateTurnRequest) override { unused(); }
    QCoro::Task<GenerationStart> retryTurn(RetryTurnRequest) override { unused(); }
    QCoro::Task<ChatRevision> createRevision(ChatTurn, QString) override { unused(); }
    QCoro::Task<GenerationStart> resendRevision(ResendRevisionRequest) override { unused(); }
    QCoro::Task<ConversationBranch> createBranch(Conversation, ChatTurn, QString) override { unused(); }
    QCoro::Task<void> deleteTurn(ChatTurn) override { unused(); }
    QCoro::Task<void> cancelGeneration(QString) override { unused(); }
    std::unique_ptr<GenerationEventStream> streamGenerationEvents(QString, qint64) override { unused(); }
    QCoro::Task<AttachmentUploadIntent> createChatAttachmentUploadIntent(PickedChatAttachment) override
    {
        unused();
    }
    QCoro::Task<void> uploadChatAttachment(AttachmentUploadIntent, PickedChatAttachment) override
    {
        unused();
    }
    QCoro::Task<ChatAttachment> completeChatAttachmentUpload(AttachmentUploadIntent,
                                                             PickedChatAttachment) override
    {
        unused();
    }
    QCoro::Task<void> cancelChatAttachmentUpload(AttachmentUploadIntent) override { unused(); }
    QCoro::Task<void> deleteChatAttachment(ChatAttachment) override { unused(); }
    QCoro::Task<ChatAttachment> getChatAttachment(QString) override { unused(); }
    QCoro::Task<AttachmentImageData> downloadChatAttachmentImage(ChatAttachment) override { unused(); }
    QCoro::Task<QList<Persona>> listPersonas() override { unused(); }
    QCoro::Task<Persona> createPersona(PersonaContent) override { unused(); }
    QCoro::Task<PersonaImportPreview> analyzePersonaImport(PersonaImportFormat, QString) override
    {
        unused();
    }
    QCoro::Task<Persona> commitPersonaImport(PersonaImportPreview) override { unused(); }
    QCoro::Task<StoryDraft> createStoryDraft(CreateStoryDraftRequest) override { unused(); }
    QCoro::Task<StoryDraft> getStoryDraft(QString) override { unused(); }
    std::unique_ptr<GenerationEventStream> streamStoryDraftEvents(QString, qint64) override { unused(); }
    QCoro::Task<StoryBibleVersion> getStoryBibleVersion(QString) override { unused(); }
    QCoro::Task<StoryBibleVersion> updateStoryBibleVersion(StoryBibleVersion, StoryBibleContent) override
    {
        unused();
    }
    QCoro::Task<StoryBibleVersion> confirmStoryBibleVersion(StoryBibleVersion) override { unused(); }
    QCoro::Task<EmojiPreferences> getEmojiPreferences() override { unused(); }
    QCoro::Task<EmojiPreferences> replaceEmojiPreferences(EmojiPreferences, EmojiPreferencesChange) override
    {
        unused();
    }
    QCoro::Task<QList<EmojiSend>> listEmojiSends(QString) override { unused(); }
    QCoro::Task<EmojiSend> sendEmoji(SendEmojiRequest) override { unused(); }
    QCoro::Task<QList<EmojiCandidate>> matchExistingEmoji(QString, QString) override { unused(); }
    QCoro::Task<EmojiAsset> getEmojiAsset(QString) override { unused(); }
    QCoro::Task<EmojiImageData> downloadEmojiAsset(EmojiAsset) override { unused(); }
    QCoro::Task<EmojiReviewResult> reviewGeneratedEmoji(EmojiReviewAction, EmojiAsset,
                                                        std::optional<QString>) override
    {
        unused();
    }
    QCoro::Task<void> suppressEmoji(QString) override { unused(); }
    QCoro::Task<void> sendEmojiFeedback(EmojiFeedbackRequest) override { unused(); }
    QCoro::Task<std::optional<EmojiImageGenerationGrant>> getImageGenerationGrant(QString) override
    {
        unused();
    }
    QCoro::Task<EmojiImageGenerationGrant>
    createImageGenerationGrant(CreateImageGenerationGrantRequest) override
    {
        unused();
    }
    QCoro::Task<void> revokeImageGenerationGrant(QString) override { unused(); }
    QCoro::Task<EmojiImageGenerationJob>
    createEmojiImageGenerationJob(CreateEmojiImageGenerationJobRequest) override
    {
        unused();
    }
    QCoro::Task<EmojiImageGenerationJob> getEmojiImageGenerationJob(QString) override { unused(); }
    QCoro::Task<void> cancelEmojiImageGenerationJob(QString) override { unused(); }
    std::unique_ptr<EmojiImageGenerationEventStream> streamEmojiImageGenerationJobEvents(QString) override
    {
        unused();
    }

protected:
    [[noreturn]] static void unused() { throw std::logic_error("not answered by this chat client"); }
};

} // namespace ovrel
