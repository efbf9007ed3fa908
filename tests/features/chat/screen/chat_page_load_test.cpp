/*
 * Drives the chat page through loading, reloading, failing and closing, with client calls that
 * stay open until a test answers them. A test calls open(), which starts the reads, then settles
 * them through answerLoad() or through single succeed() and fail() calls, and reads the resulting
 * state from probe(). The harness's clients keep their call records when a page closes, so tests
 * that open the page repeatedly answer the newest call through last(). Later tests use the loaded
 * page to check deferred scrolling, message replacement and the order of the clean-up on closing.
 */
#include "features/ai_services/ai_service_repository.h"
#include "features/chat/chat_scroll_controller.h"
#include "support/chat_page_harness.h"
#include "support/task_runner.h"
#include "widgets/snack_bar_host.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <stdexcept>

namespace ovrel::test {
namespace {

using ChatPageLoadTest = ChatPageHarness;

// One row of the selection table. An empty launch opens the page without launch options; an empty
// connection or model means the page must end up with nothing selected there.
struct ChoiceCase
{
    const char *name;
    std::optional<ChatLaunchOptions> launch;
    QList<AiServiceConnection> connections;
    std::optional<QString> connection;
    std::optional<QString> model;
};

// The kind is spelled out because the enabled flag comes after it in the argument list.
AiServiceConnection disabledChat(const QString &id, QList<AiServiceModel> models)
{
    return chatConnection(id, std::move(models), AiServiceKind::chat, false);
}

TEST_F(ChatPageLoadTest, ChoosesTheConnectionAndModel)
{
    // A model can be made unusable in two independent ways, by the enabled flag or by a disabled
    // capability, so the rows below use both. With the defaults the model is usable.
    const auto m = [](const char *id, bool enabled = true,
                      AiServiceModelCapability capability = AiServiceModelCapability::verified) {
        return chatModel(QString::fromLatin1(id), enabled, capability);
    };
    const auto c = [](const char *id, QList<AiServiceModel> models) {
        return chatConnection(QString::fromLatin1(id), std::move(models));
    };
    const QString c1 = QStringLiteral("c1"), c2 = QStringLiteral("c2"), m2b = QStringLiteral("m2b");
    // The rows pin how far a launch choice carries. When launch connection c1 is disabled, c2
    // takes over with m2a, its first usable model, although c2 also offers the requested m1: the
    // launch model is dropped along with its connection. When only the model is unusable, c1 stays
    // and its first usable model is taken, so m1a (not enabled) is passed over for m1b. A
    // connection without usable models is still selected, with no model.
    const std::vector<ChoiceCase> cases{
        {"no launch options: first chat connection, first usable model",
         std::nullopt,
         {c("c1", {m("m1a", false), m("m1b")}), c("c2", {m("m2a")})},
         c1,
         QStringLiteral("m1b")},
        {"launch options are followed",
         ChatLaunchOptions{c2, m2b},
         {c("c1", {m("m1")}), c("c2", {m("m2a"), m("m2b")})},
         c2,
         m2b},
        {"launch connection disabled: first chat connection and its first usable model",
         ChatLaunchOptions{c1, QStringLiteral("m1")},
         {disabledChat(c1, {m("m1")}), c("c2", {m("m2a"), m("m1")})},
         c2,
         QStringLiteral("m2a")},
        {"launch connection is not for chat",
         ChatLaunchOptions{QStringLiteral("v1"), QStringLiteral("m1")},
         {chatConnection(QStringLiteral("v1"), {m("m1")}, AiServiceKind::vision), c("c2", {m("m2a")})},
         c2,
         QStringLiteral("m2a")},
        {"launch model disabled: first usable model of the launch connection",
         ChatLaunchOptions{c1, QStringLiteral("m1c")},
         {c("c1", {m("m1a", false), m("m1b"), m("m1c", true, AiServiceModelCapability::disabled)})},
         c1,
         QStringLiteral("m1b")},
        {"launch model missing from the launch connection",
         ChatLaunchOptions{c1, QStringLiteral("gone")},
         {c("c1", {m("m1a"), m("m1b")})},
         c1,
         QStringLiteral("m1a")},
        {"no enabled chat connection",
         std::nullopt,
         {disabledChat(c1, {m("m1")}),
          chatConnection(QStringLiteral("i1"), {m("m1")}, AiServiceKind::imageGeneration)},
         std::nullopt,
         std::nullopt},
        {"a chat connection without usable models",
         std::nullopt,
         {c("c1", {m("m1", false), m("m2", true, AiServiceModelCapability::disabled)})},
         c1,
         std::nullopt},
    };
    for (const ChoiceCase &row : cases) {
        SCOPED_TRACE(row.name);
        // A new page for each row, closed at the end of the loop body, keeps one row's selection
        // from influencing the next.
        open(row.launch);
        answerLoad(row.connections);
        ASSERT_FALSE(probe().loading());
        // The id is wrapped in an optional so that "nothing selected" compares equal to an empty
        // expectation instead of dereferencing a missing connection.
        EXPECT_EQ(probe().selectedConnection() ? std::optional<QString>(probe().selectedConnection()->id)
                                               : std::nullopt,
                  row.connection);
        EXPECT_EQ(probe().selectedModel() ? std::optional<QString>(probe().selectedModel()->id)
                                          : std::nullopt,
                  row.model);
        closePage();
    }
}

TEST_F(ChatPageLoadTest, AReloadReturnsToTheLaunchChoiceOrKeepsTheUsersPick)
{
    const QList<AiServiceConnection> connections{
        chatConnection(QStringLiteral("c1"), {chatModel(QStringLiteral("m1"))}),
        chatConnection(QStringLiteral("c2"),
                       {chatModel(QStringLiteral("m2a")), chatModel(QStringLiteral("m2b"))})};

    // With launch options, a reload goes back to them: the user's move to c2 and m2a is replaced
    // by c1 and m1.
    open(ChatLaunchOptions{QStringLiteral("c1"), QStringLiteral("m1")});
    answerLoad(connections);
    probe().pickConnection(QStringLiteral("c2"));
    EXPECT_EQ(probe().selectedModel()->id, QStringLiteral("m2a"));
    probe().load();
    EXPECT_TRUE(probe().loading());
    answerLoad(connections);
    EXPECT_EQ(probe().selectedConnection()->id, QStringLiteral("c1"));
    EXPECT_EQ(probe().selectedModel()->id, QStringLiteral("m1"));
    closePage();

    // Without launch options there is nothing to return to, so the same pick has to survive the
    // reload.
    open();
    answerLoad(connections);
    probe().pickConnection(QStringLiteral("c2"));
    probe().load();
    // The model the user had stays chosen when the connection still offers it.
    QList<AiServiceConnection> reordered = connections;
    // m2b now comes first, so falling back to the first usable model would give m2b; getting m2a
    // below shows that the earlier choice was looked up by id.
    reordered[1].models = {chatModel(QStringLiteral("m2b")), chatModel(QStringLiteral("m2a"))};
    answerLoad(reordered);
    EXPECT_EQ(probe().selectedConnection()->id, QStringLiteral("c2"));
    EXPECT_EQ(probe().selectedModel()->id, QStringLiteral("m2a"));
}

TEST_F(ChatPageLoadTest, ImageConnectionsAreTheUsableOnesByAscendingPriority)
{
    // The unmodified connection must pass first; otherwise the failures below could not be blamed
    // on the one property each entry changes.
    EXPECT_TRUE(ChatPageProbe::isUsableImageConnection(imageConnection(QStringLiteral("i"), 1)));
    // Each entry spoils a single condition. The last two edits rely on imageConnection() filling
    // in the image settings and at least one model.
    const std::vector<std::pair<const char *, std::function<void(AiServiceConnection &)>>> breaks{
        {"not image generation", [](AiServiceConnection &c) { c.kind = AiServiceKind::chat; }},
        {"disabled", [](AiServiceConnection &c) { c.enabled = false; }},
        {"no API key", [](AiServiceConnection &c) { c.apiKeyConfigured = false; }},
        {"not verified",
         [](AiServiceConnection &c) { c.verificationStatus = AiServiceVerificationStatus::checking; }},
        {"no image settings", [](AiServiceConnection &c) { c.imageSettings.reset(); }},
        {"image settings disabled", [](AiServiceConnection &c) { c.imageSettings->enabled = false; }},
        {"no usable model",
         [](AiServiceConnection &c) { c.models[0].capability = AiServiceModelCapability::disabled; }},
    };
    // The input order is p5, then the spoiled connections with priority 0, then p1. A spoiled one
    // that slipped through would sort ahead of p1, and an unsorted result would start with p5.
    QList<AiServiceConnection> connections{imageConnection(QStringLiteral("p5"), 5)};
    for (const auto &[name, breakIt] : breaks) {
        SCOPED_TRACE(name);
        AiServiceConnection connection = imageConnection(QString::fromLatin1(name), 0);
        breakIt(connection);
        EXPECT_FALSE(ChatPageProbe::isUsableImageConnection(connection));
        connections.append(connection);
    }
    connections.append(imageConnection(QStringLiteral("p1"), 1));

    open();
    answerLoad(connections);
    ASSERT_EQ(probe().imageConnections().size(), 2);
    EXPECT_EQ(probe().imageConnections()[0].id, QStringLiteral("p1"));
    EXPECT_EQ(probe().imageConnections()[1].id, QStringLiteral("p5"));
}

TEST_F(ChatPageLoadTest, StartsFourReadsAtOnceAndAppliesThemTogether)
{
    // None of the four calls has been answered yet, so finding one of each shows that no read
    // waits for another's result.
    open();
    EXPECT_TRUE(probe().loading());
    EXPECT_EQ(conversationClient->getConversationCalls.count(), 1u);
    EXPECT_EQ(turnClient->listTurnsCalls.count(), 1u);
    EXPECT_EQ(ai->listCalls.count(), 1u);
    EXPECT_EQ(emojiClient->listEmojiSendsCalls.count(), 1u);
    EXPECT_EQ(conversationClient->getConversationCalls.argsAt(0), QStringLiteral("conv-1"));
    EXPECT_TRUE(find(QStringLiteral("chat-loading"))->isVisible());

    EmojiSend send{QStringLiteral("s1"),
                   QStringLiteral("conv-1"),
                   QStringLiteral("asset"),
                   QStringLiteral("a1"),
                   std::nullopt,
                   QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC)};
    // The answers come one at a time, with the connections last; three finished reads must not end
    // the loading state.
    emojiClient->listEmojiSendsCalls.at(0).succeed(QList<EmojiSend>{send});
    turnClient->listTurnsCalls.at(0).succeed(QList<ChatTurn>{sampleTurn(QStringLiteral("u1"), 1)});
    conversationClient->getConversationCalls.at(0).succeed(sampleConversation());
    EXPECT_TRUE(probe().loading()); // the connections are still out
    ai->listCalls.at(0).succeed(QList<AiServiceConnection>{});

    EXPECT_FALSE(probe().loading());
    EXPECT_FALSE(probe().loadError());
    ASSERT_TRUE(probe().conversation());
    EXPECT_EQ(probe().turns().size(), 1);
    ASSERT_EQ(probe().emojiSendsByTurn().size(), 1);
    // The send names assistant message a1, and that id becomes the key of its group.
    EXPECT_EQ(probe().emojiSendsByTurn()[0].first, QStringLiteral("a1"));
    EXPECT_EQ(emojiClient->getEmojiPreferencesCalls.count(), 1u); // the emoji runtime
    EXPECT_FALSE(find(QStringLiteral("chat-loading"))->isVisible());
}

TEST_F(ChatPageLoadTest, AFailedLoadShowsTheFirstFailureAndRetries)
{
    struct Row
    {
        const char *name;
        std::function<void()> fail;
        QString text;
    };
    const ChatRepositoryException missing(FailureKind::rejected,
                                          QStringLiteral("内容不存在或你没有访问权限。"));
    const AiServiceRepositoryException aiDown(FailureKind::connectivity, QStringLiteral("AI 服务连接失败。"));
    // Repository exceptions show their own message, while "boom" from a plain runtime_error is
    // replaced by the general text. The lambdas look up last() when they run, after open() has
    // made the row's calls.
    const std::vector<Row> rows{
        {"the chat client's message", [&] { conversationClient->getConversationCalls.last().fail(missing); },
         missing.message()},
        {"the AI client's message", [&] { ai->listCalls.last().fail(aiDown); }, aiDown.message()},
        {"any other failure", [&] { turnClient->listTurnsCalls.last().fail(std::runtime_error("boom")); },
         QStringLiteral("聊天加载失败，请检查网络后重试。")},
        {"the first failure in time decides",
         [&] {
             // Both reads fail, the AI one first. The conversation's later failure must not
             // overwrite the text already shown.
             ai->listCalls.last().fail(aiDown);
             conversationClient->getConversationCalls.last().fail(missing);
         },
         aiDown.message()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        open();
        row.fail();
        // A single failure ends the loading state even though other reads are still unanswered.
        EXPECT_FALSE(probe().loading());
        EXPECT_EQ(probe().loadError(), row.text);
        ASSERT_TRUE(find<QLabel>(QStringLiteral("chat-load-error-text")));
        EXPECT_EQ(find<QLabel>(QStringLiteral("chat-load-error-text"))->text(), row.text);
        closePage();
    }

    open();
    conversationClient->getConversationCalls.last().fail(missing);
    auto *retry = find<QAbstractButton>(QStringLiteral("chat-load-retry-button"));
    ASSERT_TRUE(retry && retry->isVisible());
    // Earlier rows have already added calls, so the click is measured against the current count
    // rather than a fixed number.
    const std::size_t before = conversationClient->getConversationCalls.count();
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_EQ(conversationClient->getConversationCalls.count(), before + 1);
    EXPECT_TRUE(probe().loading());
    // The old error disappears as soon as the retry starts, before any answer arrives.
    EXPECT_FALSE(probe().loadError());
    answerLoad({});
    EXPECT_FALSE(probe().loadError());
}

TEST_F(ChatPageLoadTest, FailingEmojiSendsStillLoad)
{
    open();
    // The same exception type is fatal when the conversation read fails, but here it only leaves
    // the groups empty. Failing first, while the other reads are open, shows that it does not cut
    // the load short.
    emojiClient->listEmojiSendsCalls.last().fail(
        ChatRepositoryException(FailureKind::rejected, QStringLiteral("x")));
    ai->listCalls.last().succeed(QList<AiServiceConnection>{});
    turnClient->listTurnsCalls.last().succeed(QList<ChatTurn>{});
    conversationClient->getConversationCalls.last().succeed(sampleConversation());
    EXPECT_FALSE(probe().loading());
    EXPECT_FALSE(probe().loadError());
    EXPECT_TRUE(probe().emojiSendsByTurn().isEmpty());
}

TEST_F(ChatPageLoadTest, APageClosedMidLoadAppliesNothing)
{
    open();
    closePage();
    // The answers find the page gone; the sanitizers see any touch of it.
    answerLoad({chatConnection(QStringLiteral("c1"), {chatModel(QStringLiteral("m1"))})});
    // Still the one read made by open(): late answers start no new one.
    EXPECT_EQ(emojiClient->listEmojiSendsCalls.count(), 1u);
}

TEST_F(ChatPageLoadTest, GroupsEmojiSendsByTurnInTimeOrder)
{
    const auto at = [](int seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC); };
    const auto send = [](const char *id, std::optional<QString> assistant, std::optional<QString> replyTo,
                         QDateTime sentAt) {
        return EmojiSend{QString::fromLatin1(id), QStringLiteral("conv-1"), QStringLiteral("asset"),
                         std::move(assistant),    std::move(replyTo),       sentAt};
    };
    const QString a = QStringLiteral("a"), b = QStringLiteral("b");
    open();
    // s9 names both a and b and lands under a, so the assistant id wins over the reply target. s2
    // has only a reply target and is grouped by it; s0 has neither and is left out. Within a, s1
    // and s9 share second 3 and are ordered by id, although s9 came first in the list, and s2
    // follows at second 9.
    emojiClient->listEmojiSendsCalls.last().succeed(QList<EmojiSend>{
        send("s3", b, std::nullopt, at(5)), send("s2", std::nullopt, a, at(9)), send("s9", a, b, at(3)),
        send("s1", a, std::nullopt, at(3)), send("s0", std::nullopt, std::nullopt, at(1))});
    ai->listCalls.last().succeed(QList<AiServiceConnection>{});
    // The turn list is empty, yet groups are expected: they are built from the sends alone.
    turnClient->listTurnsCalls.last().succeed(QList<ChatTurn>{});
    conversationClient->getConversationCalls.last().succeed(sampleConversation());

    const EmojiSendGroups &groups = probe().emojiSendsByTurn();
    ASSERT_EQ(groups.size(), 2);
    // b precedes a even though a holds the earlier send, so the time order applies inside a group
    // and not to the groups by their earliest send.
    EXPECT_EQ(groups[0].first, b);
    EXPECT_EQ(groups[1].first, a);
    QStringList ids;
    for (const EmojiSend &s : groups[1].second)
        ids << s.id;
    EXPECT_EQ(ids, (QStringList{QStringLiteral("s1"), QStringLiteral("s9"), QStringLiteral("s2")}));
}

TEST_F(ChatPageLoadTest, ScrollsToTheEndAfterTheFrameOnceAttached)
{
    open();
    answerLoad({});
    probe().scrollController()->detach();
    probe().scrollToBottom(); // unattached: nothing to move
    settle();
    EXPECT_EQ(probe().scrollController()->animation(), nullptr);

    QScrollArea area;
    // The scroll area takes ownership of the widget in setWidget(). At 5000 pixels high in a 200
    // pixel area, it leaves a long range to scroll.
    auto *content = new QWidget;
    content->setFixedHeight(5000);
    area.setWidget(content);
    area.resize(200, 200);
    area.show();
    probe().scrollController()->attach(&area);
    probe().scrollToBottom();
    EXPECT_EQ(probe().scrollController()->animation(), nullptr); // not before the frame ends
    // Waits for the deferred scroll to create its animation; the assertion also protects the
    // pointer used below.
    ASSERT_TRUE(waitUntil([&] { return probe().scrollController()->animation() != nullptr; }));
    QPropertyAnimation *animation = probe().scrollController()->animation();
    EXPECT_EQ(animation->duration(), 220);
    EXPECT_EQ(animation->easingCurve().type(), QEasingCurve::OutCubic);
    EXPECT_EQ(animation->endValue().toInt(), area.verticalScrollBar()->maximum());
    // The area is a local that goes away before the fixture's page does, so the controller has to
    // let go of it here.
    probe().scrollController()->detach();
}

TEST_F(ChatPageLoadTest, ASecondMessageReplacesTheFirst)
{
    open();
    answerLoad({});
    probe().showMessage(QStringLiteral("第一条"));
    probe().showMessage(QStringLiteral("第二条"));
    EXPECT_EQ(probe().snackBar()->currentMessage(), QStringLiteral("第二条"));
    // Zero waiting means the second message replaced the first instead of queueing behind it.
    EXPECT_EQ(probe().snackBar()->waitingCount(), 0);
}

TEST_F(ChatPageLoadTest, DisposesInOrder)
{
    // A pending reconnection, then the composer's attachments.
    auto feed = openWithRun();
    // The lost connection arms the reconnect timer, so closing has a timer to stop rather than a
    // live stream to cancel.
    feed->fail(chatConnectivityFailure());
    ASSERT_TRUE(probe().reconnectArmed());
    auto unsent = readyAttachment(QStringLiteral("att-1"));
    probe().seedComposerAttachments({unsent});
    // Drops what opening and seeding recorded, so the comparison covers closing alone.
    journal.clear();
    closePage();
    EXPECT_EQ(journal, (std::vector<QString>{QStringLiteral("stopReconnectTimer"),
                                             QStringLiteral("deleteChatAttachment")}));
    // The test's own handle keeps the attachment readable after the page is closed.
    EXPECT_TRUE(unsent->removed);
    EXPECT_EQ(attachmentClient->deleteChatAttachmentCalls.argsAt(0).id, QStringLiteral("att-1"));
    // No timer is left to fire once the page has closed, so no reconnection can reach it.
    EXPECT_EQ(timers.fire(), 0);

    // A live stream, then the composer's attachments.
    openWithRun(QStringLiteral("run-2"));
    // This run's feed has not failed, so closing must cancel the stream for run-2 first and delete
    // the attachment after it.
    probe().seedComposerAttachments({readyAttachment(QStringLiteral("att-2"))});
    journal.clear();
    closePage();
    EXPECT_EQ(journal, (std::vector<QString>{QStringLiteral("cancelGenerationStream run-2"),
                                             QStringLiteral("deleteChatAttachment")}));
}

} // namespace
} // namespace ovrel::test
