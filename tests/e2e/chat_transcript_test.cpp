#include "core/async.h"
#include "core/json.h"
#include "e2e_fixture.h"
#include "features/chat_client/chat_repository_exception.h"
#include "features/chat_client/http_chat_repository.h"
#include "network/http_client_core.h"
#include "support/recording_auth_session.h"
#include "support/task_runner.h"

#include <boost/json/serialize.hpp>

namespace ovrel::test {
namespace {

// The real chat client against the stand-in service, signed in as the demo account.
class ChatTranscriptStandIn : public ChatClientStandIn
{
protected:
    // A run is cancelled before it ends: the service's own pauses keep it going meanwhile.
    static void SetUpTestSuite() { startService(StandInPacing::real); }

    Conversation transcript() { return conversationTitled(transcriptTitle); }

    // Reads one stream until it ends or breaks; the failure, if any, goes to `broke`.
    QList<RunEvent> readStream(const QString &runId, qint64 after, bool *broke)
    {
        std::unique_ptr<GenerationEventStream> stream = repository->streamGenerationEvents(runId, after);
        QList<RunEvent> events;
        *broke = false;
        try {
            while (auto event = run(stream->next(), std::chrono::seconds(15))) {
                events.append(*event);
                if (event->isTerminal())
                    break;
            }
        } catch (const ChatRepositoryException &) {
            *broke = true;
        }
        return events;
    }
};

TEST_F(ChatTranscriptStandIn, TheSeededTranscriptReadsStrictlyWithEveryKindOfPart)
{
    const Conversation conversation = transcript();
    const QList<ChatTurn> turns = run(repository->listTurns(conversation.id));
    ASSERT_EQ(turns.size(), 9);
    QSet<ChatPartKind> kinds;
    for (const ChatTurn &turn : turns)
        for (const ChatBubble &bubble : turn.bubbles)
            for (const ChatMessagePart &part : bubble.parts)
                kinds.insert(part.kind);
    EXPECT_EQ(kinds.size(), 4);
    EXPECT_EQ(turns[1].bubbles.size(), 2);
    EXPECT_TRUE(turns[1].plainText().contains(QStringLiteral("| 石阶 | 40 分钟 | 低 |")));
    EXPECT_TRUE(turns[1].plainText().contains(QStringLiteral("data:image/png;base64,")));
    EXPECT_EQ(turns[3].status, ChatTurnStatus::partial);
    EXPECT_EQ(turns[4].role, ChatMessageRole::systemEvent);
    EXPECT_EQ(turns[6].status, ChatTurnStatus::failed);
    EXPECT_TRUE(turns[6].bubbles.isEmpty());
    EXPECT_TRUE(run(repository->listEmojiSends(conversation.id)).isEmpty());
}

TEST_F(ChatTranscriptStandIn, RetryBranchesAndTheStreamResumesAfterACutAndAnEarlyEnd)
{
    const Conversation conversation = transcript();
    const QList<ChatTurn> before = run(repository->listTurns(conversation.id));
    const ChatTurn reply = before.last();
    const GenerationStart start =
        run(repository->retryTurn(RetryTurnRequest{reply, QStringLiteral("c"), QStringLiteral("m")}));
    EXPECT_EQ(start.userTurn.ordinal, reply.ordinal - 1);
    EXPECT_NE(start.userTurn.branchId, conversation.activeBranchId);
    EXPECT_EQ(start.userTurn.plainText(), before[before.size() - 2].plainText());
    const QList<ChatTurn> after = run(repository->listTurns(conversation.id));
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.last().id, start.outputTurnId);
    EXPECT_EQ(run(repository->getConversation(conversation.id)).activeBranchId, start.userTurn.branchId);

    bool broke = false;
    service().scriptFaults(boost::json::object{{"cut_stream_in_frame_after_events", 2}});
    QList<RunEvent> events = readStream(start.generationRunId, 0, &broke);
    EXPECT_TRUE(broke);
    ASSERT_EQ(events.size(), 2);
    service().scriptFaults(boost::json::object{{"end_stream_after_events", 2}});
    events += readStream(start.generationRunId, events.last().seq, &broke);
    EXPECT_FALSE(broke);
    ASSERT_EQ(events.size(), 4);
    events += readStream(start.generationRunId, events.last().seq, &broke);
    ASSERT_FALSE(broke);
    ASSERT_TRUE(events.last().isTerminal());
    EXPECT_EQ(events.last().event, QStringLiteral("run.completed"));
    QString text;
    for (qsizetype i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].seq, i + 1);
        const RunEventKind kind = events[i].kind();
        if (const auto *delta = std::get_if<run_events::TextDelta>(&kind))
            text += delta->delta;
    }
    EXPECT_EQ(
        text,
        QStringLiteral(
            "好的，我明白了。我们沿着小路慢慢往上走，边走边说。**提示**：这是演示服务回放的固定回复。"));

    QStringList resumes;
    const QString path =
        QStringLiteral("/v1/generation-runs/") + start.generationRunId + QStringLiteral("/events");
    for (const auto &entry : service().requestEntries()) {
        const auto &item = entry.as_object();
        if (json::toQString(std::string_view(item.at("path").as_string())) != path)
            continue;
        const auto *id = item.if_contains("last_event_id");
        resumes.append(id ? json::toQString(std::string_view(id->as_string())) : QStringLiteral("-"));
    }
    EXPECT_EQ(resumes, (QStringList{"-", "2", "4"}));
}

// As a real service, the stand-in stores the reply before it announces the commit: every read that
// an event after it starts finds the whole reply, one bubble per streamed bubble, on a plain stream
// and on one that breaks and resumes.
TEST_F(ChatTranscriptStandIn, TheReplyIsStoredBeforeItsCommitIsAnnounced)
{
    for (const bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "cut and resumed" : "one stream");
        const Conversation conversation = transcript();
        const ChatTurn reply = run(repository->listTurns(conversation.id)).last();
        const GenerationStart start =
            run(repository->retryTurn(RetryTurnRequest{reply, QStringLiteral("c"), QStringLiteral("m")}));
        if (broken)
            service().scriptFaults(boost::json::object{{"cut_stream_in_frame_after_events", 3}});
        QStringList checked;
        qint64 last = 0;
        for (int attempt = 0; attempt < 3 && !checked.contains(QStringLiteral("run.completed")); ++attempt) {
            std::unique_ptr<GenerationEventStream> stream =
                repository->streamGenerationEvents(start.generationRunId, last);
            try {
                while (auto event = run(stream->next(), std::chrono::seconds(15))) {
                    last = event->seq;
                    const bool announces = event->event == QLatin1String("message.committed") ||
                                           event->event == QLatin1String("usage.available") ||
                                           event->isTerminal();
                    if (!announces)
                        continue;
                    const QList<ChatTurn> turns = run(repository->listTurns(conversation.id));
                    ASSERT_EQ(turns.last().id, start.outputTurnId) << event->event.toStdString();
                    const ChatTurn &stored = turns.last();
                    EXPECT_EQ(stored.status, ChatTurnStatus::completed) << event->event.toStdString();
                    ASSERT_EQ(stored.bubbles.size(), 2) << event->event.toStdString();
                    EXPECT_EQ(stored.bubbles[0].parts.value(0).text,
                              QStringLiteral("好的，我明白了。我们沿着小路慢慢往上走，边走边说。"));
                    EXPECT_EQ(stored.bubbles[1].parts.value(0).text,
                              QStringLiteral("**提示**：这是演示服务回放的固定回复。"));
                    checked.append(event->event);
                    if (event->isTerminal())
                        break;
                }
            } catch (const ChatRepositoryException &) {
            }
        }
        EXPECT_EQ(checked, (QStringList{"message.committed", "usage.available", "run.completed"}));
    }
}

TEST_F(ChatTranscriptStandIn, EditBranchDeleteAndCancel)
{
    const Conversation conversation = transcript();
    QList<ChatTurn> turns = run(repository->listTurns(conversation.id));
    const ChatTurn user = turns[0];

    // A branch from the first reply: trimmed, and listed only once the conversation switches.
    const ConversationBranch branch =
        run(repository->createBranch(conversation, turns[1], QStringLiteral("  山脊路线  ")));
    EXPECT_EQ(branch.name, QStringLiteral("山脊路线"));

    // A stale version is a conflict, and the turn stays.
    ChatTurn stale = turns[2];
    stale.version += 1;
    try {
        run(repository->deleteTurn(stale));
        ADD_FAILURE() << "a stale delete went through";
    } catch (const ChatRepositoryException &error) {
        EXPECT_EQ(error.failureKind(), FailureKind::conflict);
    }
    EXPECT_EQ(run(repository->listTurns(conversation.id)).size(), turns.size());
    run(repository->deleteTurn(turns[2]));
    EXPECT_EQ(run(repository->listTurns(conversation.id)).size(), turns.size() - 1);

    // An edit resends on a new branch with the new text, and a cancel ends the run as stopped.
    const ChatRevision revision = run(repository->createRevision(user, QStringLiteral("换一条路线吧")));
    const GenerationStart start = run(repository->resendRevision(ResendRevisionRequest{
        revision, QStringLiteral("编辑后的消息"), QStringLiteral("c"), QStringLiteral("m")}));
    EXPECT_EQ(start.userTurn.ordinal, user.ordinal);
    EXPECT_EQ(start.userTurn.plainText(), QStringLiteral("换一条路线吧"));
    turns = run(repository->listTurns(conversation.id));
    ASSERT_EQ(turns.size(), 2);
    EXPECT_EQ(turns[1].id, start.outputTurnId);
    run(repository->cancelGeneration(start.generationRunId));
    bool broke = false;
    const QList<RunEvent> events = readStream(start.generationRunId, 0, &broke);
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.last().event, QStringLiteral("run.stopped"));
    EXPECT_EQ(run(repository->listTurns(conversation.id)).last().status, ChatTurnStatus::partial);
}

} // namespace
} // namespace ovrel::test
