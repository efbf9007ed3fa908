/*
 * Gives tests a ChatRepository base whose methods throw std::logic_error with one fixed message,
 * so a test that reaches a call it did not prepare stops there instead of carrying on with made-up
 * data. A fake derives from the class and overrides the methods its test drives; virtual dispatch
 * sends the remaining calls to the throwing bodies. The class holds no state, so no order of calls
 * matters. The bodies are plain functions rather than coroutines, which means the throw happens
 * while the call is evaluated, before there is a task or stream to wait on.
 */
#pragma once

#include "features/chat/chat_repository.h"

#include <stdexcept>

// Every stub ignores its arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace ovrel::test {

// A chat client whose every call fails as unexpected; fakes override the calls a test uses.
class UnusedChatRepository : public ChatRepository
{
public:
    // The body has no co_await or co_return, so the exception leaves at the call itself even if
    // the caller never awaits the result: in "auto task = client.listConversations(query)" the
    // variable is never initialised. When the caller is itself a coroutine, the exception goes to
    // that coroutine's promise, like one thrown anywhere else in its body.
    QCoro::Task<QList<Conversation>> listConversations(ListConversationsQuery) override
    {
        // A lone throw is enough in a non-void function, since control never reaches the closing
        // brace and no dummy value has to be built. A handler for std::runtime_error does not
        // match std::logic_error, but one for std::exception does, so code under test with a broad
        // handler can turn this into an ordinary failure.
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<Conversation> getConversation(QString conversationId) override
    {
        throw std::logic_error("not used by these tests");
    }
    // The override keyword ties each stub to the interface: if a parameter or return type changes
    // in ChatRepository, compilation stops here instead of leaving an unrelated overload behind.
    // Change both together.
    QCoro::Task<Conversation> createConversation(Persona persona,
                                                 std::optional<QString> storyBibleVersionId) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<QList<ChatTurn>> listTurns(QString conversationId) override
    {
        throw std::logic_error("not used by these tests");
    }
    // The message is the same in each stub and does not name the method, so telling createTurn
    // from retryTurn in a failed test takes a stack trace or a breakpoint on the throw.
    QCoro::Task<GenerationStart> createTurn(CreateTurnRequest request) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<GenerationStart> retryTurn(RetryTurnRequest request) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<ChatRevision> createRevision(ChatTurn turn, QString markdown) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<GenerationStart> resendRevision(ResendRevisionRequest request) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<ConversationBranch> createBranch(Conversation conversation, ChatTurn turn,
                                                 QString name) override
    {
        throw std::logic_error("not used by these tests");
    }
    // A Task<void> has no result to inspect, so a stub that merely finished would look like a
    // successful deletion. A test that needs the deletion to succeed has to override this and
    // return a task that completes.
    QCoro::Task<void> deleteTurn(ChatTurn turn) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<void> cancelGeneration(QString generationRunId) override
    {
        throw std::logic_error("not used by these tests");
    }
    // Returns a pointer rather than a task, so opening the stream is the step that fails.
    // Returning null instead would move the failure to the first use of the stream, away from the
    // call that caused it.
    std::unique_ptr<GenerationEventStream> streamGenerationEvents(QString generationRunId,
                                                                  qint64 lastAppliedSeq) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<AttachmentUploadIntent>
    createChatAttachmentUploadIntent(PickedChatAttachment attachment) override
    {
        throw std::logic_error("not used by these tests");
    }
    // Takes the AttachmentUploadIntent that createChatAttachmentUploadIntent hands out. A fake
    // that supplies an intent needs an override here too if its test goes on to upload, or the
    // flow throws at this second step.
    QCoro::Task<void> uploadChatAttachment(AttachmentUploadIntent intent,
                                           PickedChatAttachment attachment) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<ChatAttachment> completeChatAttachmentUpload(AttachmentUploadIntent intent,
                                                             PickedChatAttachment attachment) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<void> cancelChatAttachmentUpload(AttachmentUploadIntent intent) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<void> deleteChatAttachment(ChatAttachment attachment) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<ChatAttachment> getChatAttachment(QString attachmentId) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<AttachmentImageData> downloadChatAttachmentImage(ChatAttachment attachment) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<QList<Persona>> listPersonas() override { throw std::logic_error("not used by these tests"); }
    QCoro::Task<Persona> createPersona(PersonaContent content) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<PersonaImportPreview> analyzePersonaImport(PersonaImportFormat format, QString text) override
    {
        throw std::logic_error("not used by these tests");
    }
    // Takes the preview type that analyzePersonaImport returns, so a fake covering an import from
    // start to end overrides the two together.
    QCoro::Task<Persona> commitPersonaImport(PersonaImportPreview preview) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<StoryDraft> createStoryDraft(CreateStoryDraftRequest request) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<StoryDraft> getStoryDraft(QString storyDraftId) override
    {
        throw std::logic_error("not used by these tests");
    }
    std::unique_ptr<GenerationEventStream> streamStoryDraftEvents(QString storyDraftId,
                                                                  qint64 lastAppliedSeq) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<StoryBibleVersion> getStoryBibleVersion(QString storyBibleVersionId) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<StoryBibleVersion> updateStoryBibleVersion(StoryBibleVersion version,
                                                           StoryBibleContent content) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<StoryBibleVersion> confirmStoryBibleVersion(StoryBibleVersion version) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<EmojiPreferences> getEmojiPreferences() override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<EmojiPreferences> replaceEmojiPreferences(EmojiPreferences current,
                                                          EmojiPreferencesChange change) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<QList<EmojiSend>> listEmojiSends(QString conversationId) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<EmojiSend> sendEmoji(SendEmojiRequest request) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<QList<EmojiCandidate>> matchExistingEmoji(QString assistantTurnId,
                                                          QString conversationId) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<EmojiAsset> getEmojiAsset(QString assetId) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<EmojiImageData> downloadEmojiAsset(EmojiAsset asset) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<EmojiReviewResult> reviewGeneratedEmoji(EmojiReviewAction action, EmojiAsset asset,
                                                        std::optional<QString> conversationId) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<void> suppressEmoji(QString assetId) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<void> sendEmojiFeedback(EmojiFeedbackRequest request) override
    {
        throw std::logic_error("not used by these tests");
    }
    // An empty optional is a valid answer for this signature and differs from the throw. A test
    // about a conversation with no grant must override this and return std::nullopt.
    QCoro::Task<std::optional<EmojiImageGenerationGrant>>
    getImageGenerationGrant(QString conversationId) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<EmojiImageGenerationGrant>
    createImageGenerationGrant(CreateImageGenerationGrantRequest request) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<void> revokeImageGenerationGrant(QString conversationId) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<EmojiImageGenerationJob>
    createEmojiImageGenerationJob(CreateEmojiImageGenerationJobRequest request) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<EmojiImageGenerationJob> getEmojiImageGenerationJob(QString jobId) override
    {
        throw std::logic_error("not used by these tests");
    }
    QCoro::Task<void> cancelEmojiImageGenerationJob(QString jobId) override
    {
        throw std::logic_error("not used by these tests");
    }
    // Has its own stream type and, unlike the two methods that return a GenerationEventStream,
    // takes no lastAppliedSeq, so a fake gets no starting position to honour.
    std::unique_ptr<EmojiImageGenerationEventStream>
    streamEmojiImageGenerationJobEvents(QString jobId) override
    {
        throw std::logic_error("not used by these tests");
    }
};

} // namespace ovrel::test

#pragma GCC diagnostic pop
