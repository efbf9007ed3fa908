#include "support/fake_chat_repository.h"

namespace ovrel::test {

void FakeChatRepository::note(const char *what, const QString &detail)
{
    if (journal)
        journal->push_back(QString::fromLatin1(what) +
                           (detail.isEmpty() ? QString() : QStringLiteral(" ") + detail));
}

QCoro::Task<QList<Conversation>> FakeChatRepository::listConversations(ListConversationsQuery query)
{
    listConversationsCalls.args.push_back(ListConversationsQuery(query));
    note("listConversations");
    return awaitNewCall(listConversationsCalls.log);
}

QCoro::Task<Conversation> FakeChatRepository::getConversation(QString conversationId)
{
    getConversationCalls.args.push_back(QString(conversationId));
    note("getConversation");
    return awaitNewCall(getConversationCalls.log);
}

QCoro::Task<Conversation> FakeChatRepository::createConversation(Persona persona,
                                                                 std::optional<QString> storyBibleVersionId)
{
    createConversationCalls.args.push_back(
        std::pair<Persona, std::optional<QString>>{persona, storyBibleVersionId});
    note("createConversation");
    return awaitNewCall(createConversationCalls.log);
}

QCoro::Task<QList<ChatTurn>> FakeChatRepository::listTurns(QString conversationId)
{
    listTurnsCalls.args.push_back(QString(conversationId));
    note("listTurns");
    return awaitNewCall(listTurnsCalls.log);
}

QCoro::Task<GenerationStart> FakeChatRepository::createTurn(CreateTurnRequest request)
{
    createTurnCalls.args.push_back(CreateTurnRequest(request));
    note("createTurn");
    return awaitNewCall(createTurnCalls.log);
}

QCoro::Task<GenerationStart> FakeChatRepository::retryTurn(RetryTurnRequest request)
{
    retryTurnCalls.args.push_back(RetryTurnRequest(request));
    note("retryTurn");
    return awaitNewCall(retryTurnCalls.log);
}

QCoro::Task<ChatRevision> FakeChatRepository::createRevision(ChatTurn turn, QString markdown)
{
    createRevisionCalls.args.push_back(std::pair<ChatTurn, QString>{turn, markdown});
    note("createRevision");
    return awaitNewCall(createRevisionCalls.log);
}

QCoro::Task<GenerationStart> FakeChatRepository::resendRevision(ResendRevisionRequest request)
{
    resendRevisionCalls.args.push_back(ResendRevisionRequest(request));
    note("resendRevision");
    return awaitNewCall(resendRevisionCalls.log);
}

QCoro::Task<ConversationBranch> FakeChatRepository::createBranch(Conversation conversation, ChatTurn turn,
                                                                 QString name)
{
    createBranchCalls.args.push_back(std::tuple<Conversation, ChatTurn, QString>{conversation, turn, name});
    note("createBranch");
    return awaitNewCall(createBranchCalls.log);
}

QCoro::Task<void> FakeChatRepository::deleteTurn(ChatTurn turn)
{
    deleteTurnCalls.args.push_back(ChatTurn(turn));
    note("deleteTurn");
    return awaitNewCall(deleteTurnCalls.log);
}

QCoro::Task<void> FakeChatRepository::cancelGeneration(QString generationRunId)
{
    cancelGenerationCalls.args.push_back(QString(generationRunId));
    note("cancelGeneration");
    return awaitNewCall(cancelGenerationCalls.log);
}

QCoro::Task<AttachmentUploadIntent>
FakeChatRepository::createChatAttachmentUploadIntent(PickedChatAttachment attachment)
{
    createChatAttachmentUploadIntentCalls.args.push_back(PickedChatAttachment(attachment));
    note("createChatAttachmentUploadIntent");
    return awaitNewCall(createChatAttachmentUploadIntentCalls.log);
}

QCoro::Task<void> FakeChatRepository::uploadChatAttachment(AttachmentUploadIntent intent,
                                                           PickedChatAttachment attachment)
{
    uploadChatAttachmentCalls.args.push_back(
        std::pair<AttachmentUploadIntent, PickedChatAttachment>{intent, attachment});
    note("uploadChatAttachment");
    return awaitNewCall(uploadChatAttachmentCalls.log);
}

QCoro::Task<ChatAttachment> FakeChatRepository::completeChatAttachmentUpload(AttachmentUploadIntent intent,
                                                                             PickedChatAttachment attachment)
{
    completeChatAttachmentUploadCalls.args.push_back(
        std::pair<AttachmentUploadIntent, PickedChatAttachment>{intent, attachment});
    note("completeChatAttachmentUpload");
    return awaitNewCall(completeChatAttachmentUploadCalls.log);
}

QCoro::Task<void> FakeChatRepository::cancelChatAttachmentUpload(AttachmentUploadIntent intent)
{
    cancelChatAttachmentUploadCalls.args.push_back(AttachmentUploadIntent(intent));
    note("cancelChatAttachmentUpload");
    return awaitNewCall(cancelChatAttachmentUploadCalls.log);
}

QCoro::Task<void> FakeChatRepository::deleteChatAttachment(ChatAttachment attachment)
{
    deleteChatAttachmentCalls.args.push_back(ChatAttachment(attachment));
    note("deleteChatAttachment");
    return awaitNewCall(deleteChatAttachmentCalls.log);
}

QCoro::Task<ChatAttachment> FakeChatRepository::getChatAttachment(QString attachmentId)
{
    getChatAttachmentCalls.args.push_back(QString(attachmentId));
    note("getChatAttachment");
    return awaitNewCall(getChatAttachmentCalls.log);
}

QCoro::Task<AttachmentImageData> FakeChatRepository::downloadChatAttachmentImage(ChatAttachment attachment)
{
    downloadChatAttachmentImageCalls.args.push_back(ChatAttachment(attachment));
    note("downloadChatAttachmentImage");
    return awaitNewCall(downloadChatAttachmentImageCalls.log);
}

QCoro::Task<QList<Persona>> FakeChatRepository::listPersonas()
{
    listPersonasCalls.args.push_back(bool(true));
    note("listPersonas");
    return awaitNewCall(listPersonasCalls.log);
}

QCoro::Task<Persona> FakeChatRepository::createPersona(PersonaContent content)
{
    createPersonaCalls.args.push_back(PersonaContent(content));
    note("createPersona");
    return awaitNewCall(createPersonaCalls.log);
}

QCoro::Task<PersonaImportPreview> FakeChatRepository::analyzePersonaImport(PersonaImportFormat format,
                                                                           QString text)
{
    analyzePersonaImportCalls.args.push_back(std::pair<PersonaImportFormat, QString>{format, text});
    note("analyzePersonaImport");
    return awaitNewCall(analyzePersonaImportCalls.log);
}

QCoro::Task<Persona> FakeChatRepository::commitPersonaImport(PersonaImportPreview preview)
{
    commitPersonaImportCalls.args.push_back(PersonaImportPreview(preview));
    note("commitPersonaImport");
    return awaitNewCall(commitPersonaImportCalls.log);
}

QCoro::Task<StoryDraft> FakeChatRepository::createStoryDraft(CreateStoryDraftRequest request)
{
    createStoryDraftCalls.args.push_back(CreateStoryDraftRequest(request));
    note("createStoryDraft");
    return awaitNewCall(createStoryDraftCalls.log);
}

QCoro::Task<StoryDraft> FakeChatRepository::getStoryDraft(QString storyDraftId)
{
    getStoryDraftCalls.args.push_back(QString(storyDraftId));
    note("getStoryDraft");
    return awaitNewCall(getStoryDraftCalls.log);
}

QCoro::Task<StoryBibleVersion> FakeChatRepository::getStoryBibleVersion(QString storyBibleVersionId)
{
    getStoryBibleVersionCalls.args.push_back(QString(storyBibleVersionId));
    note("getStoryBibleVersion");
    return awaitNewCall(getStoryBibleVersionCalls.log);
}

QCoro::Task<StoryBibleVersion> FakeChatRepository::updateStoryBibleVersion(StoryBibleVersion version,
                                                                           StoryBibleContent content)
{
    updateStoryBibleVersionCalls.args.push_back(
        std::pair<StoryBibleVersion, StoryBibleContent>{version, content});
    note("updateStoryBibleVersion");
    return awaitNewCall(updateStoryBibleVersionCalls.log);
}

QCoro::Task<StoryBibleVersion> FakeChatRepository::confirmStoryBibleVersion(StoryBibleVersion version)
{
    confirmStoryBibleVersionCalls.args.push_back(StoryBibleVersion(version));
    note("confirmStoryBibleVersion");
    return awaitNewCall(confirmStoryBibleVersionCalls.log);
}

QCoro::Task<EmojiPreferences> FakeChatRepository::getEmojiPreferences()
{
    getEmojiPreferencesCalls.args.push_back(bool(true));
    note("getEmojiPreferences");
    return awaitNewCall(getEmojiPreferencesCalls.log);
}

QCoro::Task<EmojiPreferences> FakeChatRepository::replaceEmojiPreferences(EmojiPreferences current,
                                                                          EmojiPreferencesChange change)
{
    replaceEmojiPreferencesCalls.args.push_back(
        std::pair<EmojiPreferences, EmojiPreferencesChange>{current, change});
    note("replaceEmojiPreferences");
    return awaitNewCall(replaceEmojiPreferencesCalls.log);
}

QCoro::Task<QList<EmojiSend>> FakeChatRepository::listEmojiSends(QString conversationId)
{
    listEmojiSendsCalls.args.push_back(QString(conversationId));
    note("listEmojiSends");
    return awaitNewCall(listEmojiSendsCalls.log);
}

QCoro::Task<EmojiSend> FakeChatRepository::sendEmoji(SendEmojiRequest request)
{
    sendEmojiCalls.args.push_back(SendEmojiRequest(request));
    note("sendEmoji");
    return awaitNewCall(sendEmojiCalls.log);
}

QCoro::Task<QList<EmojiCandidate>> FakeChatRepository::matchExistingEmoji(QString assistantTurnId,
                                                                          QString conversationId)
{
    matchExistingEmojiCalls.args.push_back(std::pair<QString, QString>{assistantTurnId, conversationId});
    note("matchExistingEmoji");
    return awaitNewCall(matchExistingEmojiCalls.log);
}

QCoro::Task<EmojiAsset> FakeChatRepository::getEmojiAsset(QString assetId)
{
    getEmojiAssetCalls.args.push_back(QString(assetId));
    note("getEmojiAsset");
    return awaitNewCall(getEmojiAssetCalls.log);
}

QCoro::Task<EmojiImageData> FakeChatRepository::downloadEmojiAsset(EmojiAsset asset)
{
    downloadEmojiAssetCalls.args.push_back(EmojiAsset(asset));
    note("downloadEmojiAsset");
    return awaitNewCall(downloadEmojiAssetCalls.log);
}

QCoro::Task<EmojiReviewResult> FakeChatRepository::reviewGeneratedEmoji(EmojiReviewAction action,
                                                                        EmojiAsset asset,
                                                                        std::optional<QString> conversationId)
{
    reviewGeneratedEmojiCalls.args.push_back(
        std::tuple<EmojiReviewAction, EmojiAsset, std::optional<QString>>{action, asset, conversationId});
    note("reviewGeneratedEmoji");
    return awaitNewCall(reviewGeneratedEmojiCalls.log);
}

QCoro::Task<void> FakeChatRepository::suppressEmoji(QString assetId)
{
    suppressEmojiCalls.args.push_back(QString(assetId));
    note("suppressEmoji");
    return awaitNewCall(suppressEmojiCalls.log);
}

QCoro::Task<void> FakeChatRepository::sendEmojiFeedback(EmojiFeedbackRequest request)
{
    sendEmojiFeedbackCalls.args.push_back(EmojiFeedbackRequest(request));
    note("sendEmojiFeedback");
    return awaitNewCall(sendEmojiFeedbackCalls.log);
}

QCoro::Task<std::optional<EmojiImageGenerationGrant>>
FakeChatRepository::getImageGenerationGrant(QString conversationId)
{
    getImageGenerationGrantCalls.args.push_back(QString(conversationId));
    note("getImageGenerationGrant");
    return awaitNewCall(getImageGenerationGrantCalls.log);
}

QCoro::Task<EmojiImageGenerationGrant>
FakeChatRepository::createImageGenerationGrant(CreateImageGenerationGrantRequest request)
{
    createImageGenerationGrantCalls.args.push_back(CreateImageGenerationGrantRequest(request));
    note("createImageGenerationGrant");
    return awaitNewCall(createImageGenerationGrantCalls.log);
}

QCoro::Task<void> FakeChatRepository::revokeImageGenerationGrant(QString conversationId)
{
    revokeImageGenerationGrantCalls.args.push_back(QString(conversationId));
    note("revokeImageGenerationGrant");
    return awaitNewCall(revokeImageGenerationGrantCalls.log);
}

QCoro::Task<EmojiImageGenerationJob>
FakeChatRepository::createEmojiImageGenerationJob(CreateEmojiImageGenerationJobRequest request)
{
    createEmojiImageGenerationJobCalls.args.push_back(CreateEmojiImageGenerationJobRequest(request));
    note("createEmojiImageGenerationJob");
    return awaitNewCall(createEmojiImageGenerationJobCalls.log);
}

QCoro::Task<EmojiImageGenerationJob> FakeChatRepository::getEmojiImageGenerationJob(QString jobId)
{
    getEmojiImageGenerationJobCalls.args.push_back(QString(jobId));
    note("getEmojiImageGenerationJob");
    return awaitNewCall(getEmojiImageGenerationJobCalls.log);
}

QCoro::Task<void> FakeChatRepository::cancelEmojiImageGenerationJob(QString jobId)
{
    cancelEmojiImageGenerationJobCalls.args.push_back(QString(jobId));
    note("cancelEmojiImageGenerationJob");
    return awaitNewCall(cancelEmojiImageGenerationJobCalls.log);
}

std::unique_ptr<GenerationEventStream> FakeChatRepository::streamGenerationEvents(QString generationRunId,
                                                                                  qint64 lastAppliedSeq)
{
    note("streamGenerationEvents", generationRunId + QStringLiteral(" ") + QString::number(lastAppliedSeq));
    auto feed = std::make_shared<FakeEventFeed<GenerationEvent>>();
    feed->onCancel = [this, generationRunId] { note("cancelGenerationStream", generationRunId); };
    generationStreams.push_back({generationRunId, lastAppliedSeq, feed});
    return feed->stream();
}

std::unique_ptr<GenerationEventStream> FakeChatRepository::streamStoryDraftEvents(QString storyDraftId,
                                                                                  qint64 lastAppliedSeq)
{
    note("streamStoryDraftEvents", storyDraftId);
    auto feed = std::make_shared<FakeEventFeed<GenerationEvent>>();
    storyDraftStreams.push_back({storyDraftId, lastAppliedSeq, feed});
    return feed->stream();
}

std::unique_ptr<EmojiImageGenerationEventStream>
FakeChatRepository::streamEmojiImageGenerationJobEvents(QString jobId)
{
    note("streamEmojiImageGenerationJobEvents", jobId);
    auto feed = std::make_shared<FakeEventFeed<EmojiImageGenerationEvent>>();
    feed->onCancel = [this, jobId] { note("cancelEmojiJobStream", jobId); };
    emojiJobStreams.push_back({jobId, 0, feed});
    return feed->stream();
}

namespace {
template <typename Streams> void endOpen(Streams &streams)
{
    for (auto &stream : streams) {
        stream.feed->onCancel = nullptr;
        if (!stream.feed->isCancelled())
            stream.feed->end();
    }
}
} // namespace

int FakeChatRepository::answerEverything()
{
    journal = nullptr;
    int failed = 0;
    failed += listConversationsCalls.failOpen();
    failed += getConversationCalls.failOpen();
    failed += createConversationCalls.failOpen();
    failed += listTurnsCalls.failOpen();
    failed += createTurnCalls.failOpen();
    failed += retryTurnCalls.failOpen();
    failed += createRevisionCalls.failOpen();
    failed += resendRevisionCalls.failOpen();
    failed += createBranchCalls.failOpen();
    failed += deleteTurnCalls.failOpen();
    failed += cancelGenerationCalls.failOpen();
    failed += createChatAttachmentUploadIntentCalls.failOpen();
    failed += uploadChatAttachmentCalls.failOpen();
    failed += completeChatAttachmentUploadCalls.failOpen();
    failed += cancelChatAttachmentUploadCalls.failOpen();
    failed += deleteChatAttachmentCalls.failOpen();
    failed += getChatAttachmentCalls.failOpen();
    failed += downloadChatAttachmentImageCalls.failOpen();
    failed += listPersonasCalls.failOpen();
    failed += createPersonaCalls.failOpen();
    failed += analyzePersonaImportCalls.failOpen();
    failed += commitPersonaImportCalls.failOpen();
    failed += createStoryDraftCalls.failOpen();
    failed += getStoryDraftCalls.failOpen();
    failed += getStoryBibleVersionCalls.failOpen();
    failed += updateStoryBibleVersionCalls.failOpen();
    failed += confirmStoryBibleVersionCalls.failOpen();
    failed += getEmojiPreferencesCalls.failOpen();
    failed += replaceEmojiPreferencesCalls.failOpen();
    failed += listEmojiSendsCalls.failOpen();
    failed += sendEmojiCalls.failOpen();
    failed += matchExistingEmojiCalls.failOpen();
    failed += getEmojiAssetCalls.failOpen();
    failed += downloadEmojiAssetCalls.failOpen();
    failed += reviewGeneratedEmojiCalls.failOpen();
    failed += suppressEmojiCalls.failOpen();
    failed += sendEmojiFeedbackCalls.failOpen();
    failed += getImageGenerationGrantCalls.failOpen();
    failed += createImageGenerationGrantCalls.failOpen();
    failed += revokeImageGenerationGrantCalls.failOpen();
    failed += createEmojiImageGenerationJobCalls.failOpen();
    failed += getEmojiImageGenerationJobCalls.failOpen();
    failed += cancelEmojiImageGenerationJobCalls.failOpen();
    endOpen(generationStreams);
    endOpen(storyDraftStreams);
    endOpen(emojiJobStreams);
    return failed;
}

} // namespace ovrel::test
