/*
 * Stands in for the chat backend in tests, holding back each answer until the test gives it. A
 * request passes through an override into record, which files the arguments and the pending answer
 * in that operation's GatedCalls; the test then finds the call there, checks its arguments and
 * completes or fails it. Event streams are handed out at once, and the test drives them through
 * the feed kept in an OpenedStream. The members are public because the test works on them
 * directly. At the end of a test, answerEverything closes whatever was left open.
 */
#pragma once

#include "features/chat/chat_repository.h"
#include "features/chat/chat_repository_exception.h"
#include "support/fake_event_feed.h"
#include "support/pending_call.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace ovrel::test {

// One call of an operation: what it was asked, and the answer the test gives.
template <typename T, typename Args> struct GatedCalls
{
    // Pending answers in call order. Entry i belongs with args[i], a pairing that holds as long as
    // calls are added through record and nothing is removed from either side.
    CallLog<T> log;
    std::vector<Args> args;

    std::size_t count() const { return log.count(); }
    PendingCall<T> &at(std::size_t index) { return log.at(index); }
    PendingCall<T> &last() { return log.last(); }
    // The index counts calls of this one operation from 0, so argsAt(1) is the second call. An
    // index past the end makes vector::at throw std::out_of_range, which fails the test instead of
    // reading stray memory.
    const Args &argsAt(std::size_t index) const { return args.at(index); }
    // Fails every call not answered yet; returns how many.
    int failOpen()
    {
        int failed = 0;
        // The count is read again on each pass, so if failing one call makes its caller issue
        // another of the same operation, the new one is failed and counted as well.
        for (std::size_t i = 0; i < log.count(); ++i)
            if (!log.at(i).isDone()) {
                // Uses the connectivity failure, an error the callers of a chat repository have to
                // expect anyway. The entry is looked up again by index instead of being held in a
                // reference across the loop.
                log.at(i).fail(chatConnectivityFailure());
                ++failed;
            }
        return failed;
    }
};

// A stream the page opened: the run or draft asked for, the sequence number it resumes after, and
// the feed the test drives.
template <typename Event> struct OpenedStream
{
    // In emojiJobStreams this is the id of the image generation job.
    QString id;
    // Stays 0 for emoji job streams, which are opened without a sequence number.
    qint64 lastAppliedSeq = 0;
    // Shared so that the test can still push events or check for a cancel whatever the caller has
    // done with its stream.
    std::shared_ptr<FakeEventFeed<Event>> feed;
};

// A ChatRepository whose every call waits for the test's answer (gated), in order per operation;
// each call records its arguments. `journal`, when set, receives one line per call and per cancel,
// so a test can read the order of what happened.
class FakeChatRepository final : public ChatRepository
{
public:
    // Arguments come in by value, so each call owns its copies and can store them without
    // depending on the caller's variables. Calls do not affect one another: nothing created
    // through one method is returned by another unless the test answers so.
    QCoro::Task<QList<Conversation>> listConversations(ListConversationsQuery query) override;
    QCoro::Task<Conversation> getConversation(QString conversationId) override;
    QCoro::Task<Conversation> createConversation(Persona persona,
                                                 std::optional<QString> storyBibleVersionId) override;
    QCoro::Task<QList<ChatTurn>> listTurns(QString conversationId) override;
    QCoro::Task<GenerationStart> createTurn(CreateTurnRequest request) override;
    QCoro::Task<GenerationStart> retryTurn(RetryTurnRequest request) override;
    QCoro::Task<ChatRevision> createRevision(ChatTurn turn, QString markdown) override;
    QCoro::Task<GenerationStart> resendRevision(ResendRevisionRequest request) override;
    QCoro::Task<ConversationBranch> createBranch(Conversation conversation, ChatTurn turn,
                                                 QString name) override;
    QCoro::Task<void> deleteTurn(ChatTurn turn) override;
    QCoro::Task<void> cancelGeneration(QString generationRunId) override;
    QCoro::Task<AttachmentUploadIntent>
    createChatAttachmentUploadIntent(PickedChatAttachment attachment) override;
    QCoro::Task<void> uploadChatAttachment(AttachmentUploadIntent intent,
                                           PickedChatAttachment attachment) override;
    QCoro::Task<ChatAttachment> completeChatAttachmentUpload(AttachmentUploadIntent intent,
                                                             PickedChatAttachment attachment) override;
    QCoro::Task<void> cancelChatAttachmentUpload(AttachmentUploadIntent intent) override;
    QCoro::Task<void> deleteChatAttachment(ChatAttachment attachment) override;
    QCoro::Task<ChatAttachment> getChatAttachment(QString attachmentId) override;
    QCoro::Task<AttachmentImageData> downloadChatAttachmentImage(ChatAttachment attachment) override;
    QCoro::Task<QList<Persona>> listPersonas() override;
    QCoro::Task<Persona> createPersona(PersonaContent content) override;
    QCoro::Task<PersonaImportPreview> analyzePersonaImport(PersonaImportFormat format, QString text) override;
    QCoro::Task<Persona> commitPersonaImport(PersonaImportPreview preview) override;
    QCoro::Task<StoryDraft> createStoryDraft(CreateStoryDraftRequest request) override;
    QCoro::Task<StoryDraft> getStoryDraft(QString storyDraftId) override;
    QCoro::Task<StoryBibleVersion> getStoryBibleVersion(QString storyBibleVersionId) override;
    QCoro::Task<StoryBibleVersion> updateStoryBibleVersion(StoryBibleVersion version,
                                                           StoryBibleContent content) override;
    QCoro::Task<StoryBibleVersion> confirmStoryBibleVersion(StoryBibleVersion version) override;
    QCoro::Task<EmojiPreferences> getEmojiPreferences() override;
    QCoro::Task<EmojiPreferences> replaceEmojiPreferences(EmojiPreferences current,
                                                          EmojiPreferencesChange change) override;
    QCoro::Task<QList<EmojiSend>> listEmojiSends(QString conversationId) override;
    QCoro::Task<EmojiSend> sendEmoji(SendEmojiRequest request) override;
    QCoro::Task<QList<EmojiCandidate>> matchExistingEmoji(QString assistantTurnId,
                                                          QString conversationId) override;
    QCoro::Task<EmojiAsset> getEmojiAsset(QString assetId) override;
    QCoro::Task<EmojiImageData> downloadEmojiAsset(EmojiAsset asset) override;
    QCoro::Task<EmojiReviewResult> reviewGeneratedEmoji(EmojiReviewAction action, EmojiAsset asset,
                                                        std::optional<QString> conversationId) override;
    QCoro::Task<void> suppressEmoji(QString assetId) override;
    QCoro::Task<void> sendEmojiFeedback(EmojiFeedbackRequest request) override;
    QCoro::Task<std::optional<EmojiImageGenerationGrant>>
    getImageGenerationGrant(QString conversationId) override;
    QCoro::Task<EmojiImageGenerationGrant>
    createImageGenerationGrant(CreateImageGenerationGrantRequest request) override;
    QCoro::Task<void> revokeImageGenerationGrant(QString conversationId) override;
    QCoro::Task<EmojiImageGenerationJob>
    createEmojiImageGenerationJob(CreateEmojiImageGenerationJobRequest request) override;
    QCoro::Task<EmojiImageGenerationJob> getEmojiImageGenerationJob(QString jobId) override;
    QCoro::Task<void> cancelEmojiImageGenerationJob(QString jobId) override;
    // The stream methods return a stream directly and not a task, so opening one cannot be held
    // back; a test delays or fails the events instead, through the feed.
    std::unique_ptr<GenerationEventStream> streamGenerationEvents(QString generationRunId,
                                                                  qint64 lastAppliedSeq) override;
    std::unique_ptr<GenerationEventStream> streamStoryDraftEvents(QString storyDraftId,
                                                                  qint64 lastAppliedSeq) override;
    std::unique_ptr<EmojiImageGenerationEventStream>
    streamEmojiImageGenerationJobEvents(QString jobId) override;

    // In each of these the first template argument is what the test answers with and the second
    // what was asked. Where an operation has several parameters, the second is a pair or tuple in
    // parameter order.
    GatedCalls<QList<Conversation>, ListConversationsQuery> listConversationsCalls;
    GatedCalls<Conversation, QString> getConversationCalls;
    GatedCalls<Conversation, std::pair<Persona, std::optional<QString>>> createConversationCalls;
    GatedCalls<QList<ChatTurn>, QString> listTurnsCalls;
    GatedCalls<GenerationStart, CreateTurnRequest> createTurnCalls;
    GatedCalls<GenerationStart, RetryTurnRequest> retryTurnCalls;
    GatedCalls<ChatRevision, std::pair<ChatTurn, QString>> createRevisionCalls;
    GatedCalls<GenerationStart, ResendRevisionRequest> resendRevisionCalls;
    GatedCalls<ConversationBranch, std::tuple<Conversation, ChatTurn, QString>> createBranchCalls;
    // With a void result the test has only completion or failure to give.
    GatedCalls<void, ChatTurn> deleteTurnCalls;
    GatedCalls<void, QString> cancelGenerationCalls;
    GatedCalls<AttachmentUploadIntent, PickedChatAttachment> createChatAttachmentUploadIntentCalls;
    GatedCalls<void, std::pair<AttachmentUploadIntent, PickedChatAttachment>> uploadChatAttachmentCalls;
    GatedCalls<ChatAttachment, std::pair<AttachmentUploadIntent, PickedChatAttachment>>
        completeChatAttachmentUploadCalls;
    GatedCalls<void, AttachmentUploadIntent> cancelChatAttachmentUploadCalls;
    GatedCalls<void, ChatAttachment> deleteChatAttachmentCalls;
    GatedCalls<ChatAttachment, QString> getChatAttachmentCalls;
    GatedCalls<AttachmentImageData, ChatAttachment> downloadChatAttachmentImageCalls;
    // The bool is a filler for an operation without parameters. Use count() to see how often it
    // was called.
    GatedCalls<QList<Persona>, bool> listPersonasCalls;
    GatedCalls<Persona, PersonaContent> createPersonaCalls;
    GatedCalls<PersonaImportPreview, std::pair<PersonaImportFormat, QString>> analyzePersonaImportCalls;
    GatedCalls<Persona, PersonaImportPreview> commitPersonaImportCalls;
    GatedCalls<StoryDraft, CreateStoryDraftRequest> createStoryDraftCalls;
    GatedCalls<StoryDraft, QString> getStoryDraftCalls;
    GatedCalls<StoryBibleVersion, QString> getStoryBibleVersionCalls;
    GatedCalls<StoryBibleVersion, std::pair<StoryBibleVersion, StoryBibleContent>>
        updateStoryBibleVersionCalls;
    GatedCalls<StoryBibleVersion, StoryBibleVersion> confirmStoryBibleVersionCalls;
    GatedCalls<EmojiPreferences, bool> getEmojiPreferencesCalls;
    GatedCalls<EmojiPreferences, std::pair<EmojiPreferences, EmojiPreferencesChange>>
        replaceEmojiPreferencesCalls;
    GatedCalls<QList<EmojiSend>, QString> listEmojiSendsCalls;
    GatedCalls<EmojiSend, SendEmojiRequest> sendEmojiCalls;
    GatedCalls<QList<EmojiCandidate>, std::pair<QString, QString>> matchExistingEmojiCalls;
    GatedCalls<EmojiAsset, QString> getEmojiAssetCalls;
    GatedCalls<EmojiImageData, EmojiAsset> downloadEmojiAssetCalls;
    GatedCalls<EmojiReviewResult, std::tuple<EmojiReviewAction, EmojiAsset, std::optional<QString>>>
        reviewGeneratedEmojiCalls;
    GatedCalls<void, QString> suppressEmojiCalls;
    GatedCalls<void, EmojiFeedbackRequest> sendEmojiFeedbackCalls;
    // An empty optional is a successful answer here, different from failing the call.
    GatedCalls<std::optional<EmojiImageGenerationGrant>, QString> getImageGenerationGrantCalls;
    GatedCalls<EmojiImageGenerationGrant, CreateImageGenerationGrantRequest> createImageGenerationGrantCalls;
    GatedCalls<void, QString> revokeImageGenerationGrantCalls;
    GatedCalls<EmojiImageGenerationJob, CreateEmojiImageGenerationJobRequest>
        createEmojiImageGenerationJobCalls;
    GatedCalls<EmojiImageGenerationJob, QString> getEmojiImageGenerationJobCalls;
    GatedCalls<void, QString> cancelEmojiImageGenerationJobCalls;

    // Streams in the order they were opened, one vector per stream method. Entries are never
    // removed, so the size counts all openings, including reconnects and streams that have since
    // been cancelled.
    std::vector<OpenedStream<GenerationEvent>> generationStreams;
    std::vector<OpenedStream<GenerationEvent>> storyDraftStreams;
    std::vector<OpenedStream<EmojiImageGenerationEvent>> emojiJobStreams;

    // Not owned. One vector can be shared with other fakes or helpers, which puts their lines in a
    // single order. It must outlive its use here, and answerEverything sets it back to null.
    std::vector<QString> *journal = nullptr;

    // Fails every open call and ends every open stream; returns how many calls it failed.
    int answerEverything();

private:
    // Adds one line to the journal if there is one: the name, then a space and the detail when the
    // detail is not empty.
    void note(const char *what, const QString &detail = QString());

    // Records one call of `calls` under `name` and waits for the test's answer.
    template <typename T, typename Args>
    QCoro::Task<T> record(GatedCalls<T, Args> &calls, const char *name, std::type_identity_t<Args> args)
    {
        // The type_identity_t in the signature keeps args out of template deduction, so T and Args
        // come from calls alone and the argument converts to the recorded type. That is what lets
        // listPersonas pass a plain true. Storing comes before the wait, so the arguments are in
        // place by the time the test can find the pending call.
        calls.args.push_back(std::move(args));
        // Only the name goes in; arguments are left to args, which keeps the journal lines of
        // gated calls short and easy to compare.
        note(name);
        // Returned without co_await, which keeps this an ordinary function: the two steps above
        // run during the call itself, and calls is not needed by a suspended frame of this method.
        return awaitNewCall(calls.log);
    }
};

} // namespace ovrel::test
