/*
 * Drives the chat page's sticker features against fake clients: generation jobs and their event
 * streams, candidate reviews, existing stickers and the session grant. A test loads the page,
 * starts an operation through probe(), answers the call that the fake client recorded, and then
 * reads the page's state, dialogs or snack bar. A call can be answered only after the page has
 * issued it, so the order of answers in a test is the order of the operation's steps. Jobs are
 * kept by source turn, while one shared marker, emojiActionTurnId, blocks a second action during a
 * running one. Tests that open the page several times call freshChatClients() first, so that call
 * counts start again at zero.
 */
#include "features/chat/emoji_views.h"
#include "support/chat_page_harness.h"
#include "support/fake_clock.h"
#include "support/task_runner.h"
#include "widgets/snack_bar_host.h"

#include <QAbstractButton>
#include <QLabel>
#include <gtest/gtest.h>

namespace ovrel::test {
namespace {

// The version is 7 so that a generation request can be seen to carry the version of the
// preferences that were read.
EmojiPreferences
preferences(EmojiGenerationAuthorizationMode mode = EmojiGenerationAuthorizationMode::askEveryTime,
            bool automatic = false)
{
    EmojiPreferences p;
    p.generationAuthorizationMode = mode;
    p.automaticGenerationEnabled = automatic;
    p.version = 7;
    return p;
}

// The default status, queued, is an open one, so a job built without a status is followed with a
// stream when tracked; a terminal status is not.
EmojiImageGenerationJob job(const QString &id, const QString &turnId,
                            EmojiImageGenerationJobStatus status = EmojiImageGenerationJobStatus::queued,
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

// The caller picks the sequence number, since the page uses it to drop an event it has already
// applied.
EmojiImageGenerationEvent jobEvent(const QString &jobId, qint64 seq, EmojiImageGenerationJobStatus status,
                                   QList<QString> outputs = {})
{
    EmojiImageGenerationEvent event;
    event.jobId = jobId;
    event.seq = seq;
    event.status = status;
    event.outputAssetIds = std::move(outputs);
    return event;
}

EmojiAsset candidate(const QString &id)
{
    EmojiAsset asset;
    asset.id = id;
    asset.attachmentId = QStringLiteral("att-") + id;
    asset.lifecycle = EmojiAssetLifecycle::chatOnly;
    asset.reviewState = EmojiAssetReviewState::privateDraft;
    asset.enabled = true;
    asset.version = 2;
    return asset;
}

// The asset id is derived from the send's id, so "s1" gets "as-s1". Either turn link may be
// absent, and `at` is in milliseconds since the epoch, which lets tests use small numbers to set
// the order.
EmojiSend send(const QString &id, std::optional<QString> assistant, std::optional<QString> replyTo, qint64 at)
{
    EmojiSend out;
    out.id = id;
    out.conversationId = QStringLiteral("conv-1");
    out.emojiAssetId = QStringLiteral("as-") + id;
    out.assistantTurnId = std::move(assistant);
    out.replyToTurnId = std::move(replyTo);
    out.sentAt = QDateTime::fromMSecsSinceEpoch(at, Qt::UTC);
    return out;
}

class ChatPageEmojiTest : public ChatPageHarness
{
protected:
    ChatTurn reply = sampleTurn(QStringLiteral("a1"), 2, ChatMessageRole::assistant);

    // Opens the page with `connections`, one user turn and the reply "a1", and answers the runtime.
    void openLoaded(QList<AiServiceConnection> connections,
                    std::optional<EmojiPreferences> read = preferences())
    {
        open();
        answerLoad(std::move(connections), {sampleTurn(QStringLiteral("u1"), 1), reply});
        // The count of exactly one holds only with unused clients, hence freshChatClients() before
        // a second openLoaded(). As in the other helpers, a failed ASSERT leaves just the helper,
        // and the test body continues.
        ASSERT_EQ(emojiClient->getEmojiPreferencesCalls.count(), 1u);
        if (read)
            emojiClient->getEmojiPreferencesCalls.last().succeed(*read);
    }
    // A control of an open dialog or of the page: closed dialogs go away only later.
    template <typename T = QAbstractButton> T *button(const char *key)
    {
        // Successive dialogs reuse object names, so a closed one could be found in place of the
        // open one. Running the deferred deletes and then asking for visibility leaves only what
        // the user can see; null means that no such control shows, which tests also use to prove
        // absence.
        runDeferredDeletes();
        for (T *candidate : page()->findChildren<T *>(QString::fromLatin1(key)))
            if (candidate->isVisible())
                return candidate;
        return nullptr;
    }
    QLabel *label(const char *key) { return button<QLabel>(key); }
    // An absent message reads as an empty string. A test that must tell the two apart asks the
    // snack bar directly.
    QString snack() { return probe().snackBar()->currentMessage().value_or(QString()); }
    // Requests a sticker for the reply and confirms it; the job call is then waiting.
    void requestAndConfirm(bool suggested = false)
    {
        // Works only with loaded preferences, an image connection and no action running; otherwise
        // the page reads the preferences first, shows another dialog or ignores the request, and
        // no confirm button appears.
        probe().requestEmojiGeneration(reply, suggested);
        QAbstractButton *confirm = button("confirm-emoji-generation");
        ASSERT_NE(confirm, nullptr);
        confirm->click();
        settle();
    }
    // A job followed for the reply, its stream opened.
    OpenedStream<EmojiImageGenerationEvent> &followJob()
    {
        // The job is queued and therefore gets a stream as long as fewer than two are open. The
        // newest stream is returned, which is then the one for this job.
        probe().trackEmojiImageJob(job(QStringLiteral("job-1"), reply.id));
        return emojiClient->emojiJobStreams.back();
    }
};

TEST_F(ChatPageEmojiTest, GroupsSendsByTurn)
{
    // "b" names two turns and goes to its assistant turn, "r" has only a reply link and goes to
    // that turn, and "none" has neither and is dropped.
    const EmojiSendGroups groups = ChatPageProbe::groupEmojiSends({
        send(QStringLiteral("b"), QStringLiteral("a1"), QStringLiteral("u9"), 20),
        send(QStringLiteral("none"), std::nullopt, std::nullopt, 5),
        send(QStringLiteral("r"), std::nullopt, QStringLiteral("a2"), 1),
        send(QStringLiteral("a"), QStringLiteral("a1"), std::nullopt, 20),
        send(QStringLiteral("c"), QStringLiteral("a1"), std::nullopt, 10),
    });
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].first, QStringLiteral("a1"));
    QList<QString> ids;
    for (const EmojiSend &s : groups[0].second)
        ids.append(s.id);
    // Within a group the time decides first and the id breaks ties: "c" at 10 comes first, then
    // "a" before "b", both at 20, although "b" was passed in first.
    EXPECT_EQ(ids, (QList<QString>{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")}));
    // The send in this group is the earliest of all, at 1, yet its group comes second, so groups
    // are not ordered by time.
    EXPECT_EQ(groups[1].first, QStringLiteral("a2"));
}

TEST_F(ChatPageEmojiTest, RuntimeReadsTheGrantOnlyForSessionAuthorization)
{
    using Mode = EmojiGenerationAuthorizationMode;
    // The two numbers are the allowed jobs and the jobs reserved or used, so this grant has one of
    // five taken and the expired one all five.
    EmojiImageGenerationGrant active{EmojiImageGenerationGrantStatus::active, 5, 1};
    EmojiImageGenerationGrant expired{EmojiImageGenerationGrantStatus::expired, 5, 5};
    struct Case
    {
        const char *name;
        EmojiPreferences read;
        bool grantRead;
        // The outer optional tells whether the read succeeds and the inner one whether there is a
        // grant at all. Rows that expect no grant read leave it empty and it is not looked at.
        std::optional<std::optional<EmojiImageGenerationGrant>> answer; // none: the read fails
        std::optional<EmojiImageGenerationGrant> kept;
    };
    // The first two rows each miss one of the two conditions, session authorization and automatic
    // generation. Both must hold before the page asks for a grant.
    const std::vector<Case> cases{
        {"ask every time: no grant read", preferences(Mode::askEveryTime, true), false, std::nullopt,
         std::nullopt},
        {"session without automatic generation", preferences(Mode::allowSession, false), false, std::nullopt,
         std::nullopt},
        {"active grant kept", preferences(Mode::allowSession, true), true,
         std::optional(std::optional(active)), active},
        {"inactive grant dropped", preferences(Mode::allowSession, true), true,
         std::optional(std::optional(expired)), std::nullopt},
        {"failed grant read counts as none", preferences(Mode::allowSession, true), true, std::nullopt,
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freshChatClients();
        openLoaded({}, c.read);
        ASSERT_EQ(emojiClient->getImageGenerationGrantCalls.count(), c.grantRead ? 1u : 0u);
        if (c.grantRead) {
            EXPECT_EQ(emojiClient->getImageGenerationGrantCalls.argsAt(0), QStringLiteral("conv-1"));
            if (c.answer)
                emojiClient->getImageGenerationGrantCalls.last().succeed(*c.answer);
            else
                emojiClient->getImageGenerationGrantCalls.last().fail(chatConnectivityFailure());
        }
        EXPECT_EQ(probe().emojiPreferences(), c.read);
        // An expired grant and a failed read end up alike, as no grant, so the rest of the page
        // has to deal only with an active grant or none.
        EXPECT_EQ(probe().sessionImageGrant(), c.kept);
        closePage();
    }

    // A failed preferences read keeps what the fields held.
    freshChatClients();
    openLoaded({}, preferences());
    // This loads the same open page again. openLoaded() would open a new one, which has no earlier
    // preferences to keep.
    probe().load();
    answerLoad({}, {reply});
    emojiClient->getEmojiPreferencesCalls.last().fail(chatConnectivityFailure());
    EXPECT_EQ(probe().emojiPreferences(), preferences());
}

TEST_F(ChatPageEmojiTest, UsesTheConnectionOfSmallestPriority)
{
    // The connection with priority 10 is passed first below, so taking the first of the list would
    // pick the wrong one.
    AiServiceConnection later = imageConnection(QStringLiteral("i10"), 10);
    AiServiceConnection first = imageConnection(QStringLiteral("i0"), 0);
    first.imageSettings->sizePreset = ImageSizePreset::portrait1024;
    first.imageSettings->outputFormat = ImageOutputFormat::webp;
    first.imageSettings->transparentBackground = true;
    // This model now heads the list, yet the request must name "i0-model": the choice passes over
    // a model that is switched off.
    first.models.prepend(chatModel(QStringLiteral("off"), false));
    openLoaded({later, first});

    probe().requestEmojiGeneration(reply, false);
    auto *title = label("dialog-title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("生成一张表情？"));
    // The question names the connection and model that the request further down carries, so the
    // user agrees to exactly the provider that may charge for the image.
    EXPECT_EQ(
        label("dialog-message")->text(),
        QStringLiteral(
            "将调用“连接 i0 / 模型 "
            "i0-model”。系统会根据人格和当前状态编排提示词，不发送完整聊天或长期记忆。外部供应商可能收费。"));
    button("confirm-emoji-generation")->click();
    settle();

    ASSERT_EQ(emojiClient->createEmojiImageGenerationJobCalls.count(), 1u);
    const CreateEmojiImageGenerationJobRequest &request =
        emojiClient->createEmojiImageGenerationJobCalls.argsAt(0);
    EXPECT_EQ(request.connectionId, QStringLiteral("i0"));
    EXPECT_EQ(request.modelId, QStringLiteral("i0-model"));
    // The portrait1024 preset becomes a width of 1024 and a height of 1536; the format and the
    // transparency come from the same connection's settings.
    EXPECT_EQ(request.outputSpec, (EmojiImageOutputSpec{EmojiImageOutputFormat::webp, 1024, 1536, true}));
    EXPECT_EQ(request.preferenceVersion, 7);
    EXPECT_EQ(request.sourceTurnId, QStringLiteral("a1"));
    EXPECT_EQ(request.conversation.personaId, QStringLiteral("persona-1"));
    // The marker holds the turn's id while the creation call waits. It is what makes the request
    // for "a9" below end without a dialog.
    EXPECT_EQ(probe().emojiActionTurnId(), std::optional(QStringLiteral("a1")));

    // A second request meanwhile does nothing.
    probe().requestEmojiGeneration(sampleTurn(QStringLiteral("a9"), 9, ChatMessageRole::assistant), false);
    settle();
    EXPECT_EQ(button("confirm-emoji-generation"), nullptr);

    // Success does three things: it clears the marker, files the job under its source turn and
    // opens the job's stream.
    emojiClient->createEmojiImageGenerationJobCalls.last().succeed(job(QStringLiteral("job-1"), reply.id));
    EXPECT_EQ(probe().emojiActionTurnId(), std::nullopt);
    ASSERT_EQ(probe().emojiGenerations().count(reply.id), 1u);
    EXPECT_EQ(emojiClient->emojiJobStreams.size(), 1u);
}

TEST_F(ChatPageEmojiTest, CreationFailuresClearTheMarker)
{
    openLoaded({imageConnection(QStringLiteral("i0"), 0)});
    requestAndConfirm();
    // A chat repository failure carries a message made for the user, which is shown as it is. The
    // plain exception further down is replaced by a fixed sentence, so "boom" never reaches the
    // screen.
    emojiClient->createEmojiImageGenerationJobCalls.last().fail(
        ChatRepositoryException(FailureKind::rejected, QStringLiteral("预算已用完")));
    EXPECT_EQ(snack(), QStringLiteral("预算已用完"));
    EXPECT_EQ(probe().emojiActionTurnId(), std::nullopt);
    EXPECT_TRUE(probe().emojiGenerations().empty());

    // This second request gets as far as its dialog only because the first failure cleared the
    // marker.
    requestAndConfirm();
    emojiClient->createEmojiImageGenerationJobCalls.last().fail(std::runtime_error("boom"));
    EXPECT_EQ(snack(), QStringLiteral("图片生成任务未创建，文字回复不受影响。"));
    EXPECT_EQ(probe().emojiActionTurnId(), std::nullopt);
}

TEST_F(ChatPageEmojiTest, ReadsMissingPreferencesBeforeARequest)
{
    openLoaded({imageConnection(QStringLiteral("i0"), 0)}, std::nullopt);
    // The read made by the page load fails, so the page holds no preferences, and a request needs
    // them before it can ask anything.
    emojiClient->getEmojiPreferencesCalls.last().fail(chatConnectivityFailure());
    probe().requestEmojiGeneration(reply, true);
    ASSERT_EQ(emojiClient->getEmojiPreferencesCalls.count(), 2u);
    emojiClient->getEmojiPreferencesCalls.last().fail(chatConnectivityFailure());
    // The request ends here with a message and no dialog; it does not go on with default
    // preferences.
    EXPECT_EQ(snack(), QStringLiteral("智能表情设置暂时不可用，文字聊天不受影响。"));
    EXPECT_EQ(button("confirm-emoji-generation"), nullptr);

    probe().requestEmojiGeneration(reply, true);
    // Once the read succeeds the same request continues to its dialog without being made again. A
    // suggested request has its own title, different from the one used for a request made by the
    // user.
    emojiClient->getEmojiPreferencesCalls.last().succeed(preferences());
    EXPECT_EQ(label("dialog-title")->text(), QStringLiteral("为这条回复生成表情？"));
    // Declining creates no job. It is checked by the call count, since no message is expected.
    button("dialog-no-button")->click();
    settle();
    EXPECT_EQ(emojiClient->createEmojiImageGenerationJobCalls.count(), 0u);
}

TEST_F(ChatPageEmojiTest, WithoutImageConnectionOffersExistingStickersForATurn)
{
    openLoaded({});
    probe().requestEmojiGeneration(reply, false);
    ASSERT_NE(button("open-image-provider-settings"), nullptr);
    QAbstractButton *existing = button("use-existing-emoji");
    ASSERT_NE(existing, nullptr);
    existing->click();
    settle();

    ASSERT_EQ(emojiClient->matchExistingEmojiCalls.count(), 1u);
    EXPECT_EQ(emojiClient->matchExistingEmojiCalls.argsAt(0),
              std::pair(QStringLiteral("a1"), QStringLiteral("conv-1")));
    // Two assets match and the first is sent straight away as an answer to the turn, without
    // asking again.
    emojiClient->matchExistingEmojiCalls.last().succeed(
        {{QStringLiteral("first")}, {QStringLiteral("second")}});
    ASSERT_EQ(emojiClient->sendEmojiCalls.count(), 1u);
    EXPECT_EQ(emojiClient->sendEmojiCalls.argsAt(0).emojiAssetId, QStringLiteral("first"));
    EXPECT_EQ(emojiClient->sendEmojiCalls.argsAt(0).replyToTurnId, QStringLiteral("a1"));
    // Counted before the answer, so the check below sees only the one extra read of the sends that
    // a successful send causes.
    const std::size_t reads = emojiClient->listEmojiSendsCalls.count();
    emojiClient->sendEmojiCalls.last().succeed(
        send(QStringLiteral("s1"), std::nullopt, QStringLiteral("a1"), 1));
    EXPECT_EQ(probe().emojiActionTurnId(), std::nullopt);
    EXPECT_EQ(emojiClient->listEmojiSendsCalls.count(), reads + 1);

    // No match, then a failed match.
    probe().requestEmojiGeneration(reply, false);
    button("use-existing-emoji")->click();
    settle();
    // A successful answer without matches is not a failure and gets its own message. It must also
    // end the action, or the next request would be ignored.
    emojiClient->matchExistingEmojiCalls.last().succeed({});
    EXPECT_EQ(snack(), QStringLiteral("没有合适的已审核表情，已保留文字回复。"));
    probe().requestEmojiGeneration(reply, false);
    button("use-existing-emoji")->click();
    settle();
    emojiClient->matchExistingEmojiCalls.last().fail(chatConnectivityFailure());
    EXPECT_EQ(snack(), QStringLiteral("暂时没有可用表情，文字回复不受影响。"));
    EXPECT_EQ(probe().emojiActionTurnId(), std::nullopt);
}

TEST_F(ChatPageEmojiTest, GrantWithoutImageConnectionOpensTheDialogWithoutExisting)
{
    openLoaded({});
    // The grant concerns the whole conversation and has no turn to answer, so the dialog leaves
    // out the existing stickers that it offers for a reply.
    probe().toggleSessionImageGrant();
    ASSERT_NE(button("open-image-provider-settings"), nullptr);
    EXPECT_EQ(button("use-existing-emoji"), nullptr);
    button("open-image-provider-settings")->click();
    settle();
    ASSERT_EQ(navigator.calls.size(), 1u);
    EXPECT_EQ(navigator.calls.back().kind, NavigationCall::Kind::push);
    EXPECT_EQ(navigator.calls.back().location, QStringLiteral("/me/ai-services"));
    // Back from the settings, the whole screen loads again.
    const std::size_t loads = turnClient->listTurnsCalls.count();
    // Completing the push stands for the return from the settings, where a connection may have
    // been added; the new turns call shows that the load ran again.
    navigator.completePush(0);
    EXPECT_EQ(turnClient->listTurnsCalls.count(), loads + 1);
}

TEST_F(ChatPageEmojiTest, TerminalJobOpensNoStream)
{
    openLoaded({});
    // The failed job is still recorded so that its outcome can be shown, but there is nothing left
    // to follow.
    probe().trackEmojiImageJob(job(QStringLiteral("job-1"), reply.id, EmojiImageGenerationJobStatus::failed));
    EXPECT_TRUE(emojiClient->emojiJobStreams.empty());
    EXPECT_EQ(probe().emojiGenerations().at(reply.id).job.status, EmojiImageGenerationJobStatus::failed);
}

TEST_F(ChatPageEmojiTest, EventsApplyOncePerSequenceNumber)
{
    openLoaded({});
    OpenedStream<EmojiImageGenerationEvent> &stream = followJob();
    EXPECT_EQ(stream.id, QStringLiteral("job-1"));
    stream.feed->push(jobEvent(QStringLiteral("job-1"), 1, EmojiImageGenerationJobStatus::running));
    EXPECT_EQ(probe().emojiGenerations().at(reply.id).lastSeq, 1);
    EXPECT_EQ(probe().emojiGenerations().at(reply.id).job.status, EmojiImageGenerationJobStatus::running);
    // The same number arrives again with a different status. If the page applied it, the running
    // job would turn into a failed one.
    stream.feed->push(jobEvent(QStringLiteral("job-1"), 1, EmojiImageGenerationJobStatus::failed));
    EXPECT_EQ(probe().emojiGenerations().at(reply.id).job.status, EmojiImageGenerationJobStatus::running);

    stream.feed->push(jobEvent(QStringLiteral("job-1"), 2, EmojiImageGenerationJobStatus::succeeded,
                               {QStringLiteral("c1"), QStringLiteral("c2")}));
    // A terminal event ends the stream from the page's side. It already carries the output ids, so
    // no separate read of the job follows.
    EXPECT_TRUE(stream.feed->isCancelled());
    EXPECT_EQ(probe().emojiGenerations().at(reply.id).job.outputAssetIds.size(), 2);
    EXPECT_EQ(emojiClient->getEmojiImageGenerationJobCalls.count(), 0u);
}

TEST_F(ChatPageEmojiTest, ALostStreamReadsTheJobOnce)
{
    openLoaded({});
    OpenedStream<EmojiImageGenerationEvent> &stream = followJob();
    stream.feed->push(jobEvent(QStringLiteral("job-1"), 1, EmojiImageGenerationJobStatus::running));
    // The stream ends while the job is still running, which tells nothing about its outcome, so
    // the page asks for the job itself.
    stream.feed->end();
    ASSERT_EQ(emojiClient->getEmojiImageGenerationJobCalls.count(), 1u);
    emojiClient->getEmojiImageGenerationJobCalls.last().succeed(
        job(QStringLiteral("job-1"), reply.id, EmojiImageGenerationJobStatus::running));
    // The read says running, but no new stream opens by itself; otherwise a stream that keeps
    // ending would be reopened without pause. The last sequence number stays at 1, as a read does
    // not move it.
    EXPECT_EQ(emojiClient->emojiJobStreams.size(), 1u);
    EXPECT_EQ(emojiClient->getEmojiImageGenerationJobCalls.count(), 1u);
    EXPECT_EQ(probe().emojiGenerations().at(reply.id).lastSeq, 1);
    EXPECT_FALSE(probe().emojiGenerations().at(reply.id).unresolved);
}

// A job still running when its lost stream was read is read again on refresh, on a run's end and
// after a refused cancel, and followed again while open, until its candidate shows.
TEST_F(ChatPageEmojiTest, AJobWhoseStreamWasLostStillReachesItsEnd)
{
    // The triggers are C strings, so the branches below compare them as string_view; == on the
    // pointers would compare addresses.
    for (const char *trigger : {"refresh", "cancel refused", "shown again"}) {
        SCOPED_TRACE(trigger);
        freshChatClients();
        openLoaded({});
        OpenedStream<EmojiImageGenerationEvent> &stream = followJob();
        stream.feed->push(jobEvent(QStringLiteral("job-1"), 1, EmojiImageGenerationJobStatus::running));
        // This drop and the read after it leave the job running with no stream. From there only
        // one of the triggers can bring it forward.
        stream.feed->fail(chatConnectivityFailure());
        emojiClient->getEmojiImageGenerationJobCalls.last().succeed(
            job(QStringLiteral("job-1"), reply.id, EmojiImageGenerationJobStatus::running));
        ASSERT_EQ(emojiClient->getEmojiImageGenerationJobCalls.count(), 1u);

        if (std::string_view(trigger) == "refresh") {
            find<QAbstractButton>(QStringLiteral("chat-refresh-button"))->click();
        } else if (std::string_view(trigger) == "cancel refused") {
            probe().cancelEmojiGeneration(job(QStringLiteral("job-1"), reply.id));
            emojiClient->cancelEmojiImageGenerationJobCalls.last().fail(ChatRepositoryException(
                FailureKind::conflict, QStringLiteral("内容已在其他设备更新，请刷新后重试。")));
        } else {
            page()->hide();
            page()->show();
        }
        // The count goes from 1 to 2 whichever trigger ran, so all three lead to the same read of
        // the job.
        ASSERT_EQ(emojiClient->getEmojiImageGenerationJobCalls.count(), 2u);
        // Still running: its stream is followed again, and its end shows the candidate.
        emojiClient->getEmojiImageGenerationJobCalls.last().succeed(
            job(QStringLiteral("job-1"), reply.id, EmojiImageGenerationJobStatus::running));
        ASSERT_EQ(emojiClient->emojiJobStreams.size(), 2u);
        // Number 2 follows the 1 applied on the first stream. The count carries on across streams
        // of the same job, so a lower or repeated number would not do here.
        emojiClient->emojiJobStreams.back().feed->push(jobEvent(
            QStringLiteral("job-1"), 2, EmojiImageGenerationJobStatus::succeeded, {QStringLiteral("c1")}));
        EXPECT_EQ(probe().emojiGenerations().at(reply.id).job.status,
                  EmojiImageGenerationJobStatus::succeeded);
        EXPECT_EQ(probe().emojiGenerations().at(reply.id).job.outputAssetIds,
                  QList<QString>{QStringLiteral("c1")});
        closePage();
        answerChatCalls();
        settle();
    }
}

// The grant's use count is read again when a job is queued under it and before the revoke question.
TEST_F(ChatPageEmojiTest, TheGrantIsReadAgainWhenAJobIsQueuedUnderIt)
{
    openLoaded({imageConnection(QStringLiteral("i0"), 0)},
               preferences(EmojiGenerationAuthorizationMode::allowSession, true));
    // No job is counted yet. The later answers give 1 and then 2, so each expectation can be met
    // only by the newest read.
    emojiClient->getImageGenerationGrantCalls.last().succeed(
        EmojiImageGenerationGrant{EmojiImageGenerationGrantStatus::active, 5, 0});
    probe().attachQueuedEmojiImageJob(QStringLiteral("job-1"), reply.id);
    // Attaching knows only the job's id and reads the job first. The answer makes the page follow
    // it and then read the grant again, which is the second grant call.
    emojiClient->getEmojiImageGenerationJobCalls.last().succeed(job(QStringLiteral("job-1"), reply.id));
    ASSERT_EQ(emojiClient->getImageGenerationGrantCalls.count(), 2u);
    emojiClient->getImageGenerationGrantCalls.last().succeed(
        EmojiImageGenerationGrant{EmojiImageGenerationGrantStatus::active, 5, 1});
    EXPECT_EQ(probe().sessionImageGrant()->jobsReservedOrUsed, 1);

    probe().toggleSessionImageGrant();
    ASSERT_EQ(emojiClient->getImageGenerationGrantCalls.count(), 3u);
    // The question waits for this answer and therefore says 2/5. The count of 1 kept from the read
    // before would be out of date.
    emojiClient->getImageGenerationGrantCalls.last().succeed(
        EmojiImageGenerationGrant{EmojiImageGenerationGrantStatus::active, 5, 2});
    ASSERT_NE(label("dialog-message"), nullptr);
    EXPECT_EQ(label("dialog-message")->text(),
              QStringLiteral("已使用 2/5 次。关闭后不会影响文字聊天或已提交的任务。"));
}

TEST_F(ChatPageEmojiTest, AFailedReadMarksTheJobUnresolvedAndKeepsCancel)
{
    openLoaded({});
    OpenedStream<EmojiImageGenerationEvent> &stream = followJob();
    stream.feed->push(jobEvent(QStringLiteral("job-1"), 1, EmojiImageGenerationJobStatus::running));
    stream.feed->fail(chatConnectivityFailure());
    // Now both sources have failed, the stream and the read. The job keeps its last known status
    // and is only marked as unresolved; taking it for failed could lead the user to order a second
    // image.
    emojiClient->getEmojiImageGenerationJobCalls.last().fail(chatConnectivityFailure());
    const EmojiGenerationState &state = probe().emojiGenerations().at(reply.id);
    EXPECT_TRUE(state.unresolved);
    EXPECT_EQ(state.job.status, EmojiImageGenerationJobStatus::running);
    // The row for the job is built only after the state changed, so events have to run before its
    // widgets can be found.
    settle();
    auto *label = find<QLabel>(QStringLiteral("emoji-generation-text-job-1"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("生成任务仍在进行，但状态暂时无法确认。不会自动重新提交。"));
    QAbstractButton *cancel = button("cancel-emoji-generation-job-1");
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_EQ(emojiClient->cancelEmojiImageGenerationJobCalls.count(), 1u);
    // While a cancel runs the marker holds the job's id, whereas during a creation it holds the
    // turn's id. Code that reads the marker has to expect both.
    EXPECT_EQ(probe().emojiActionTurnId(), std::optional(QStringLiteral("job-1")));
    emojiClient->cancelEmojiImageGenerationJobCalls.last().succeed();
    EXPECT_EQ(probe().emojiActionTurnId(), std::nullopt);
    // The status changes only through the stream or a read.
    EXPECT_EQ(probe().emojiGenerations().at(reply.id).job.status, EmojiImageGenerationJobStatus::running);
}

TEST_F(ChatPageEmojiTest, AReviewRemovesTheWholeJob)
{
    openLoaded({});
    OpenedStream<EmojiImageGenerationEvent> &stream = followJob();
    stream.feed->push(jobEvent(QStringLiteral("job-1"), 1, EmojiImageGenerationJobStatus::succeeded,
                               {QStringLiteral("c1"), QStringLiteral("c2")}));
    const std::size_t reads = emojiClient->listEmojiSendsCalls.count();

    probe().reviewGeneratedEmoji(candidate(QStringLiteral("c2")), EmojiReviewAction::discard);
    ASSERT_EQ(emojiClient->reviewGeneratedEmojiCalls.count(), 1u);
    // The third argument is the conversation to send to. A discard sends nothing and so passes
    // none.
    EXPECT_EQ(std::get<2>(emojiClient->reviewGeneratedEmojiCalls.argsAt(0)), std::nullopt);
    // Another action meanwhile is ignored.
    probe().reviewGeneratedEmoji(candidate(QStringLiteral("c1")), EmojiReviewAction::sendOnce);
    EXPECT_EQ(emojiClient->reviewGeneratedEmojiCalls.count(), 1u);
    // The result holds no send, so the sends are not read again. The other candidate, "c1", goes
    // as well, although only "c2" was reviewed.
    emojiClient->reviewGeneratedEmojiCalls.last().succeed(EmojiReviewResult{});
    EXPECT_TRUE(probe().emojiGenerations().empty());
    EXPECT_EQ(emojiClient->listEmojiSendsCalls.count(), reads);
    EXPECT_EQ(snack(), QStringLiteral("候选表情已丢弃。"));
}

TEST_F(ChatPageEmojiTest, AReviewWithASendReadsTheSends)
{
    openLoaded({});
    followJob().feed->push(jobEvent(QStringLiteral("job-1"), 1, EmojiImageGenerationJobStatus::succeeded,
                                    {QStringLiteral("c1")}));
    probe().reviewGeneratedEmoji(candidate(QStringLiteral("c1")), EmojiReviewAction::saveAndSend);
    // This action also sends, so the conversation's id goes along with the review.
    EXPECT_EQ(std::get<2>(emojiClient->reviewGeneratedEmojiCalls.argsAt(0)),
              std::optional(QStringLiteral("conv-1")));
    const std::size_t reads = emojiClient->listEmojiSendsCalls.count();
    // The result names a send, and that alone makes the page read the sends again. The new sticker
    // shows under its turn once that read is answered.
    emojiClient->reviewGeneratedEmojiCalls.last().succeed(
        EmojiReviewResult{send(QStringLiteral("s1"), std::nullopt, reply.id, 1)});
    ASSERT_EQ(emojiClient->listEmojiSendsCalls.count(), reads + 1);
    emojiClient->listEmojiSendsCalls.last().succeed({send(QStringLiteral("s1"), std::nullopt, reply.id, 1)});
    EXPECT_EQ(snack(), QStringLiteral("表情已保存并发送。"));
    EXPECT_EQ(probe().emojiSendsByTurn().size(), 1);

    // A failure that is not the chat client's clears the marker and shows nothing new.
    followJob().feed->push(jobEvent(QStringLiteral("job-1"), 1, EmojiImageGenerationJobStatus::succeeded,
                                    {QStringLiteral("c1")}));
    // The message about the saved sticker is still showing. Without hiding it, the last check
    // could not tell an old message from a new one.
    probe().snackBar()->hideCurrent();
    probe().reviewGeneratedEmoji(candidate(QStringLiteral("c1")), EmojiReviewAction::sendOnce);
    emojiClient->reviewGeneratedEmojiCalls.last().fail(std::runtime_error("boom"));
    EXPECT_EQ(probe().emojiActionTurnId(), std::nullopt);
    // The job survives a failed review, so its candidate can be reviewed again.
    EXPECT_EQ(probe().emojiGenerations().size(), 1u);
    EXPECT_EQ(probe().snackBar()->currentMessage(), std::nullopt);
}

TEST_F(ChatPageEmojiTest, QueuedJobsOfTheTurnAreFollowed)
{
    openLoaded({});
    probe().attachQueuedEmojiImageJob(QStringLiteral("job-x"), QStringLiteral("a1"));
    // The job that is read belongs to another turn than the one it was attached for, so it is
    // dropped and not filed under either turn.
    emojiClient->getEmojiImageGenerationJobCalls.last().succeed(
        job(QStringLiteral("job-x"), QStringLiteral("other")));
    EXPECT_TRUE(probe().emojiGenerations().empty());
    probe().attachQueuedEmojiImageJob(QStringLiteral("job-1"), QStringLiteral("a1"));
    emojiClient->getEmojiImageGenerationJobCalls.last().succeed(
        job(QStringLiteral("job-1"), QStringLiteral("a1")));
    EXPECT_EQ(probe().emojiGenerations().count(QStringLiteral("a1")), 1u);
    EXPECT_EQ(emojiClient->emojiJobStreams.size(), 1u);
}

TEST_F(ChatPageEmojiTest, JobStreamsAreCappedAndAnEndedOneReadsTheWaitingJobs)
{
    using S = EmojiImageGenerationJobStatus;
    openLoaded({});
    auto &jobs = emojiClient->getEmojiImageGenerationJobCalls;
    // Each job has a turn of its own, since a second job for the same turn would replace the
    // first. job-1 and job-2 take the streams; job-3, job-4 and job-5 wait in the order they came.
    for (int i = 1; i <= 5; ++i)
        probe().trackEmojiImageJob(
            job(QStringLiteral("job-%1").arg(i), QStringLiteral("t%1").arg(i), S::running));
    // Two streams at once, so the reply's stream and the requests keep their connections.
    ASSERT_EQ(emojiClient->emojiJobStreams.size(), 2u);
    EXPECT_EQ(emojiClient->emojiJobStreams[0].id, QStringLiteral("job-1"));
    EXPECT_EQ(emojiClient->emojiJobStreams[1].id, QStringLiteral("job-2"));
    EXPECT_EQ(probe().emojiGenerations().size(), 5u);
    EXPECT_EQ(probe().emojiGenerations().at(QStringLiteral("t5")).job.status, S::running);
    EXPECT_EQ(jobs.count(), 0u);

    // A terminal event frees a stream: every waiting job is read, the first open one streams.
    emojiClient->emojiJobStreams[0].feed->push(jobEvent(QStringLiteral("job-1"), 1, S::failed));
    EXPECT_TRUE(emojiClient->emojiJobStreams[0].feed->isCancelled());
    // The waiting jobs are read one after another: the read of job-4 starts only when that of
    // job-3 has been answered.
    ASSERT_EQ(jobs.count(), 1u);
    EXPECT_EQ(jobs.argsAt(0), QStringLiteral("job-3"));
    // job-3 finished while it waited. The read delivers its output, it needs no stream, and the
    // free place passes to job-4.
    jobs.last().succeed(
        job(QStringLiteral("job-3"), QStringLiteral("t3"), S::succeeded, {QStringLiteral("c3")}));
    EXPECT_EQ(probe().emojiGenerations().at(QStringLiteral("t3")).job.outputAssetIds,
              QList<QString>{QStringLiteral("c3")});
    ASSERT_EQ(jobs.count(), 2u);
    EXPECT_EQ(jobs.argsAt(1), QStringLiteral("job-4"));
    jobs.last().succeed(job(QStringLiteral("job-4"), QStringLiteral("t4"), S::running));
    ASSERT_EQ(emojiClient->emojiJobStreams.size(), 3u);
    EXPECT_EQ(emojiClient->emojiJobStreams[2].id, QStringLiteral("job-4"));
    // Still open with both streams taken: it waits, its status as read.
    ASSERT_EQ(jobs.count(), 3u);
    EXPECT_EQ(jobs.argsAt(2), QStringLiteral("job-5"));
    jobs.last().succeed(job(QStringLiteral("job-5"), QStringLiteral("t5"), S::queued));
    EXPECT_EQ(emojiClient->emojiJobStreams.size(), 3u);
    EXPECT_EQ(probe().emojiGenerations().at(QStringLiteral("t5")).job.status, S::queued);
    EXPECT_EQ(jobs.count(), 3u);

    // A lost stream: its own job is read once, and the waiting one gets the stream even when its
    // read fails.
    emojiClient->emojiJobStreams[1].feed->fail(chatConnectivityFailure());
    // The count jumps from 3 to 5: index 3 reads job-2, whose stream was lost, and index 4 reads
    // job-5, the one still waiting. Both run at once and may be answered in either order.
    ASSERT_EQ(jobs.count(), 5u);
    EXPECT_EQ(jobs.argsAt(3), QStringLiteral("job-2"));
    EXPECT_EQ(jobs.argsAt(4), QStringLiteral("job-5"));
    jobs.at(4).fail(chatConnectivityFailure());
    ASSERT_EQ(emojiClient->emojiJobStreams.size(), 4u);
    EXPECT_EQ(emojiClient->emojiJobStreams[3].id, QStringLiteral("job-5"));
    // job-2 is still running, but the two places are held by job-4 and job-5, so it gets no new
    // stream.
    jobs.at(3).succeed(job(QStringLiteral("job-2"), QStringLiteral("t2"), S::running));
    EXPECT_EQ(emojiClient->emojiJobStreams.size(), 4u);

    // Another job for a turn ends the stream of the job it replaces, and a waiting one takes it.
    probe().trackEmojiImageJob(job(QStringLiteral("job-6"), QStringLiteral("t6"), S::queued));
    EXPECT_EQ(emojiClient->emojiJobStreams.size(), 4u);
    // job-4 belongs to turn t4, so job-7 takes its entry and stream 2, which was following job-4,
    // is cancelled. The free place goes to job-6, which was already waiting, and not to the
    // newcomer.
    probe().trackEmojiImageJob(job(QStringLiteral("job-7"), QStringLiteral("t4"), S::queued));
    EXPECT_TRUE(emojiClient->emojiJobStreams[2].feed->isCancelled());
    ASSERT_EQ(jobs.count(), 6u);
    // job-2 is still open but is not read here: having lost its stream, it is not among the jobs
    // that wait for a place.
    EXPECT_EQ(jobs.argsAt(5), QStringLiteral("job-6"));
    jobs.last().succeed(job(QStringLiteral("job-6"), QStringLiteral("t6"), S::running));
    ASSERT_EQ(emojiClient->emojiJobStreams.size(), 5u);
    EXPECT_EQ(emojiClient->emojiJobStreams[4].id, QStringLiteral("job-6"));
    EXPECT_EQ(probe().emojiGenerations().at(QStringLiteral("t4")).job.id, QStringLiteral("job-7"));
    // job-7 came after job-6: it waits while job-5 and job-6 hold the two streams.
    ASSERT_EQ(jobs.count(), 7u);
    EXPECT_EQ(jobs.argsAt(6), QStringLiteral("job-7"));
    jobs.last().succeed(job(QStringLiteral("job-7"), QStringLiteral("t4"), S::queued));
    EXPECT_EQ(emojiClient->emojiJobStreams.size(), 5u);
    // Index 3 is the stream of job-5 and index 4 that of job-6. Both must have survived the
    // replacement of job-4.
    for (std::size_t i : {3u, 4u})
        EXPECT_FALSE(emojiClient->emojiJobStreams[i].feed->isCancelled()) << i;
}

TEST_F(ChatPageEmojiTest, GrantExpiresEightHoursAfterTheRequest)
{
    // 09:30 at an offset of +8 hours is 01:30 UTC. The local offset shows whether the page
    // converts the time or just relabels it.
    auto clock =
        std::make_shared<FakeClock>(QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::OffsetFromUTC, 8 * 3600));
    ChatPageArguments args = arguments();
    args.clock = clock;
    open(std::move(args));
    answerLoad({imageConnection(QStringLiteral("i0"), 0)}, {reply});
    emojiClient->getEmojiPreferencesCalls.last().succeed(
        preferences(EmojiGenerationAuthorizationMode::allowSession, true));
    // The answer is that no grant exists, so the toggle below opens the dialog that creates one
    // and not the question about revoking.
    emojiClient->getImageGenerationGrantCalls.last().succeed(std::nullopt);

    probe().toggleSessionImageGrant();
    auto *jobs = find<QWidget>(QStringLiteral("session-image-grant-dialog"));
    ASSERT_NE(jobs, nullptr);
    // One minute passes with the dialog open. The expiry has to count from the confirmation: 01:31
    // UTC plus eight hours gives 09:31 UTC, where counting from the opening would give 09:30.
    clock->advance(60'000);
    button("confirm-session-image-grant")->click();
    settle();
    ASSERT_EQ(emojiClient->createImageGenerationGrantCalls.count(), 1u);
    const CreateImageGenerationGrantRequest &request = emojiClient->createImageGenerationGrantCalls.argsAt(0);
    EXPECT_EQ(request.expiresAt, QDateTime(QDate(2026, 3, 1), QTime(9, 31), Qt::UTC));
    // Comparing two QDateTime values compares the moments only, so a value in local time would
    // pass the line above. The time specification needs its own check.
    EXPECT_EQ(request.expiresAt.timeSpec(), Qt::UTC);
    // The dialog's fields were not touched, so these are its defaults: ten jobs, and no cost limit
    // rather than a limit of zero.
    EXPECT_EQ(request.maxJobs, 10);
    EXPECT_EQ(request.maxCostMinor, std::nullopt);
    EXPECT_TRUE(probe().sessionImageGrantBusy());
    emojiClient->createImageGenerationGrantCalls.last().succeed(
        {EmojiImageGenerationGrantStatus::active, 10, 0});
    EXPECT_FALSE(probe().sessionImageGrantBusy());
    EXPECT_EQ(snack(), QStringLiteral("本会话自动生图已开启。"));

    // Revoking asks first and keeps the grant on a failure.
    probe().toggleSessionImageGrant();
    // The grant is read again for its use counts before the question.
    emojiClient->getImageGenerationGrantCalls.last().succeed(
        EmojiImageGenerationGrant{EmojiImageGenerationGrantStatus::active, 10, 0});
    EXPECT_EQ(label("dialog-message")->text(),
              QStringLiteral("已使用 0/10 次。关闭后不会影响文字聊天或已提交的任务。"));
    button("revoke-session-image-grant")->click();
    settle();
    emojiClient->revokeImageGenerationGrantCalls.last().fail(
        ChatRepositoryException(FailureKind::conflict, QStringLiteral("冲突")));
    EXPECT_EQ(snack(), QStringLiteral("冲突"));
    // The revocation did not happen, so the grant stays on the page and the next toggle asks about
    // revoking again instead of offering a new grant.
    EXPECT_TRUE(probe().sessionImageGrant().has_value());
    probe().toggleSessionImageGrant();
    // The grant is read again for its use counts before the question.
    emojiClient->getImageGenerationGrantCalls.last().succeed(
        EmojiImageGenerationGrant{EmojiImageGenerationGrantStatus::active, 10, 0});
    button("revoke-session-image-grant")->click();
    settle();
    emojiClient->revokeImageGenerationGrantCalls.last().succeed();
    EXPECT_EQ(probe().sessionImageGrant(), std::nullopt);
    EXPECT_EQ(snack(), QStringLiteral("本会话自动生图已关闭。"));
}

// Every await of the emoji operations, with the page closed while it waits.
TEST_F(ChatPageEmojiTest, PageClosedDuringEachAwait)
{
    // Each step stops with one call unanswered or one dialog open, and the loop then closes the
    // page. There is no expected result afterwards: the test holds if the late answers do not
    // touch the page that is gone.
    const std::vector<std::pair<const char *, std::function<void()>>> steps{
        {"runtime preferences", [&] { emojiClient->getEmojiPreferencesCalls.last(); }},
        {"job creation",
         [&] {
             requestAndConfirm();
             // A failed ASSERT in one of these functions leaves only that function; the loop still
             // closes the page and goes on.
             ASSERT_EQ(emojiClient->createEmojiImageGenerationJobCalls.count(), 1u);
         }},
        {"confirmation open", [&] { probe().requestEmojiGeneration(reply, false); }},
        {"existing match",
         [&] {
             probe().sendExistingEmoji(reply);
             ASSERT_EQ(emojiClient->matchExistingEmojiCalls.count(), 1u);
         }},
        {"existing send",
         [&] {
             probe().sendExistingEmoji(reply);
             // Answering the match moves the operation on to its send call, so this step waits at
             // the second await and the one before it at the first.
             emojiClient->matchExistingEmojiCalls.last().succeed({{QStringLiteral("x")}});
         }},
        {"job read after the stream",
         [&] {
             // The ended stream makes the page read the job, and that read is the call left
             // waiting.
             followJob().feed->end();
             ASSERT_EQ(emojiClient->getEmojiImageGenerationJobCalls.count(), 1u);
         }},
        {"queued job read", [&] { probe().attachQueuedEmojiImageJob(QStringLiteral("j"), reply.id); }},
        {"review",
         [&] { probe().reviewGeneratedEmoji(candidate(QStringLiteral("c1")), EmojiReviewAction::sendOnce); }},
        {"cancel", [&] { probe().cancelEmojiGeneration(job(QStringLiteral("job-1"), reply.id)); }},
        {"grant dialog", [&] { probe().toggleSessionImageGrant(); }},
        {"grant creation",
         [&] {
             probe().toggleSessionImageGrant();
             button("confirm-session-image-grant")->click();
             settle();
             ASSERT_EQ(emojiClient->createImageGenerationGrantCalls.count(), 1u);
         }},
    };
    for (const auto &[name, step] : steps) {
        SCOPED_TRACE(name);
        freshChatClients();
        open();
        answerLoad({imageConnection(QStringLiteral("i0"), 0)}, {reply});
        // The first step is about this very read, so it is left open there. The other steps need
        // the preferences, or their operation would stop at reading them and never reach its own
        // await.
        if (std::string_view(name) != "runtime preferences")
            emojiClient->getEmojiPreferencesCalls.last().succeed(preferences());
        step();
        closePage();
        // Answered only after the page is closed. In the opposite order the operations would
        // finish normally and the test would prove nothing.
        answerChatCalls();
        settle();
    }
}

} // namespace
} // namespace ovrel::test
