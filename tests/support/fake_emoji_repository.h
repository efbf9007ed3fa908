#pragma once

#include "features/chat_client/emoji_repository.h"
#include "support/gated_calls.h"

#include <optional>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace ovrel::test {

struct ReplacePreferencesArgs
{
    EmojiPreferences current;
    EmojiPreferencesChange change;
};

// An EmojiRepository whose every call waits for its answer (gated), in order per operation; each
// call records its arguments, each image-generation job stream its feed.
class FakeEmojiRepository final : public EmojiRepository, public GatedFake
{
public:
    // Calls and streams the test left open end now, so no waiting coroutine outlives the fake.
    ~FakeEmojiRepository() override
    {
        forEachCalls([](auto &calls) { calls.abandon(); });
        abandon(emojiJobStreams);
    }

    QCoro::Task<EmojiPreferences> getEmojiPreferences() override
    {
        return record(getEmojiPreferencesCalls, "getEmojiPreferences", std::monostate());
    }
    QCoro::Task<EmojiPreferences> replaceEmojiPreferences(EmojiPreferences current,
                                                          EmojiPreferencesChange change) override
    {
        return record(replaceEmojiPreferencesCalls, "replaceEmojiPreferences",
                      {std::move(current), std::move(change)});
    }
    QCoro::Task<QList<EmojiSend>> listEmojiSends(QString conversationId) override
    {
        return record(listEmojiSendsCalls, "listEmojiSends", std::move(conversationId));
    }
    QCoro::Task<EmojiSend> sendEmoji(SendEmojiRequest request) override
    {
        return record(sendEmojiCalls, "sendEmoji", std::move(request));
    }
    QCoro::Task<QList<EmojiCandidate>> matchExistingEmoji(QString assistantTurnId,
                                                          QString conversationId) override
    {
        return record(matchExistingEmojiCalls, "matchExistingEmoji",
                      {std::move(assistantTurnId), std::move(conversationId)});
    }
    QCoro::Task<EmojiAsset> getEmojiAsset(QString assetId) override
    {
        return record(getEmojiAssetCalls, "getEmojiAsset", std::move(assetId));
    }
    QCoro::Task<EmojiImageData> downloadEmojiAsset(EmojiAsset asset) override
    {
        return record(downloadEmojiAssetCalls, "downloadEmojiAsset", std::move(asset));
    }
    QCoro::Task<EmojiReviewResult> reviewGeneratedEmoji(EmojiReviewAction action, EmojiAsset asset,
                                                        std::optional<QString> conversationId) override
    {
        return record(reviewGeneratedEmojiCalls, "reviewGeneratedEmoji",
                      {action, std::move(asset), std::move(conversationId)});
    }
    QCoro::Task<void> suppressEmoji(QString assetId) override
    {
        return record(suppressEmojiCalls, "suppressEmoji", std::move(assetId));
    }
    QCoro::Task<void> sendEmojiFeedback(EmojiFeedbackRequest request) override
    {
        return record(sendEmojiFeedbackCalls, "sendEmojiFeedback", std::move(request));
    }
    QCoro::Task<std::optional<EmojiImageGenerationGrant>>
    getImageGenerationGrant(QString conversationId) override
    {
        return record(getImageGenerationGrantCalls, "getImageGenerationGrant", std::move(conversationId));
    }
    QCoro::Task<EmojiImageGenerationGrant>
    createImageGenerationGrant(CreateImageGenerationGrantRequest request) override
    {
        return record(createImageGenerationGrantCalls, "createImageGenerationGrant", std::move(request));
    }
    QCoro::Task<void> revokeImageGenerationGrant(QString conversationId) override
    {
        return record(revokeImageGenerationGrantCalls, "revokeImageGenerationGrant",
                      std::move(conversationId));
    }
    QCoro::Task<EmojiImageGenerationJob>
    createEmojiImageGenerationJob(CreateEmojiImageGenerationJobRequest request) override
    {
        return record(createEmojiImageGenerationJobCalls, "createEmojiImageGenerationJob",
                      std::move(request));
    }
    QCoro::Task<EmojiImageGenerationJob> getEmojiImageGenerationJob(QString jobId) override
    {
        return record(getEmojiImageGenerationJobCalls, "getEmojiImageGenerationJob", std::move(jobId));
    }
    QCoro::Task<void> cancelEmojiImageGenerationJob(QString jobId) override
    {
        return record(cancelEmojiImageGenerationJobCalls, "cancelEmojiImageGenerationJob", std::move(jobId));
    }
    std::unique_ptr<EmojiImageGenerationEventStream>
    streamEmojiImageGenerationJobEvents(QString jobId) override
    {
        note("streamEmojiImageGenerationJobEvents", jobId);
        return openStream(emojiJobStreams, emojiJobStreamScript, "cancelEmojiJobStream", std::move(jobId), 0);
    }

    GatedCalls<EmojiPreferences, std::monostate> getEmojiPreferencesCalls;
    GatedCalls<EmojiPreferences, ReplacePreferencesArgs> replaceEmojiPreferencesCalls;
    GatedCalls<QList<EmojiSend>, QString> listEmojiSendsCalls;
    GatedCalls<EmojiSend, SendEmojiRequest> sendEmojiCalls;
    GatedCalls<QList<EmojiCandidate>, std::pair<QString, QString>> matchExistingEmojiCalls;
    GatedCalls<EmojiAsset, QString> getEmojiAssetCalls;
    GatedCalls<EmojiImageData, EmojiAsset> downloadEmojiAssetCalls;
    GatedCalls<EmojiReviewResult, std::tuple<EmojiReviewAction, EmojiAsset, std::optional<QString>>>
        reviewGeneratedEmojiCalls;
    GatedCalls<void, QString> suppressEmojiCalls;
    GatedCalls<void, EmojiFeedbackRequest> sendEmojiFeedbackCalls;
    GatedCalls<std::optional<EmojiImageGenerationGrant>, QString> getImageGenerationGrantCalls;
    GatedCalls<EmojiImageGenerationGrant, CreateImageGenerationGrantRequest> createImageGenerationGrantCalls;
    GatedCalls<void, QString> revokeImageGenerationGrantCalls;
    GatedCalls<EmojiImageGenerationJob, CreateEmojiImageGenerationJobRequest>
        createEmojiImageGenerationJobCalls;
    GatedCalls<EmojiImageGenerationJob, QString> getEmojiImageGenerationJobCalls;
    GatedCalls<void, QString> cancelEmojiImageGenerationJobCalls;

    std::vector<OpenedStream<EmojiImageGenerationEvent>> emojiJobStreams;
    StreamScript<EmojiImageGenerationEvent> emojiJobStreamScript;

    // Fails every open call and ends every open stream; returns how many calls it failed.
    int answerEverything()
    {
        journal = nullptr;
        int failed = 0;
        forEachCalls([&failed](auto &calls) { failed += calls.failOpen(); });
        endOpen(emojiJobStreams);
        return failed;
    }

private:
    template <typename F> void forEachCalls(F f)
    {
        f(getEmojiPreferencesCalls);
        f(replaceEmojiPreferencesCalls);
        f(listEmojiSendsCalls);
        f(sendEmojiCalls);
        f(matchExistingEmojiCalls);
        f(getEmojiAssetCalls);
        f(downloadEmojiAssetCalls);
        f(reviewGeneratedEmojiCalls);
        f(suppressEmojiCalls);
        f(sendEmojiFeedbackCalls);
        f(getImageGenerationGrantCalls);
        f(createImageGenerationGrantCalls);
        f(revokeImageGenerationGrantCalls);
        f(createEmojiImageGenerationJobCalls);
        f(getEmojiImageGenerationJobCalls);
        f(cancelEmojiImageGenerationJobCalls);
    }
};

} // namespace ovrel::test
