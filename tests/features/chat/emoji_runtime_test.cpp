/*
 * Runs EmojiRuntime against a fake repository whose calls stay pending until the test answers
 * them, so the state can be checked both while a request is in flight and after it ends. A test
 * starts a coroutine with fireAndForget, looks at the state, then succeeds or fails the matching
 * recorded call and checks state, shown messages and open streams. The start has to come before
 * the answer, because last() picks the most recently recorded call. The repository and the call
 * records outlive a runtime, so counts and indexes run on through a whole test.
 */
#include "features/chat/emoji_dialogs.h"
#include "features/chat/emoji_runtime.h"
#include "support/fake_clock.h"
#include "support/fake_emoji_repository.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace ovrel::test {
namespace {

using S = EmojiImageGenerationJobStatus;

// Version 4 is the same number that jobRequest sends as preferenceVersion, so a request built here
// agrees with the preferences built here.
EmojiPreferences preferences(EmojiGenerationAuthorizationMode mode, bool automatic)
{
    EmojiPreferences p;
    p.generationAuthorizationMode = mode;
    p.automaticGenerationEnabled = automatic;
    p.version = 4;
    return p;
}

EmojiImageGenerationGrant grant(EmojiImageGenerationGrantStatus status)
{
    EmojiImageGenerationGrant g;
    g.status = status;
    g.maxJobs = 5;
    return g;
}

// The conversation is the one the fixture's runtime is made for. The defaults, queued with no
// outputs, describe a job that was just created; finished jobs pass their status and candidate
// ids.
EmojiImageGenerationJob job(const QString &id, const QString &turnId, S status = S::queued,
                            QList<QString> outputs = {})
{
    EmojiImageGenerationJob out;
    out.id = id;
    out.conversationId = QStringLiteral("conv-1");
    out.sourceTurnId = turnId;
    out.status = status;
    out.outputAssetIds = std::move(outputs);
    return out;
}

EmojiImageGenerationEvent jobEvent(const QString &jobId, qint64 seq, S status, QList<QString> outputs = {})
{
    EmojiImageGenerationEvent event;
    event.jobId = jobId;
    event.seq = seq;
    event.status = status;
    event.outputAssetIds = std::move(outputs);
    return event;
}

CreateEmojiImageGenerationJobRequest jobRequest(const QString &turnId)
{
    CreateEmojiImageGenerationJobRequest request;
    request.connectionId = QStringLiteral("img-1");
    request.modelId = QStringLiteral("m-1");
    request.preferenceVersion = 4;
    request.sourceTurnId = turnId;
    return request;
}

// A generated sticker still waiting for a decision: private draft, usable in the chat only. The id
// has to be among the job's outputAssetIds for a review to find the job it belongs to.
EmojiAsset candidate(const QString &id)
{
    EmojiAsset asset;
    asset.id = id;
    asset.lifecycle = EmojiAssetLifecycle::chatOnly;
    asset.reviewState = EmojiAssetReviewState::privateDraft;
    asset.enabled = true;
    return asset;
}

// Started without waiting for its answer.
QCoro::Task<void> answerDropped(QCoro::Task<std::optional<QString>> task)
{
    // The task is a by-value parameter, so it lives in this coroutine's frame until it finishes.
    // Its text result is thrown away here, which leaves a plain void task to start.
    co_await std::move(task);
}

// A failure with its own text. The tables below expect this very text to be shown, while a
// std::runtime_error leads to a fixed fallback text or to none.
const ChatRepositoryException refused(FailureKind::rejected, QStringLiteral("服务拒绝了这个请求。"));

class EmojiRuntimeTest : public ::testing::Test
{
protected:
    EmojiRuntimeTest() { make(); }
    void TearDown() override
    {
        // The runtime goes first, so answers given during cleanup cannot make it start new
        // requests. The pending calls are then answered so that suspended coroutines can run to
        // their end, and settle() lets them do so.
        runtime.reset();
        repository->answerEverything();
        // The page's reload never fails.
        for (std::size_t i = 0; i < reloads.count(); ++i)
            if (!reloads.at(i).isDone())
                reloads.at(i).succeed();
        settle();
    }
    // Replaces the runtime but keeps the repository, clock, reload records, messages and change
    // count. A test that calls it again starts with fresh runtime state on top of the old call
    // history.
    void make()
    {
        // The 0 is just the argument that gets recorded; the tests look at how many reloads there
        // were and when they finish.
        EmojiRuntime::SendsReload reload = [this] { return reloads.add(0); };
        runtime =
            std::make_unique<EmojiRuntime>(repository, QStringLiteral("conv-1"), clock, std::move(reload));
        // The connection ends with the runtime, its sender, so the captured fixture pointer is not
        // used after a reset.
        QObject::connect(runtime.get(), &EmojiRuntime::message,
                         [this](const QString &m) { messages.append(m); });
        QObject::connect(runtime.get(), &EmojiRuntime::changed, [this] { ++changes; });
    }
    const EmojiRuntimeState &state() const { return runtime->state(); }

    std::shared_ptr<FakeEmojiRepository> repository = std::make_shared<FakeEmojiRepository>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(
        QDateTime::fromString(QStringLiteral("2026-03-01T10:00:00Z"), Qt::ISODate));
    // The page's reload of the sticker sends, answered by the test.
    GatedCalls<void, int> reloads;
    // messages and changes are declared below and so are destroyed before this pointer. The reset
    // in TearDown ends the runtime while both still exist for its signal handlers.
    std::unique_ptr<EmojiRuntime> runtime;
    QList<QString> messages;
    int changes = 0;
};

// Walks load() through its two steps, the preferences and then the grant, with the second step
// depending on the answer to the first.
TEST_F(EmojiRuntimeTest, LoadReadsTheGrantOnlyWhenThePreferencesAllowOneAndKeepsAnActiveOne)
{
    using M = EmojiGenerationAuthorizationMode;
    using G = EmojiImageGenerationGrantStatus;
    struct Row
    {
        const char *name;
        EmojiPreferences read;
        std::optional<G> grantRead; // none: no grant read expected
        bool kept;
    };
    // The row with the active grant has to stay last: the checks after the loop go on with its
    // runtime and need a held grant to show that a failed read keeps it.
    const std::vector<Row> rows = {
        {"ask every time", preferences(M::askEveryTime, true), std::nullopt, false},
        {"session, not automatic", preferences(M::allowSession, false), std::nullopt, false},
        {"session, exhausted grant", preferences(M::allowSession, true), G::exhausted, false},
        {"session, active grant", preferences(M::allowSession, true), G::active, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new runtime for each row, so a grant kept by one row cannot pass for the result of the
        // next.
        make();
        fireAndForget(runtime->load());
        repository->getEmojiPreferencesCalls.last().succeed(row.read);
        // Answering the preferences resumes load() at once, so a grant read, if one follows, is
        // already recorded here without settling.
        const std::size_t grantReads = repository->getImageGenerationGrantCalls.count();
        if (row.grantRead) {
            ASSERT_GT(grantReads, 0u);
            EXPECT_EQ(repository->getImageGenerationGrantCalls.argsAt(grantReads - 1),
                      QStringLiteral("conv-1"));
            repository->getImageGenerationGrantCalls.last().succeed(grant(*row.grantRead));
        } else {
            // The count includes reads from earlier rows, so it need not be zero; what matters is
            // that no grant read is left pending.
            EXPECT_TRUE(grantReads == 0 || repository->getImageGenerationGrantCalls.last().isDone());
        }
        EXPECT_EQ(state().preferences, row.read);
        EXPECT_EQ(state().sessionGrant.has_value(), row.kept);
    }

    // A failed read keeps what was held; a failed grant read counts as no grant.
    fireAndForget(runtime->load());
    repository->getEmojiPreferencesCalls.last().fail(refused);
    EXPECT_TRUE(state().sessionGrant.has_value());
    fireAndForget(runtime->load());
    repository->getEmojiPreferencesCalls.last().succeed(preferences(M::allowSession, true));
    repository->getImageGenerationGrantCalls.last().fail(refused);
    EXPECT_FALSE(state().sessionGrant.has_value());
    // Covers the whole test: neither the failed preferences read nor the failed grant read shows
    // the user anything.
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(EmojiRuntimeTest, OneActionAtATimeAndEveryEndClearsIt)
{
    // A created job is followed at once.
    fireAndForget(runtime->createJob(jobRequest(QStringLiteral("a1"))));
    // The action is named after the reply it belongs to, here the request's sourceTurnId. While it
    // is set, the two starts for a2 below return without reaching the repository.
    EXPECT_EQ(state().actionId, std::optional(QStringLiteral("a1")));
    fireAndForget(runtime->sendExisting(QStringLiteral("a2")));
    fireAndForget(runtime->createJob(jobRequest(QStringLiteral("a2"))));
    EXPECT_EQ(repository->matchExistingEmojiCalls.count(), 0u);
    EXPECT_EQ(repository->createEmojiImageGenerationJobCalls.count(), 1u);
    repository->createEmojiImageGenerationJobCalls.last().succeed(
        job(QStringLiteral("job-1"), QStringLiteral("a1")));
    EXPECT_EQ(state().actionId, std::nullopt);
    ASSERT_EQ(repository->emojiJobStreams.size(), 1u);
    EXPECT_TRUE(runtime->hasGeneration(QStringLiteral("a1")));
    // A reply that shows a job gets no second one.
    fireAndForget(runtime->createJob(jobRequest(QStringLiteral("a1"))));
    EXPECT_EQ(repository->createEmojiImageGenerationJobCalls.count(), 1u);

    struct Row
    {
        const char *name;
        std::function<void()> start;
        // A function rather than a stored call, because last() must be looked up after start has
        // made its request.
        std::function<void()> answer;
        QString shown; // empty: nothing
    };
    // The rows share a3 because none of them leaves a job on it; a created job would make the next
    // createJob for a3 return early. An empty match list counts as an end like a failure does, and
    // a broken review clears the action without a message.
    const std::vector<Row> rows = {
        {"create refused", [&] { fireAndForget(runtime->createJob(jobRequest(QStringLiteral("a3")))); },
         [&] { repository->createEmojiImageGenerationJobCalls.last().fail(refused); }, refused.message()},
        {"create broken", [&] { fireAndForget(runtime->createJob(jobRequest(QStringLiteral("a3")))); },
         [&] { repository->createEmojiImageGenerationJobCalls.last().fail(std::runtime_error("boom")); },
         QStringLiteral("图片生成任务未创建，文字回复不受影响。")},
        {"no existing sticker", [&] { fireAndForget(runtime->sendExisting(QStringLiteral("a3"))); },
         [&] { repository->matchExistingEmojiCalls.last().succeed(QList<EmojiCandidate>{}); },
         QStringLiteral("没有合适的已审核表情，已保留文字回复。")},
        {"match broken", [&] { fireAndForget(runtime->sendExisting(QStringLiteral("a3"))); },
         [&] { repository->matchExistingEmojiCalls.last().fail(std::runtime_error("boom")); },
         QStringLiteral("暂时没有可用表情，文字回复不受影响。")},
        {"review broken",
         [&] {
             fireAndForget(runtime->review(candidate(QStringLiteral("c1")), EmojiReviewAction::sendOnce));
         },
         [&] { repository->reviewGeneratedEmojiCalls.last().fail(std::runtime_error("boom")); }, QString()},
        {"cancel refused",
         [&] { fireAndForget(runtime->cancel(job(QStringLiteral("job-1"), QStringLiteral("a1")))); },
         [&] { repository->cancelEmojiImageGenerationJobCalls.last().fail(refused); }, refused.message()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        messages.clear();
        row.start();
        // Without this check a start that did nothing would still pass the cleared-action check
        // below.
        EXPECT_TRUE(state().actionId.has_value());
        row.answer();
        EXPECT_EQ(state().actionId, std::nullopt);
        EXPECT_EQ(messages, row.shown.isEmpty() ? QList<QString>{} : QList<QString>{row.shown});
    }
    EXPECT_FALSE(runtime->hasGeneration(QStringLiteral("a3")));

    // A sent sticker: the sends are read again.
    fireAndForget(runtime->sendExisting(QStringLiteral("a3")));
    EmojiCandidate first;
    first.emojiAssetId = QStringLiteral("as-1");
    EmojiCandidate second;
    second.emojiAssetId = QStringLiteral("as-2");
    // With two matches the first one is sent: as-1, not as-2.
    repository->matchExistingEmojiCalls.last().succeed(QList<EmojiCandidate>{first, second});
    ASSERT_EQ(repository->sendEmojiCalls.count(), 1u);
    EXPECT_EQ(repository->sendEmojiCalls.argsAt(0).emojiAssetId, QStringLiteral("as-1"));
    repository->sendEmojiCalls.last().succeed(EmojiSend{});
    // One reload in total, so none of the refused, broken or empty rows above caused one.
    EXPECT_EQ(reloads.count(), 1u);
}

TEST_F(EmojiRuntimeTest, AReviewRemovesItsJobAndSaysSoOnceTheSendsAreReadAgain)
{
    fireAndForget(runtime->createJob(jobRequest(QStringLiteral("a1"))));
    repository->createEmojiImageGenerationJobCalls.last().succeed(
        job(QStringLiteral("job-1"), QStringLiteral("a1")));
    // A succeeded event is final, so the runtime closes the stream itself. The job stays on the
    // reply because its two candidates still wait for review.
    repository->emojiJobStreams.back().feed->push(
        jobEvent(QStringLiteral("job-1"), 1, S::succeeded, {QStringLiteral("c1"), QStringLiteral("c2")}));
    EXPECT_TRUE(repository->emojiJobStreams.back().feed->isCancelled());

    // Deciding on c2 removes the whole job, c1 included.
    fireAndForget(runtime->review(candidate(QStringLiteral("c2")), EmojiReviewAction::saveAndSend));
    EXPECT_EQ(std::get<2>(repository->reviewGeneratedEmojiCalls.argsAt(0)),
              std::optional(QStringLiteral("conv-1")));
    EmojiReviewResult result;
    result.emojiSend = EmojiSend{};
    repository->reviewGeneratedEmojiCalls.last().succeed(result);
    // The reload is still pending here. The job is gone and the action is free already, but the
    // message waits until the reload is answered.
    EXPECT_FALSE(runtime->hasGeneration(QStringLiteral("a1")));
    EXPECT_EQ(state().actionId, std::nullopt);
    ASSERT_EQ(reloads.count(), 1u);
    EXPECT_TRUE(messages.isEmpty());
    reloads.last().succeed();
    EXPECT_EQ(messages, QList<QString>{QStringLiteral("表情已保存并发送。")});

    // A discard names no conversation and reads nothing again.
    runtime->track(job(QStringLiteral("job-2"), QStringLiteral("a2"), S::succeeded, {QStringLiteral("c3")}));
    fireAndForget(runtime->review(candidate(QStringLiteral("c3")), EmojiReviewAction::discard));
    EXPECT_EQ(std::get<2>(repository->reviewGeneratedEmojiCalls.argsAt(1)), std::nullopt);
    repository->reviewGeneratedEmojiCalls.last().succeed(EmojiReviewResult{});
    EXPECT_EQ(reloads.count(), 1u);
    EXPECT_EQ(messages.last(), QStringLiteral("候选表情已丢弃。"));
}

TEST_F(EmojiRuntimeTest, TheGrantOpensForEightHoursAndOneChangeRunsAtATime)
{
    const SessionGrantInput input{7, 1250};
    fireAndForget(answerDropped(runtime->openGrant(input)));
    EXPECT_TRUE(state().grantBusy);
    // The second call is turned away while the first is pending: it returns its text to the caller
    // directly, and the create count stays at one.
    EXPECT_EQ(run(runtime->openGrant(input)), QStringLiteral("自动生图授权未开启，请稍后重试。"));
    ASSERT_EQ(repository->createImageGenerationGrantCalls.count(), 1u);
    const CreateImageGenerationGrantRequest &request = repository->createImageGenerationGrantCalls.argsAt(0);
    EXPECT_EQ(request.conversationId, QStringLiteral("conv-1"));
    // The clock stands at 10:00 UTC, and eight hours later is 18:00 UTC.
    EXPECT_EQ(request.expiresAt, QDateTime::fromString(QStringLiteral("2026-03-01T18:00:00Z"), Qt::ISODate));
    // QDateTime compares moments, so the check above would also pass for the same moment in local
    // time; the UTC form needs its own check.
    EXPECT_EQ(request.expiresAt.timeSpec(), Qt::UTC);
    EXPECT_EQ(request.maxJobs, 7);
    EXPECT_EQ(request.maxCostMinor, 1250);
    repository->createImageGenerationGrantCalls.last().succeed(
        grant(EmojiImageGenerationGrantStatus::active));
    EXPECT_FALSE(state().grantBusy);
    EXPECT_TRUE(state().sessionGrant.has_value());
    EXPECT_EQ(messages.last(), QStringLiteral("本会话自动生图已开启。"));

    // A refused revocation keeps the grant; a revocation ends it.
    fireAndForget(runtime->revokeGrant());
    EXPECT_TRUE(state().grantBusy);
    repository->revokeImageGenerationGrantCalls.last().fail(refused);
    EXPECT_FALSE(state().grantBusy);
    EXPECT_TRUE(state().sessionGrant.has_value());
    EXPECT_EQ(messages.last(), refused.message());
    // Possible because the refusal cleared grantBusy; a change that stayed busy would block this
    // retry.
    fireAndForget(runtime->revokeGrant());
    repository->revokeImageGenerationGrantCalls.last().succeed();
    EXPECT_FALSE(state().sessionGrant.has_value());
    EXPECT_EQ(messages.last(), QStringLiteral("本会话自动生图已关闭。"));
}

TEST_F(EmojiRuntimeTest, AGoneRuntimeEndsItsStreamsAndLateAnswersChangeNothing)
{
    // Three running jobs against two stream places: job-1 and job-2 are followed, job-3 waits.
    for (int i = 1; i <= 3; ++i)
        runtime->track(job(QStringLiteral("job-%1").arg(i), QStringLiteral("t%1").arg(i), S::running));
    EXPECT_EQ(runtime->jobStreamCount(), EmojiRuntime::maxJobStreams);
    EXPECT_EQ(runtime->waitingJobs(), QList<QString>{QStringLiteral("job-3")});
    fireAndForget(runtime->createJob(jobRequest(QStringLiteral("t9"))));
    const SessionGrantInput input{3, std::nullopt};
    // Opening a grant goes ahead while the create for t9 is still pending, since grantBusy and
    // actionId are held separately.
    fireAndForget(answerDropped(runtime->openGrant(input)));
    fireAndForget(runtime->load());
    // The failed event ends job-1 and frees its place, so the waiting job is read from the
    // repository before it gets a stream. That read is left pending for the late answers below.
    repository->emojiJobStreams[0].feed->push(jobEvent(QStringLiteral("job-1"), 1, S::failed));
    ASSERT_EQ(repository->getEmojiImageGenerationJobCalls.count(), 1u);

    // Taken after the last start and just before the reset, so a later signal would show up as a
    // difference.
    const int before = changes;
    runtime.reset();
    for (const auto &stream : repository->emojiJobStreams)
        EXPECT_TRUE(stream.feed->isCancelled()) << stream.id.toStdString();
    messages.clear();
    // In a living runtime these answers would have effects: a stream for job-3 or job-9, or a
    // grant read after preferences that allow one. The counts at the end show that none of this
    // happened.
    repository->getEmojiImageGenerationJobCalls.last().succeed(
        job(QStringLiteral("job-3"), QStringLiteral("t3")));
    repository->createEmojiImageGenerationJobCalls.last().succeed(
        job(QStringLiteral("job-9"), QStringLiteral("t9")));
    repository->createImageGenerationGrantCalls.last().fail(refused);
    repository->getEmojiPreferencesCalls.last().succeed(
        preferences(EmojiGenerationAuthorizationMode::allowSession, true));
    // Gives queued continuations their chance to run; without it the checks below could pass too
    // early.
    settle();
    EXPECT_EQ(changes, before);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(repository->emojiJobStreams.size(), 2u);
    EXPECT_EQ(repository->getImageGenerationGrantCalls.count(), 0u);
}

} // namespace
} // namespace ovrel::test
