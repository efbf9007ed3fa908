#include "e2e_fixture.h"
#include "features/chat/chat_page.h"
#include "features/chat_client/http_chat_repository.h"
#include "support/chat_page_harness.h"
#include "support/task_runner.h"

namespace ovrel::test {
namespace {

// Streams that stay open (sticker jobs held at RUNNING, a reply still streaming) leave the chat
// client room for its other requests.
class ChatLongStreamsFlow : public EndToEnd
{
protected:
    // The reply must still stream while the test reloads.
    static void SetUpTestSuite() { startService(StandInPacing::real); }

    ChatPage *openChat(const QString &conversationId)
    {
        app()->router()->go(QStringLiteral("/chat/") + conversationId);
        EXPECT_TRUE(waitForLocation(QStringLiteral("/chat/") + conversationId));
        EXPECT_NE(waitFor(QStringLiteral("chat-composer-field"), std::chrono::seconds(15)), nullptr);
        for (ChatPage *page : app()->findChildren<ChatPage *>())
            if (page->isVisible())
                return page;
        return nullptr;
    }
    bool turnsHold(const ChatPageProbe &probe, const QString &turnId)
    {
        for (const ChatTurn &turn : probe.turns())
            if (turn.id == turnId)
                return true;
        return false;
    }
};

TEST_F(ChatLongStreamsFlow, FiveHeldStickerJobsAndAStreamingReplyLeaveRoomForAReloadAndASend)
{
    signInAsDemo();
    std::unique_ptr<HttpChatRepository> chat = chatClient();
    std::optional<Conversation> morning;
    for (const Conversation &conversation : run(chat->listConversations()))
        if (conversation.title == QStringLiteral("排版演示：代码、列表与表格"))
            morning = conversation;
    ASSERT_TRUE(morning);
    ChatPage *page = openChat(morning->id);
    ASSERT_NE(page, nullptr);
    ChatPageProbe probe(page);
    ASSERT_TRUE(waitUntil([&] { return !probe.loading() && !probe.imageConnections().isEmpty(); }));
    ASSERT_GE(probe.turns().size(), 5);

    // Five jobs, one per turn, that the service keeps at RUNNING; the page follows each as it
    // follows a job queued during a run.
    service().control(QStringLiteral("sticker-jobs/hold"));
    const AiServiceConnection connection = probe.imageConnections().first();
    const EmojiPreferences preferences = run(chat->getEmojiPreferences());
    QList<QString> jobIds;
    for (int i = 0; i < 5; ++i) {
        CreateEmojiImageGenerationJobRequest request;
        request.connectionId = connection.id;
        request.conversation = *morning;
        request.modelId = connection.models.first().id;
        request.outputSpec = EmojiImageOutputSpec{EmojiImageOutputFormat::png, 1024, 1024, true};
        request.preferenceVersion = preferences.version;
        request.sourceTurnId = probe.turns().at(i).id;
        const EmojiImageGenerationJob job = run(chat->createEmojiImageGenerationJob(std::move(request)));
        jobIds.append(job.id);
        probe.attachQueuedEmojiImageJob(job.id, job.sourceTurnId);
    }
    // Jobs beyond the streamed ones show the status they were last read with.
    const auto allRunning = [&] {
        if (probe.emojiGenerations().size() != 5)
            return false;
        int running = 0;
        for (const auto &[turnId, state] : probe.emojiGenerations()) {
            if (state.job.isTerminal())
                return false;
            running += state.job.status == EmojiImageGenerationJobStatus::running ? 1 : 0;
        }
        return running >= 2;
    };
    ASSERT_TRUE(waitUntil(allRunning, std::chrono::seconds(15)));

    // A reply streams; a reload meanwhile brings its turn in before the reply ends.
    const qsizetype before = probe.turns().size();
    click(QStringLiteral("chat-composer-field"));
    typeText(QStringLiteral("我们继续往山上走"));
    click(QStringLiteral("send-message-button"));
    ASSERT_TRUE(waitUntil([&] { return !probe.streamingBubbles().empty(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(probe.activeRunId() && probe.streamingTurnId());
    const QString runId = *probe.activeRunId();
    const QString replyId = *probe.streamingTurnId();
    probe.reloadTurns();
    ASSERT_TRUE(waitUntil([&] { return !probe.controller().reloadPending() || !probe.activeRunId(); },
                          std::chrono::seconds(10)));
    // The listing has the reply streaming; the live reply stays on screen in its place.
    EXPECT_EQ(probe.activeRunId(), std::optional(runId));
    EXPECT_EQ(probe.controller().liveTurnId(), std::optional(replyId));
    EXPECT_FALSE(turnsHold(probe, replyId));
    EXPECT_TRUE(waitUntil([&] { return !probe.activeRunId() && probe.turns().size() == before + 2; },
                          std::chrono::seconds(15)));
    EXPECT_EQ(probe.statusMessage(), std::nullopt);

    // The jobs still run, and another message goes out and is answered.
    EXPECT_TRUE(allRunning());
    click(QStringLiteral("chat-composer-field"));
    typeText(QStringLiteral("到山顶了吗"));
    click(QStringLiteral("send-message-button"));
    ASSERT_TRUE(waitUntil([&] { return probe.activeRunId().has_value(); }, std::chrono::seconds(10)));
    // The run's end reads the finished reply.
    EXPECT_TRUE(waitUntil([&] { return !probe.activeRunId() && probe.turns().size() == before + 4; },
                          std::chrono::seconds(15)));
    EXPECT_EQ(probe.statusMessage(), std::nullopt);

    // Released: the streamed jobs end, and the ones that waited are read and shown done too.
    service().control(QStringLiteral("sticker-jobs/release"));
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto &[turnId, state] : probe.emojiGenerations())
                if (!state.job.isTerminal())
                    return false;
            return probe.emojiGenerations().size() == 5;
        },
        std::chrono::seconds(20)));
}

} // namespace
} // namespace ovrel::test
