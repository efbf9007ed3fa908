/*
 * Checks how the chat page turns the composer's content into a request and what becomes of that
 * content once the request is answered. A test fills the composer through the probe, sends, and
 * then succeeds or fails the recorded createTurn call itself, so the state between sending and the
 * answer can be inspected. Success empties the composer and opens the run's event stream, while
 * failure keeps text and attachments for another try. The load is answered before anything is
 * sent, because it supplies the connection and model the request names. Call logs keep growing
 * across the pages one test opens, so later checks use last() or a running total.
 */
#include "support/chat_page_harness.h"
#include "support/task_runner.h"

#include <QApplication>
#include <QTextDocument>
#include <functional>
#include <stdexcept>

namespace ovrel::test {
namespace {

class ChatPageSendTest : public ChatPageHarness
{
protected:
    // The loaded turns take ordinals 1 and 2, so a user turn created afterwards in these tests
    // gets ordinal 3.
    void openLoaded()
    {
        open();
        answerLoad({chatConnection(QStringLiteral("c1"), {chatModel(QStringLiteral("m1"))})},
                   {sampleTurn(QStringLiteral("u0"), 1),
                    sampleTurn(QStringLiteral("a0"), 2, ChatMessageRole::assistant)});
    }
};

TEST_F(ChatPageSendTest, SendsTheTrimmedTextWithTheChosenConnectionAndModel)
{
    openLoaded();
    // The two leading spaces and the trailing space and newline must all go, while the text
    // between them reaches the request unchanged.
    probe().composer()->setPlainText(QStringLiteral("  你好 \n"));
    probe().send();
    ASSERT_EQ(turnClient->createTurnCalls.count(), 1u);
    const CreateTurnRequest &request = turnClient->createTurnCalls.argsAt(0);
    EXPECT_EQ(request.markdown, QStringLiteral("你好"));
    EXPECT_TRUE(request.attachmentIds.isEmpty());
    EXPECT_EQ(request.chatConnectionId, QStringLiteral("c1"));
    EXPECT_EQ(request.providerModelId, QStringLiteral("m1"));
    EXPECT_EQ(request.displayMode, ChatDisplayMode::natural);
    EXPECT_EQ(request.conversation, sampleConversation());
    EXPECT_FALSE(request.quotedTurn);
    // The call is still unanswered here, so the page must report that it is sending until the test
    // succeeds it below.
    EXPECT_TRUE(probe().sending());

    // The answer starts the run: the user turn replaces its echo and the stream opens from the start.
    ChatTurn userTurn = sampleTurn(QStringLiteral("u1"), 3);
    turnClient->createTurnCalls.at(0).succeed(
        sampleStart(QStringLiteral("run-1"), userTurn, QStringLiteral("a1")));
    EXPECT_FALSE(probe().sending());
    EXPECT_TRUE(probe().composer()->isEmpty());
    EXPECT_EQ(probe().activeRunId(), QStringLiteral("run-1"));
    EXPECT_EQ(probe().streamingTurnId(), QStringLiteral("a1"));
    // The two loaded turns plus the created one make 3. A count of 4 would mean that the echo
    // stayed beside the stored turn.
    ASSERT_EQ(probe().turns().size(), 3);
    EXPECT_EQ(probe().turns().last(), userTurn);
    EXPECT_TRUE(probe().connecting());
    ASSERT_EQ(turnClient->generationStreams.size(), 1u);
    EXPECT_EQ(lastStream().id, QStringLiteral("run-1"));
    EXPECT_EQ(lastStream().lastAppliedSeq, 0);
}

TEST_F(ChatPageSendTest, SendsAttachmentsWithoutText)
{
    openLoaded();
    // The test holds on to the shared pointers because the composer lets go of its attachments on
    // success; the sent flags are read from these same objects afterwards.
    auto first = readyAttachment(QStringLiteral("att-1"));
    auto second = readyAttachment(QStringLiteral("att-2"));
    probe().seedComposerAttachments({first, second});
    probe().send();
    ASSERT_EQ(turnClient->createTurnCalls.count(), 1u);
    EXPECT_EQ(turnClient->createTurnCalls.argsAt(0).attachmentIds,
              (QList<QString>{QStringLiteral("att-1"), QStringLiteral("att-2")}));
    EXPECT_TRUE(turnClient->createTurnCalls.argsAt(0).markdown.isEmpty());

    turnClient->createTurnCalls.at(0).succeed(
        sampleStart(QStringLiteral("run-1"), sampleTurn(QStringLiteral("u1"), 3)));
    EXPECT_TRUE(first->sent);
    EXPECT_TRUE(second->sent);
    EXPECT_TRUE(probe().composerAttachments().isEmpty());
}

TEST_F(ChatPageSendTest, SendsNothingUnlessEverythingIsInPlace)
{
    openLoaded();
    probe().composer()->setPlainText(QStringLiteral("   "));
    probe().send(); // neither text nor attachments
    auto unfinished = readyAttachment(QStringLiteral("att-1"));
    // Without its record the attachment counts as unfinished. One such entry blocks the whole
    // send, even though the text is filled in and att-0 beside it is ready.
    unfinished->attachment.reset();
    probe().composer()->setPlainText(QStringLiteral("有附件"));
    probe().seedComposerAttachments({readyAttachment(QStringLiteral("att-0")), unfinished});
    probe().send(); // an attachment without its record yet
    EXPECT_EQ(turnClient->createTurnCalls.count(), 0u);
    EXPECT_FALSE(probe().sending());
    closePage();

    // No model to send with.
    open();
    answerLoad({chatConnection(QStringLiteral("c1"), {chatModel(QStringLiteral("m1"), false)})});
    probe().composer()->setPlainText(QStringLiteral("你好"));
    probe().send();
    EXPECT_EQ(turnClient->createTurnCalls.count(), 0u);
    closePage();

    // A run is active.
    openWithRun();
    probe().composer()->setPlainText(QStringLiteral("再来"));
    probe().send();
    // The single call is the one openWithRun made to start its run, as the count was still 0
    // before it. A second call would mean the send went through during the run.
    EXPECT_EQ(turnClient->createTurnCalls.count(), 1u);
}

TEST_F(ChatPageSendTest, AFailedSendKeepsTheComposerAndSaysWhy)
{
    const ChatRepositoryException refused(FailureKind::rejected,
                                          QStringLiteral("操作过于频繁，请稍后重试。"));
    struct Row
    {
        const char *name;
        bool withAttachments;
        // Each row fails the pending call itself, so that rows can raise different exception
        // types. The lambdas capture refused by reference, which holds because it outlives the
        // table.
        std::function<void(PendingCall<GenerationStart> &)> fail;
        QString banner;
    };
    // The banner depends on two things. A chat failure shows its own message, with a prefix about
    // the kept files only if there were attachments. For another exception a fixed text is shown,
    // so "boom" must not reach the user even with attachments present.
    const std::vector<Row> rows{
        {"attachments and a chat failure", true, [&](auto &call) { call.fail(refused); },
         QStringLiteral("消息未发送，附件已保留。") + refused.message()},
        {"text and a chat failure", false, [&](auto &call) { call.fail(refused); }, refused.message()},
        {"any other failure", true, [](auto &call) { call.fail(std::runtime_error("boom")); },
         QStringLiteral("消息发送失败，请稍后重试。")},
    };
    // Deletions expected so far over all rows, because the log is not reset between pages. With 2,
    // 0 and 2 attachments it goes 0, 2, 2, 4.
    std::size_t deleted = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        openLoaded();
        probe().composer()->setPlainText(QStringLiteral("你好"));
        QList<std::shared_ptr<ComposerAttachment>> attachments;
        if (row.withAttachments)
            attachments = {readyAttachment(QStringLiteral("att-1")),
                           readyAttachment(QStringLiteral("att-2"))};
        probe().seedComposerAttachments(attachments);
        probe().send();
        row.fail(turnClient->createTurnCalls.last());
        EXPECT_FALSE(probe().sending());
        EXPECT_EQ(probe().statusMessage(), row.banner);
        EXPECT_EQ(probe().composer()->toPlainText(), QStringLiteral("你好"));
        // The list holds shared pointers, so equality means the very same attachment objects are
        // still in the composer, not copies of them.
        EXPECT_EQ(probe().composerAttachments(), attachments);
        for (const auto &attachment : attachments)
            EXPECT_FALSE(attachment->sent || attachment->removed);
        EXPECT_FALSE(probe().activeRunId());
        // Compared before the page closes: the failed send itself must delete nothing, and only
        // leaving the page adds to the total.
        EXPECT_EQ(attachmentClient->deleteChatAttachmentCalls.count(), deleted);
        closePage();
        // Leaving afterwards discards what was kept.
        deleted += static_cast<std::size_t>(attachments.size());
        EXPECT_EQ(attachmentClient->deleteChatAttachmentCalls.count(), deleted);
    }
}

TEST_F(ChatPageSendTest, LeavingDuringTheSendLetsItsAnswerDecideTheAttachments)
{
    // Created: the message owns its files; nothing is deleted.
    openLoaded();
    auto sent = readyAttachment(QStringLiteral("att-1"));
    probe().seedComposerAttachments({sent});
    probe().send();
    // The page closes while createTurn is unanswered. Whether the message exists is unknown at
    // this moment, so deleting now could take files away from a message that was created.
    closePage();
    EXPECT_EQ(attachmentClient->deleteChatAttachmentCalls.count(), 0u);
    turnClient->createTurnCalls.last().succeed(
        sampleStart(QStringLiteral("run-1"), sampleTurn(QStringLiteral("u1"), 3)));
    EXPECT_TRUE(sent->sent);
    EXPECT_EQ(attachmentClient->deleteChatAttachmentCalls.count(), 0u);
    // The answer still marks the attachment as sent, but with the page gone nobody would read the
    // run, so no stream is opened.
    EXPECT_TRUE(turnClient->generationStreams.empty());

    // Not created: the files go, as the page's end would have sent them.
    openLoaded();
    auto first = readyAttachment(QStringLiteral("att-2"));
    auto second = readyAttachment(QStringLiteral("att-3"));
    probe().seedComposerAttachments({first, second});
    probe().send();
    closePage();
    EXPECT_EQ(attachmentClient->deleteChatAttachmentCalls.count(), 0u);
    turnClient->createTurnCalls.last().fail(chatConnectivityFailure());
    // Both deletions come from this failure, since the first half of the test deleted nothing.
    // They follow the order in which the files were attached.
    ASSERT_EQ(attachmentClient->deleteChatAttachmentCalls.count(), 2u);
    EXPECT_EQ(attachmentClient->deleteChatAttachmentCalls.argsAt(0).id, QStringLiteral("att-2"));
    EXPECT_EQ(attachmentClient->deleteChatAttachmentCalls.argsAt(1).id, QStringLiteral("att-3"));
    EXPECT_TRUE(first->removed && second->removed);
    EXPECT_FALSE(first->sent || second->sent);
}

// A send disables the field or the send button that had the focus: the stop button takes it while the
// reply runs, and the field has it back when the reply ended. Where the user moved it meanwhile, it
// stays.
TEST_F(ChatPageSendTest, TheFocusWaitsOnStopWhileTheReplyRunsAndReturnsToTheField)
{
    // Two starting points times two user behaviours give four cases, each on a newly opened page.
    for (const char *sentFrom : {"chat-composer-field", "send-message-button"})
        for (const bool movedByUser : {false, true}) {
            SCOPED_TRACE(sentFrom);
            SCOPED_TRACE(movedByUser ? "moved by the user" : "left alone");
            openLoaded();
            // A widget reports hasFocus() only while its window is the active one, so the window
            // is activated before the focus is set and waited for.
            QApplication::setActiveWindow(page());
            QWidget *field = find<QWidget>(QStringLiteral("chat-composer-field"));
            probe().composer()->setPlainText(QStringLiteral("你好"));
            QWidget *from = find<QWidget>(QLatin1String(sentFrom));
            from->setFocus();
            ASSERT_TRUE(waitUntil([&] { return from->hasFocus(); }));
            probe().send();
            turnClient->createTurnCalls.last().succeed(sampleStart(
                QStringLiteral("run-1"), sampleTurn(QStringLiteral("u1"), 3), QStringLiteral("a1")));
            QWidget *stop = find<QWidget>(QStringLiteral("stop-generation-button"));
            ASSERT_NE(stop, nullptr);
            EXPECT_TRUE(stop->hasFocus());
            // Stands for wherever the user might move the focus during the reply; it only has to
            // be a widget other than the stop button and the field.
            QWidget *refresh = find<QWidget>(QStringLiteral("chat-usage-button"));
            if (movedByUser)
                refresh->setFocus();
            // The reload started by the run's end is left unanswered, so the focus has to move on
            // the event itself and not when the stored turns arrive.
            lastStream().feed->push(runEvent("run.completed", 1));
            EXPECT_EQ(field->hasFocus(), !movedByUser);
            EXPECT_EQ(refresh->hasFocus(), movedByUser);
            closePage();
        }
}

} // namespace
} // namespace ovrel::test
