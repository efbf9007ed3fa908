/*
 * Implements the fake by routing each request through the record template, which stores the
 * arguments, writes the journal line and hands back the task of a newly gated call. None of these
 * overrides is itself a coroutine, so the recording is done as soon as the method is called,
 * whether or not the caller awaits the task. The three stream methods take another path: they make
 * a feed, keep it in a vector for the test and return the stream made from it. Once a test is done
 * driving the page, answerEverything releases what is still open, calls first and streams after.
 */
#include "support/fake_chat_repository.h"

namespace ovrel::test {

// Does nothing while journal is null, so a test that does not care about order pays no attention
// to it. With an empty detail the line is the bare name, without a trailing space:
// note("deleteTurn") gives "deleteTurn", while note("streamStoryDraftEvents", "d1") gives
// "streamStoryDraftEvents d1". Tests that compare whole lines depend on this exact form.
void FakeChatRepository::note(const char *what, const QString &detail)
{
    // The vector belongs to whoever set the pointer and must stay alive until the pointer is
    // reset, either by the test or by answerEverything.
    if (journal)
        journal->push_back(QString::fromLatin1(what) +
                           (detail.isEmpty() ? QString() : QStringLiteral(" ") + detail));
}

QCoro::Task<QList<Conversation>> FakeChatRepository::listConversations(ListConversationsQuery query)
{
    return record(listConversationsCalls, "listConversations", std::move(query));
}

QCoro::Task<Conversation> FakeChatRepository::getConversation(QString conversationId)
{
    return record(getConversationCalls, "getConversation", std::move(conversationId));
}

// The persona is the first of the recorded pair and the story bible version the second. A missing
// version is recorded as an empty optional, which a test can tell apart from an empty string.
QCoro::Task<Conversation> FakeChatRepository::createConversation(Persona persona,
                                                                 std::optional<QString> storyBibleVersionId)
{
    return record(createConversationCalls, "createConversation",
                  std::pair<Persona, std::optional<QString>>{persona, storyBibleVersionId});
}

QCoro::Task<QList<ChatTurn>> FakeChatRepository::listTurns(QString conversationId)
{
    return record(listTurnsCalls, "listTurns", std::move(conversationId));
}

QCoro::Task<GenerationStart> FakeChatRepository::createTurn(CreateTurnRequest request)
{
    return record(createTurnCalls, "createTurn", std::move(request));
}

QCoro::Task<GenerationStart> FakeChatRepository::retryTurn(RetryTurnRequest request)
{
    return record(retryTurnCalls, "retryTurn", std::move(request));
}

// Recorded as turn, then markdown. The fake keeps no turns of its own, so the new revision shows
// up in a later listTurns only if the test puts it in that answer.
QCoro::Task<ChatRevision> FakeChatRepository::createRevision(ChatTurn turn, QString markdown)
{
    return record(createRevisionCalls, "createRevision", std::pair<ChatTurn, QString>{turn, markdown});
}

QCoro::Task<GenerationStart> FakeChatRepository::resendRevision(ResendRevisionRequest request)
{
    return record(resendRevisionCalls, "resendRevision", std::move(request));
}

QCoro::Task<ConversationBranch> FakeChatRepository::createBranch(Conversation conversation, ChatTurn turn,
                                                                 QString name)
{
    // Three arguments need a tuple, read by position: for a branch named "B", std::get<2> of the
    // recorded arguments is "B", after the conversation at 0 and the turn at 1.
    return record(createBranchCalls, "createBranch",
                  std::tuple<Conversation, ChatTurn, QString>{conversation, turn, name});
}

QCoro::Task<void> FakeChatRepository::deleteTurn(ChatTurn turn)
{
    return record(deleteTurnCalls, "deleteTurn", std::move(turn));
}

// Only records the request. It does not look in generationStreams, so a stream open for the same
// run stays open until the caller cancels it or the test ends its feed.
QCoro::Task<void> FakeChatRepository::cancelGeneration(QString generationRunId)
{
    return record(cancelGenerationCalls, "cancelGeneration", std::move(generationRunId));
}

// Begins the upload sequence of intent, upload and completion. Each step is gated on its own, so a
// test can hold or fail any one of them, and the fake does not check that they come in this order
// or share the same intent.
QCoro::Task<AttachmentUploadIntent>
FakeChatRepository::createChatAttachmentUploadIntent(PickedChatAttachment attachment)
{
    return record(createChatAttachmentUploadIntentCalls, "createChatAttachmentUploadIntent",
                  PickedChatAttachment(attachment));
}

QCoro::Task<void> FakeChatRepository::uploadChatAttachment(AttachmentUploadIntent intent,
                                                           PickedChatAttachment attachment)
{
    return record(uploadChatAttachmentCalls, "uploadChatAttachment",
                  std::pair<AttachmentUploadIntent, PickedChatAttachment>{intent, attachment});
}

// The attachment returned here is whatever the test answers; it is not built from the intent or
// the picked file. Both are recorded, so a test can check that the caller passed on the intent it
// was given earlier.
QCoro::Task<ChatAttachment> FakeChatRepository::completeChatAttachmentUpload(AttachmentUploadIntent intent,
                                                                             PickedChatAttachment attachment)
{
    return record(completeChatAttachmentUploadCalls, "completeChatAttachmentUpload",
                  std::pair<AttachmentUploadIntent, PickedChatAttachment>{intent, attachment});
}

QCoro::Task<void> FakeChatRepository::cancelChatAttachmentUpload(AttachmentUploadIntent intent)
{
    return record(cancelChatAttachmentUploadCalls, "cancelChatAttachmentUpload",
                  AttachmentUploadIntent(intent));
}

QCoro::Task<void> FakeChatRepository::deleteChatAttachment(ChatAttachment attachment)
{
    return record(deleteChatAttachmentCalls, "deleteChatAttachment", std::move(attachment));
}

QCoro::Task<ChatAttachment> FakeChatRepository::getChatAttachment(QString attachmentId)
{
    return record(getChatAttachmentCalls, "getChatAttachment", std::move(attachmentId));
}

QCoro::Task<AttachmentImageData> FakeChatRepository::downloadChatAttachmentImage(ChatAttachment attachment)
{
    return record(downloadChatAttachmentImageCalls, "downloadChatAttachmentImage",
                  ChatAttachment(attachment));
}

// There are no arguments to keep, yet GatedCalls needs a value for each call. The true only fills
// that slot, so args grows by one per call as it does for other operations, and the value itself
// carries no meaning.
QCoro::Task<QList<Persona>> FakeChatRepository::listPersonas()
{
    return record(listPersonasCalls, "listPersonas", true);
}

QCoro::Task<Persona> FakeChatRepository::createPersona(PersonaContent content)
{
    return record(createPersonaCalls, "createPersona", std::move(content));
}

QCoro::Task<PersonaImportPreview> FakeChatRepository::analyzePersonaImport(PersonaImportFormat format,
                                                                           QString text)
{
    return record(analyzePersonaImportCalls, "analyzePersonaImport",
                  std::pair<PersonaImportFormat, QString>{format, text});
}

QCoro::Task<Persona> FakeChatRepository::commitPersonaImport(PersonaImportPreview preview)
{
    return record(commitPersonaImportCalls, "commitPersonaImport", std::move(preview));
}

QCoro::Task<StoryDraft> FakeChatRepository::createStoryDraft(CreateStoryDraftRequest request)
{
    return record(createStoryDraftCalls, "createStoryDraft", std::move(request));
}

QCoro::Task<StoryDraft> FakeChatRepository::getStoryDraft(QString storyDraftId)
{
    return record(getStoryDraftCalls, "getStoryDraft", std::move(storyDraftId));
}

QCoro::Task<StoryBibleVersion> FakeChatRepository::getStoryBibleVersion(QString storyBibleVersionId)
{
    return record(getStoryBibleVersionCalls, "getStoryBibleVersion", std::move(storyBibleVersionId));
}

// The version being edited comes first and the new content second. Nothing is applied to the
// version here; the caller sees the change only through the version the test answers with.
QCoro::Task<StoryBibleVersion> FakeChatRepository::updateStoryBibleVersion(StoryBibleVersion version,
                                                                           StoryBibleContent content)
{
    return record(updateStoryBibleVersionCalls, "updateStoryBibleVersion",
                  std::pair<StoryBibleVersion, StoryBibleContent>{version, content});
}

QCoro::Task<StoryBibleVersion> FakeChatRepository::confirmStoryBibleVersion(StoryBibleVersion version)
{
    return record(confirmStoryBibleVersionCalls, "confirmStoryBibleVersion", std::move(version));
}

QCoro::Task<EmojiPreferences> FakeChatRepository::getEmojiPreferences()
{
    return record(getEmojiPreferencesCalls, "getEmojiPreferences", true);
}

// Keeps the preferences the caller started from next to the change it asked for, so a test can
// check both sides. The fake does not merge them; the test supplies the resulting preferences.
QCoro::Task<EmojiPreferences> FakeChatRepository::replaceEmojiPreferences(EmojiPreferences current,
                                                                          EmojiPreferencesChange change)
{
    return record(replaceEmojiPreferencesCalls, "replaceEmojiPreferences",
                  std::pair<EmojiPreferences, EmojiPreferencesChange>{current, change});
}

QCoro::Task<QList<EmojiSend>> FakeChatRepository::listEmojiSends(QString conversationId)
{
    return record(listEmojiSendsCalls, "listEmojiSends", std::move(conversationId));
}

QCoro::Task<EmojiSend> FakeChatRepository::sendEmoji(SendEmojiRequest request)
{
    return record(sendEmojiCalls, "sendEmoji", std::move(request));
}

// Both halves of the pair are QString, so the compiler cannot catch a swap: first is the assistant
// turn, second the conversation.
QCoro::Task<QList<EmojiCandidate>> FakeChatRepository::matchExistingEmoji(QString assistantTurnId,
                                                                          QString conversationId)
{
    return record(matchExistingEmojiCalls, "matchExistingEmoji",
                  std::pair<QString, QString>{assistantTurnId, conversationId});
}

QCoro::Task<EmojiAsset> FakeChatRepository::getEmojiAsset(QString assetId)
{
    return record(getEmojiAssetCalls, "getEmojiAsset", std::move(assetId));
}

QCoro::Task<EmojiImageData> FakeChatRepository::downloadEmojiAsset(EmojiAsset asset)
{
    return record(downloadEmojiAssetCalls, "downloadEmojiAsset", std::move(asset));
}

// Recorded in parameter order: action at 0, asset at 1, and at 2 the conversation id, which is
// empty when the caller gave none.
QCoro::Task<EmojiReviewResult> FakeChatRepository::reviewGeneratedEmoji(EmojiReviewAction action,
                                                                        EmojiAsset asset,
                                                                        std::optional<QString> conversationId)
{
    return record(
        reviewGeneratedEmojiCalls, "reviewGeneratedEmoji",
        std::tuple<EmojiReviewAction, EmojiAsset, std::optional<QString>>{action, asset, conversationId});
}

QCoro::Task<void> FakeChatRepository::suppressEmoji(QString assetId)
{
    return record(suppressEmojiCalls, "suppressEmoji", std::move(assetId));
}

QCoro::Task<void> FakeChatRepository::sendEmojiFeedback(EmojiFeedbackRequest request)
{
    return record(sendEmojiFeedbackCalls, "sendEmojiFeedback", std::move(request));
}

// The result type is itself an optional, so the test has three kinds of answer: a grant, no grant
// as a successful empty value, or a failure.
QCoro::Task<std::optional<EmojiImageGenerationGrant>>
FakeChatRepository::getImageGenerationGrant(QString conversationId)
{
    return record(getImageGenerationGrantCalls, "getImageGenerationGrant", std::move(conversationId));
}

QCoro::Task<EmojiImageGenerationGrant>
FakeChatRepository::createImageGenerationGrant(CreateImageGenerationGrantRequest request)
{
    return record(createImageGenerationGrantCalls, "createImageGenerationGrant",
                  CreateImageGenerationGrantRequest(request));
}

QCoro::Task<void> FakeChatRepository::revokeImageGenerationGrant(QString conversationId)
{
    return record(revokeImageGenerationGrantCalls, "revokeImageGenerationGrant", std::move(conversationId));
}

QCoro::Task<EmojiImageGenerationJob>
FakeChatRepository::createEmojiImageGenerationJob(CreateEmojiImageGenerationJobRequest request)
{
    return record(createEmojiImageGenerationJobCalls, "createEmojiImageGenerationJob",
                  CreateEmojiImageGenerationJobRequest(request));
}

// A caller that asks repeatedly about one job gets a separate entry each time, so the test can
// answer with a different job state on each call.
QCoro::Task<EmojiImageGenerationJob> FakeChatRepository::getEmojiImageGenerationJob(QString jobId)
{
    return record(getEmojiImageGenerationJobCalls, "getEmojiImageGenerationJob", std::move(jobId));
}

QCoro::Task<void> FakeChatRepository::cancelEmojiImageGenerationJob(QString jobId)
{
    return record(cancelEmojiImageGenerationJobCalls, "cancelEmojiImageGenerationJob", std::move(jobId));
}

// Returns at once instead of waiting for an answer; what the test controls is the feed. Opening
// run "r7" after sequence 12 writes "streamGenerationEvents r7 12", so the journal shows where a
// reconnect resumed. The fake does not filter by that number: the test decides which events to
// send.
std::unique_ptr<GenerationEventStream> FakeChatRepository::streamGenerationEvents(QString generationRunId,
                                                                                  qint64 lastAppliedSeq)
{
    note("streamGenerationEvents", generationRunId + QStringLiteral(" ") + QString::number(lastAppliedSeq));
    auto feed = std::make_shared<FakeEventFeed<GenerationEvent>>();
    // The id is captured by value because the callback can run long after this method has
    // returned. It also captures this, so the callback must be cleared before the fake goes away,
    // which endOpen does.
    feed->onCancel = [this, generationRunId] { note("cancelGenerationStream", generationRunId); };
    // The vector keeps a share of the feed, which lets the test go on driving it after the caller
    // has received the stream. Reopening the same run adds another entry and leaves the earlier
    // one in place.
    generationStreams.push_back({generationRunId, lastAppliedSeq, feed});
    return feed->stream();
}

// The journal line carries only the draft id. The sequence number to resume after is kept in the
// storyDraftStreams entry, where a test can read it.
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
    // This operation takes no sequence number, so the field is filled with 0.
    emojiJobStreams.push_back({jobId, 0, feed});
    return feed->stream();
}

namespace {
// A template because the vectors hold different event types, while the steps are the same for
// each. It changes the feeds only and leaves the entries in the vector, so a test can still
// inspect them afterwards.
template <typename Streams> void endOpen(Streams &streams)
{
    for (auto &stream : streams) {
        // Cleared first, and for cancelled feeds too, because the callback points back to the fake
        // and the feed is shared and may outlive it. A cancel that comes later, for instance while
        // the caller is cleaning up, then has nothing to call.
        stream.feed->onCancel = nullptr;
        // A cancelled feed is left alone, since its reader has already given up on it.
        if (!stream.feed->isCancelled())
            stream.feed->end();
    }
}
} // namespace

// Meant for the end of a test, so that no caller is left waiting on a call or a stream. Each
// GatedCalls member has to be listed here: an operation added to the class but not to this list
// would keep its open calls suspended.
int FakeChatRepository::answerEverything()
{
    // Done before anything is failed, because callers that wake up may make further calls or
    // cancel streams, and those must not reach the test's journal. The pointer stays null
    // afterwards, so a test that goes on must set it again.
    journal = nullptr;
    int failed = 0;
    // The results add up across operations: two open listTurns calls and one open sendEmoji call
    // give 3. Calls the test answered earlier add nothing.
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
    // Streams come after the calls and are not part of the returned number.
    endOpen(generationStreams);
    endOpen(storyDraftStreams);
    endOpen(emojiJobStreams);
    return failed;
}

} // namespace ovrel::test
