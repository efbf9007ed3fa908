/*
 * Starts one action while another is unsettled or the sync is failing, then polls the page until
 * things are quiet and looks for text or turns that went missing. A test opens the transcript,
 * sends a message and hands over to followReply, which takes the reply's id from the active run
 * and so must be called before that run ends. Faults are scripted on a service shared by the
 * suite, which is why they are cleared after each test.
 */
#include "core/json.h"
#include "e2e_fixture.h"
#include "features/chat/chat_page.h"
#include "support/chat_page_harness.h"
#include "support/task_runner.h"
#include "widgets/markdown/selectable_list_view.h"
#include "widgets/snack_bar_host.h"

#include <QPlainTextEdit>

namespace ovrel::test {
namespace {

// The chat screen against the stand-in when things overlap: a refresh and a send, a branch while
// the sync fails. What the user did or saw stays on screen throughout.
class ChatOverlapFlow : public EndToEnd
{
protected:
    // Replies must arrive over time, or a run could be over before the overlap is seen.
    static void SetUpTestSuite() { startService(StandInPacing::real); }
    // Runs even when an assertion ended the test early, so a failing sync does not carry over into
    // the next test.
    void TearDown() override
    {
        service().scriptFaults(boost::json::object{{"fail_sync", 0}});
        EndToEnd::TearDown();
    }

    // Failed checks are recorded without stopping, so callers assert on the returned pointer.
    ChatPage *openTranscript()
    {
        std::unique_ptr<HttpChatRepository> chat = chatClient();
        QString id;
        for (const Conversation &conversation : run(chat->listConversations()))
            if (conversation.title == transcriptTitle)
                id = conversation.id;
        app()->router()->go(QStringLiteral("/chat/") + id);
        EXPECT_TRUE(waitForLocation(QStringLiteral("/chat/") + id));
        EXPECT_NE(waitFor(QStringLiteral("chat-composer-field")), nullptr);
        for (ChatPage *page : app()->findChildren<ChatPage *>())
            if (page->isVisible())
                return page;
        return nullptr;
    }

    // Returns right after the click without waiting for a run; callers wait for the state they
    // need.
    void send(const QString &message)
    {
        click(QStringLiteral("chat-composer-field"));
        typeText(message);
        click(QStringLiteral("send-message-button"));
    }

    // Waits for the reply of the run now starting to end, checking all along that its text, once
    // shown, stays shown (live, or as its turn).
    QString followReply(ChatPageProbe &probe)
    {
        EXPECT_TRUE(waitUntil([&] { return probe.controller().isRunActive(); }));
        const QString replyId = probe.run().outputTurnId.value_or(QString());
        QString seen;
        bool lost = false;
        const auto shownText = [&]() -> QString {
            // Live bubbles are joined in index order. Once the run no longer claims the id, the
            // text must come from the stored turn, so a gap between the two reads as empty.
            if (probe.controller().liveTurnId() == replyId) {
                QString live;
                for (const auto &[index, bubble] : probe.run().bubbles)
                    live += bubble;
                return live;
            }
            for (const ChatTurn &turn : probe.turns())
                if (turn.id == replyId)
                    return turn.plainText();
            return QString();
        };
        const bool ended = waitUntil(
            [&] {
                const QString shown = shownText();
                // Empty text counts as a loss only after some was seen, and the flag stays set
                // even if the text returns on the next poll.
                if (!seen.isEmpty() && shown.isEmpty())
                    lost = true;
                // Keeps the longest text: after 12 characters, a poll that shows 8 leaves the 12
                // and is not counted as a loss.
                if (shown.size() > seen.size())
                    seen = shown;
                // The end of the run is not enough, because a pending reload can still change the
                // list that holds the reply.
                return !probe.controller().isRunActive() && !probe.controller().reloadPending();
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(ended);
        EXPECT_FALSE(lost) << "the reply vanished after showing \"" << seen.toStdString() << "\"";
        // A reply that never appeared would leave lost false, so this catches that case.
        EXPECT_FALSE(seen.isEmpty());
        EXPECT_FALSE(shownText().isEmpty());
        return replyId;
    }

    bool shows(ChatPageProbe &probe, const QString &turnId)
    {
        for (const ChatTurn &turn : probe.turns())
            if (turn.id == turnId)
                return true;
        return false;
    }
};

TEST_F(ChatOverlapFlow, ASendRightAfterARefreshKeepsItsReplyOnScreen)
{
    signInAsDemo();
    ChatPage *page = openTranscript();
    ASSERT_NE(page, nullptr);
    ChatPageProbe probe(page);
    ASSERT_TRUE(waitUntil([&] { return !probe.loading(); }));

    // There is deliberately no wait between the refresh and the send; waiting would remove the
    // overlap under test.
    click(QStringLiteral("chat-refresh-button"));
    send(QStringLiteral("刷新之后马上发送"));
    ASSERT_TRUE(waitUntil([&] { return !probe.run().bubbles.empty(); }, std::chrono::seconds(20)));
    saveShot(page, "refresh-then-send-streaming");
    const QString replyId = followReply(probe);
    saveShot(page, "refresh-then-send-ended");
    ASSERT_TRUE(shows(probe, replyId));
    EXPECT_FALSE(probe.controller().isUnconfirmedReply(replyId));
    // The reload started earlier must not leave the new reply out of order.
    EXPECT_EQ(probe.turns().last().id, replyId);
}

TEST_F(ChatOverlapFlow, ABranchMadeWhileTheSyncFailsShowsAndIsConfirmedOnceTheSyncRecovers)
{
    signInAsDemo();
    ChatPage *page = openTranscript();
    ASSERT_NE(page, nullptr);
    ChatPageProbe probe(page);
    // The list must hold a turn, since the branch starts from last().
    ASSERT_TRUE(waitUntil([&] { return !probe.loading() && !probe.turns().isEmpty(); }));
    // Set only after the transcript has loaded, so the page opens normally and the failures begin
    // with the branch.
    service().scriptFaults(boost::json::object{{"fail_sync", 503}});

    // A branch from the last reply, under the default name.
    const ChatTurn from = probe.turns().last();
    find<SelectableListView>(QStringLiteral("chat-message-list"))->scrollToEnd(false);
    ASSERT_NE(waitFor(QStringLiteral("branch-turn-") + from.id), nullptr);
    click(QStringLiteral("branch-turn-") + from.id);
    ASSERT_NE(waitFor(QStringLiteral("branch-create-submit")), nullptr);
    click(QStringLiteral("branch-create-submit"));
    auto *snacks = page->findChild<SnackBarHost *>();
    ASSERT_TRUE(
        waitUntil([&] { return snacks->currentMessage() == QStringLiteral("已切换到分支“从这里继续”。"); }));
    const QString branchId = probe.conversation()->activeBranchId;
    saveShot(page, "offline-branch-switched");

    send(QStringLiteral("在新分支上提问"));
    ASSERT_TRUE(waitUntil([&] { return probe.controller().isRunActive(); }));
    // While the reply is live it is kept apart from the turns, so the last turn here is the
    // question just sent.
    const QString questionId = probe.turns().last().id;
    const QString replyId = followReply(probe);
    EXPECT_TRUE(shows(probe, questionId));
    EXPECT_TRUE(shows(probe, replyId));
    // The end of the run must not move the page back to the branch it came from.
    EXPECT_EQ(probe.conversation()->activeBranchId, branchId);
    saveShot(page, "offline-branch-replied");

    // The sync recovers by itself; the open conversation reloads and the service lists the branch.
    service().scriptFaults(boost::json::object{{"fail_sync", 0}});
    // Nothing is clicked here, so the page has to recover unprompted; the longer limit leaves time
    // for that.
    EXPECT_TRUE(
        waitUntil([&] { return !probe.controller().isUnconfirmedReply(replyId); }, std::chrono::seconds(30)));
    // Checked again because confirmation can replace the turns that were shown during the failure.
    EXPECT_TRUE(shows(probe, questionId));
    EXPECT_TRUE(shows(probe, replyId));
    EXPECT_EQ(probe.turns().last().branchId, branchId);
    saveShot(page, "offline-branch-confirmed");
}

} // namespace
} // namespace ovrel::test
