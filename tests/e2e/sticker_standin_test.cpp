/*
 * Runs the chat client directly against the service's sticker routes, with no user interface. The
 * tests cover reading sent stickers, giving feedback and suppressing one, opening and revoking an
 * image generation grant, and following a generation job through its event stream. The fixture
 * helpers find the seeded conversation, its first reply and a verified image connection, and from
 * these build the job request. A failing call throws out of run(), so calls without an EXPECT are
 * checked too.
 */
#include "core/json.h"
#include "e2e_fixture.h"
#include "features/chat_client/chat_repository_exception.h"
#include "features/chat_client/http_chat_repository.h"
#include "network/http_client_core.h"
#include "support/recording_auth_session.h"
#include "support/task_runner.h"

namespace ovrel::test {
namespace {

// The real chat client against the stand-in's sticker routes, signed in as the demo account.
class StickerStandIn : public ChatClientStandIn
{
protected:
    Conversation morning() { return conversationTitled(morningTitle); }
    ChatTurn firstReply(const Conversation &conversation)
    {
        // Takes the first assistant turn in the order the service lists them. The tests use its id
        // both as the source of a job and as the turn that stickers belong to.
        for (const ChatTurn &turn : run(repository->listTurns(conversation.id)))
            if (turn.role == ChatMessageRole::assistant)
                return turn;
        throw std::runtime_error("no reply");
    }
    QString imageConnectionId()
    {
        // The seeded image connection the service verified.
        HttpClientCore core(service().baseUrl(), {},
                            HttpClientSettings{std::chrono::seconds(10), service().sslConfiguration()});
        // Asks the service directly with the session's bearer token, as the connection list is
        // read here as plain JSON.
        HttpRequest request{QByteArrayLiteral("GET"),
                            core.resolve(QStringLiteral("ai-connections")),
                            {{"authorization", "Bearer " + auth.token.value_or(QString()).toUtf8()}},
                            {}};
        const HttpResponse response = run(core.send(std::move(request)));
        const boost::json::object page = json::parseObject(QByteArrayView(response.body));
        for (const auto &item : page.at("items").as_array()) {
            const boost::json::object &connection = item.as_object();
            // Both conditions must hold: an image connection that is not verified is passed over,
            // as is a verified one of another kind.
            if (connection.at("service_kind") == "IMAGE_GENERATION" &&
                connection.at("verification_status") == "VALID")
                return json::toQString(std::string_view(connection.at("id").as_string()));
        }
        throw std::runtime_error("no image connection");
    }
    // Reads the job's stream until it ends or breaks.
    QList<EmojiImageGenerationEvent> readJob(const QString &jobId, bool *broke)
    {
        // Must come after the job is created, since it needs the job's id.
        std::unique_ptr<EmojiImageGenerationEventStream> stream =
            repository->streamEmojiImageGenerationJobEvents(jobId);
        QList<EmojiImageGenerationEvent> events;
        *broke = false;
        try {
            // Each event gets its own 15 seconds. An empty result is the normal end; a
            // ChatRepositoryException marks a broken stream, and the events read before it are
            // still returned. Other exceptions reach the test.
            while (auto event = run(stream->next(), std::chrono::seconds(15)))
                events.append(*event);
        } catch (const ChatRepositoryException &) {
            *broke = true;
        }
        return events;
    }
    CreateEmojiImageGenerationJobRequest jobRequest(const Conversation &conversation, const ChatTurn &turn)
    {
        CreateEmojiImageGenerationJobRequest request;
        request.connectionId = imageConnectionId();
        request.conversation = conversation;
        request.modelId = QStringLiteral("m");
        request.outputSpec = EmojiImageOutputSpec{EmojiImageOutputFormat::png, 1024, 1024, true};
        request.preferenceVersion = 1;
        // Ties the job to the reply, which is why a sticker sent from its result is expected to
        // answer that same turn.
        request.sourceTurnId = turn.id;
        return request;
    }
};

TEST_F(StickerStandIn, SendsPageAndShowUnderTheFirstReply)
{
    const Conversation conversation = morning();
    const ChatTurn reply = firstReply(conversation);
    const QList<EmojiSend> sends = run(repository->listEmojiSends(conversation.id));
    ASSERT_GE(sends.size(), 120);
    int shown = 0;
    // The two comparisons are joined before the addition, so a send that matches by both ids still
    // counts once. Of the 120 or more sends, just two belong to this reply.
    for (const EmojiSend &send : sends)
        shown += send.assistantTurnId == reply.id || send.replyToTurnId == reply.id;
    EXPECT_EQ(shown, 2);

    // The sticker's asset and its picture, then feedback and a suppression.
    const EmojiAsset asset = run(repository->getEmojiAsset(sends.last().emojiAssetId));
    EXPECT_TRUE(asset.canDisplaySentAsset());
    const EmojiImageData image = run(repository->downloadEmojiAsset(asset));
    // A PNG file starts with the byte 0x89 followed by the letters PNG. The escape ends at P,
    // which is not a hex digit.
    EXPECT_TRUE(image.bytes.startsWith("\x89PNG"));
    run(repository->sendEmojiFeedback({EmojiFeedbackAction::liked, conversation.id, asset.id, reply.id}));
    const QList<EmojiCandidate> matches = run(repository->matchExistingEmoji(reply.id, conversation.id));
    ASSERT_FALSE(matches.isEmpty());
    run(repository->suppressEmoji(matches.first().emojiAssetId));
    // The asset is read again after the suppression, as the copy in matches was made before it.
    EXPECT_FALSE(run(repository->getEmojiAsset(matches.first().emojiAssetId)).canDisplaySentAsset());
}

TEST_F(StickerStandIn, AGrantOpensAndIsRevoked)
{
    const Conversation conversation = morning();
    // No grant reads as an empty optional, not as an error. The same holds after the revocation
    // below, so the test ends in the state it began in.
    EXPECT_EQ(run(repository->getImageGenerationGrant(conversation.id)), std::nullopt);
    // 28800 seconds is eight hours from now, in UTC.
    const EmojiImageGenerationGrant grant = run(repository->createImageGenerationGrant(
        {conversation.id, QDateTime::currentDateTimeUtc().addSecs(28800), 500, 5}));
    EXPECT_EQ(grant.status, EmojiImageGenerationGrantStatus::active);
    EXPECT_EQ(grant.maxJobs, 5);
    EXPECT_EQ(run(repository->getImageGenerationGrant(conversation.id)), grant);
    run(repository->revokeImageGenerationGrant(conversation.id));
    EXPECT_EQ(run(repository->getImageGenerationGrant(conversation.id)), std::nullopt);
}

TEST_F(StickerStandIn, AJobStreamsItsCandidateWhichIsSentOnce)
{
    const Conversation conversation = morning();
    const ChatTurn reply = firstReply(conversation);
    const EmojiImageGenerationJob job =
        run(repository->createEmojiImageGenerationJob(jobRequest(conversation, reply)));
    EXPECT_EQ(job.status, EmojiImageGenerationJobStatus::queued);
    bool broke = false;
    const QList<EmojiImageGenerationEvent> events = readJob(job.id, &broke);
    EXPECT_FALSE(broke);
    // The size is asserted because the events are then read by index: running is second and
    // succeeded, with the one finished asset, is third.
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[1].status, EmojiImageGenerationJobStatus::running);
    EXPECT_EQ(events[2].status, EmojiImageGenerationJobStatus::succeeded);
    ASSERT_EQ(events[2].outputAssetIds.size(), 1);

    const EmojiAsset candidate = run(repository->getEmojiAsset(events[2].outputAssetIds.first()));
    EXPECT_TRUE(run(repository->downloadEmojiAsset(candidate)).bytes.startsWith("\x89PNG"));
    const EmojiReviewResult result =
        run(repository->reviewGeneratedEmoji(EmojiReviewAction::sendOnce, candidate, conversation.id));
    // The send is optional in a review result, so it is checked before it is read.
    ASSERT_TRUE(result.emojiSend);
    EXPECT_EQ(result.emojiSend->replyToTurnId, reply.id);

    // The switch drops the next stream after RUNNING; the job read then tells the rest.
    service().control(QStringLiteral("sticker-jobs/drop-once"));
    const EmojiImageGenerationJob second =
        run(repository->createEmojiImageGenerationJob(jobRequest(conversation, reply)));
    const QList<EmojiImageGenerationEvent> cut = readJob(second.id, &broke);
    EXPECT_TRUE(broke);
    // The first event and RUNNING arrived before the break, one fewer than in the full stream
    // above. The job itself goes on, so polling it reaches succeeded without a new stream.
    ASSERT_EQ(cut.size(), 2);
    EXPECT_EQ(cut.last().status, EmojiImageGenerationJobStatus::running);
    EXPECT_TRUE(waitUntil([&] {
        return run(repository->getEmojiImageGenerationJob(second.id)).status ==
               EmojiImageGenerationJobStatus::succeeded;
    }));
}

} // namespace
} // namespace ovrel::test
