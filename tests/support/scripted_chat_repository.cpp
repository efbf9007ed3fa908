#include "support/scripted_chat_repository.h"

#include <stdexcept>
#include <string>

namespace ovrel::test {
namespace {

std::logic_error unexpected(const char *operation)
{
    return std::logic_error(std::string("unexpected chat call: ") + operation);
}

template <typename T> void abandon(CallLog<T> &log)
{
    for (std::size_t i = 0; i < log.count(); ++i)
        if (log.at(i).isWaiting())
            log.at(i).fail(std::runtime_error("the test ended"));
}

} // namespace

ScriptedChatRepository::~ScriptedChatRepository()
{
    abandon(analyzeCalls);
    abandon(commitCalls);
    abandon(createDraftCalls);
    abandon(getDraftCalls);
    abandon(getVersionCalls);
    abandon(updateCalls);
    abandon(confirmCalls);
    for (const OpenedStoryStream &stream : streams)
        if (stream.control->isWaiting())
            stream.control->end();
}

QCoro::Task<PersonaImportPreview> ScriptedChatRepository::analyzePersonaImport(PersonaImportFormat format,
                                                                               QString text)
{
    analyzed.push_back({format, text});
    return awaitNewCall(analyzeCalls);
}

QCoro::Task<Persona> ScriptedChatRepository::commitPersonaImport(PersonaImportPreview preview)
{
    committed.push_back(preview);
    return awaitNewCall(commitCalls);
}

QCoro::Task<StoryDraft> ScriptedChatRepository::createStoryDraft(CreateStoryDraftRequest request)
{
    draftRequests.push_back(request);
    return awaitNewCall(createDraftCalls);
}

QCoro::Task<StoryDraft> ScriptedChatRepository::getStoryDraft(QString storyDraftId)
{
    draftReads.push_back(storyDraftId);
    return awaitNewCall(getDraftCalls);
}

std::unique_ptr<GenerationEventStream> ScriptedChatRepository::streamStoryDraftEvents(QString storyDraftId,
                                                                                      qint64 lastAppliedSeq)
{
    auto control = std::make_shared<ScriptedEventStream>();
    streams.push_back({storyDraftId, lastAppliedSeq, control});
    return control->makeStream();
}

QCoro::Task<StoryBibleVersion> ScriptedChatRepository::getStoryBibleVersion(QString storyBibleVersionId)
{
    versionReads.push_back(storyBibleVersionId);
    return awaitNewCall(getVersionCalls);
}

QCoro::Task<StoryBibleVersion> ScriptedChatRepository::updateStoryBibleVersion(StoryBibleVersion version,
                                                                               StoryBibleContent content)
{
    updates.push_back({version, content});
    return awaitNewCall(updateCalls);
}

QCoro::Task<StoryBibleVersion> ScriptedChatRepository::confirmStoryBibleVersion(StoryBibleVersion version)
{
    confirmations.push_back(version);
    return awaitNewCall(confirmCalls);
}

QCoro::Task<QList<Conversation>> ScriptedChatRepository::listConversations(ListConversationsQuery query)
{
    Q_UNUSED(query);
    throw unexpected("listConversations");
    co_return {};
}

QCoro::Task<Conversation> ScriptedChatRepository::getConversation(QString conversationId)
{
    Q_UNUSED(conversationId);
    throw unexpected("getConversation");
    co_return {};
}

QCoro::Task<Conversation>
ScriptedChatRepository::createConversation(Persona persona, std::optional<QString> storyBibleVersionId)
{
    Q_UNUSED(persona);
    Q_UNUSED(storyBibleVersionId);
    throw unexpected("createConversation");
    co_return {};
}

QCoro::Task<QList<ChatTurn>> ScriptedChatRepository::listTurns(QString conversationId)
{
    Q_UNUSED(conversationId);
    throw unexpected("listTurns");
    co_return {};
}

QCoro::Task<GenerationStart> ScriptedChatRepository::createTurn(CreateTurnRequest request)
{
    Q_UNUSED(request);
    throw unexpected("createTurn");
    co_return {};
}

QCoro::Task<GenerationStart> ScriptedChatRepository::retryTurn(RetryTurnRequest request)
{
    Q_UNUSED(request);
    throw unexpected("retryTurn");
    co_return {};
}

QCoro::Task<ChatRevision> ScriptedChatRepository::createRevision(ChatTurn turn, QString markdown)
{
    Q_UNUSED(turn);
    Q_UNUSED(markdown);
    throw unexpected("createRevision");
    co_return {};
}

QCoro::Task<GenerationStart> ScriptedChatRepository::resendRevision(ResendRevisionRequest request)
{
    Q_UNUSED(request);
    throw unexpected("resendRevision");
    co_return {};
}

QCoro::Task<ConversationBranch> ScriptedChatRepository::createBranch(Conversation conversation, ChatTurn turn,
                                                                     QString name)
{
    Q_UNUSED(conversation);
    Q_UNUSED(turn);
    Q_UNUSED(name);
    throw unexpected("createBranch");
    co_return {};
}

QCoro::Task<void> ScriptedChatRepository::deleteTurn(ChatTurn turn)
{
    Q_UNUSED(turn);
    throw unexpected("deleteTurn");
    co_return;
}

QCoro::Task<void> ScriptedChatRepository::cancelGeneration(QString generationRunId)
{
    Q_UNUSED(generationRunId);
    throw unexpected("cancelGeneration");
    co_return;
}

std::unique_ptr<GenerationEventStream> ScriptedChatRepository::streamGenerationEvents(QString generationRunId,
                                                                                      qint64 lastAppliedSeq)
{
    Q_UNUSED(generationRunId);
    Q_UNUSED(lastAppliedSeq);
    throw unexpected("streamGenerationEvents");
}

QCoro::Task<AttachmentUploadIntent>
ScriptedChatRepository::createChatAttachmentUploadIntent(PickedChatAttachment attachment)
{
    Q_UNUSED(attachment);
    throw unexpected("createChatAttachmentUploadIntent");
    co_return {};
}

QCoro::Task<void> ScriptedChatRepository::uploadChatAttachment(AttachmentUploadIntent intent,
                                                               PickedChatAttachment attachment)
{
    Q_UNUSED(intent);
    Q_UNUSED(attachment);
    throw unexpected("uploadChatAttachment");
    co_return;
}

QCoro::Task<ChatAttachment>
ScriptedChatRepository::completeChatAttachmentUpload(AttachmentUploadIntent intent,
                                                     PickedChatAttachment attachment)
{
    Q_UNUSED(intent);
    Q_UNUSED(attachment);
    throw unexpected("completeChatAttachmentUpload");
    co_return {};
}

QCoro::Task<void> ScriptedChatRepository::cancelChatAttachmentUpload(AttachmentUploadIntent intent)
{
    Q_UNUSED(intent);
    throw unexpected("cancelChatAttachmentUpload");
    co_return;
}

QCoro::Task<void> ScriptedChatRepository::deleteChatAttachment(ChatAttachment attachment)
{
    Q_UNUSED(attachment);
    throw unexpected("deleteChatAttachment");
    co_return;
}

QCoro::Task<ChatAttachment> ScriptedChatRepository::getChatAttachment(QString attachmentId)
{
    Q_UNUSED(attachmentId);
    throw unexpected("getChatAttachment");
    co_return {};
}

QCoro::Task<AttachmentImageData>
ScriptedChatRepository::downloadChatAttachmentImage(ChatAttachment attachment)
{
    Q_UNUSED(attachment);
    throw unexpected("downloadChatAttachmentImage");
    co_return {};
}

QCoro::Task<QList<Persona>> ScriptedChatRepository::listPersonas()
{
    throw unexpected("listPersonas");
    co_return {};
}

QCoro::Task<Persona> ScriptedChatRepository::createPersona(PersonaContent content)
{
    Q_UNUSED(content);
    throw unexpected("createPersona");
    co_return {};
}

QCoro::Task<EmojiPreferences> ScriptedChatRepository::getEmojiPreferences()
{
    throw unexpected("getEmojiPreferences");
    co_return {};
}

QCoro::Task<EmojiPreferences> ScriptedChatRepository::replaceEmojiPreferences(EmojiPreferences current,
                                                                              EmojiPreferencesChange change)
{
    Q_UNUSED(current);
    Q_UNUSED(change);
    throw unexpected("replaceEmojiPreferences");
    co_return {};
}

QCoro::Task<QList<EmojiSend>> ScriptedChatRepository::listEmojiSends(QString conversationId)
{
    Q_UNUSED(conversationId);
    throw unexpected("listEmojiSends");
    co_return {};
}

QCoro::Task<EmojiSend> ScriptedChatRepository::sendEmoji(SendEmojiRequest request)
{
    Q_UNUSED(request);
    throw unexpected("sendEmoji");
    co_return {};
}

QCoro::Task<QList<EmojiCandidate>> ScriptedChatRepository::matchExistingEmoji(QString assistantTurnId,
                                                                              QString conversationId)
{
    Q_UNUSED(assistantTurnId);
    Q_UNUSED(conversationId);
    throw unexpected("matchExistingEmoji");
    co_return {};
}

QCoro::Task<EmojiAsset> ScriptedChatRepository::getEmojiAsset(QString assetId)
{
    Q_UNUSED(assetId);
    throw unexpected("getEmojiAsset");
    co_return {};
}

QCoro::Task<EmojiImageData> ScriptedChatRepository::downloadEmojiAsset(EmojiAsset asset)
{
    Q_UNUSED(asset);
    throw unexpected("downloadEmojiAsset");
    co_return {};
}

QCoro::Task<EmojiReviewResult>
ScriptedChatRepository::reviewGeneratedEmoji(EmojiReviewAction action, EmojiAsset asset,
                                             std::optional<QString> conversationId)
{
    Q_UNUSED(action);
    Q_UNUSED(asset);
    Q_UNUSED(conversationId);
    throw unexpected("reviewGeneratedEmoji");
    co_return {};
}

QCoro::Task<void> ScriptedChatRepository::suppressEmoji(QString assetId)
{
    Q_UNUSED(assetId);
    throw unexpected("suppressEmoji");
    co_return;
}

QCoro::Task<void> ScriptedChatRepository::sendEmojiFeedback(EmojiFeedbackRequest request)
{
    Q_UNUSED(request);
    throw unexpected("sendEmojiFeedback");
    co_return;
}

QCoro::Task<std::optional<EmojiImageGenerationGrant>>
ScriptedChatRepository::getImageGenerationGrant(QString conversationId)
{
    Q_UNUSED(conversationId);
    throw unexpected("getImageGenerationGrant");
    co_return {};
}

QCoro::Task<EmojiImageGenerationGrant>
ScriptedChatRepository::createImageGenerationGrant(CreateImageGenerationGrantRequest request)
{
    Q_UNUSED(request);
    throw unexpected("createImageGenerationGrant");
    co_return {};
}

QCoro::Task<void> ScriptedChatRepository::revokeImageGenerationGrant(QString conversationId)
{
    Q_UNUSED(conversationId);
    throw unexpected("revokeImageGenerationGrant");
    co_return;
}

QCoro::Task<EmojiImageGenerationJob>
ScriptedChatRepository::createEmojiImageGenerationJob(CreateEmojiImageGenerationJobRequest request)
{
    Q_UNUSED(request);
    throw unexpected("createEmojiImageGenerationJob");
    co_return {};
}

QCoro::Task<EmojiImageGenerationJob> ScriptedChatRepository::getEmojiImageGenerationJob(QString jobId)
{
    Q_UNUSED(jobId);
    throw unexpected("getEmojiImageGenerationJob");
    co_return {};
}

QCoro::Task<void> ScriptedChatRepository::cancelEmojiImageGenerationJob(QString jobId)
{
    Q_UNUSED(jobId);
    throw unexpected("cancelEmojiImageGenerationJob");
    co_return;
}

std::unique_ptr<EmojiImageGenerationEventStream>
ScriptedChatRepository::streamEmojiImageGenerationJobEvents(QString jobId)
{
    Q_UNUSED(jobId);
    throw unexpected("streamEmojiImageGenerationJobEvents");
}
} // namespace ovrel::test
