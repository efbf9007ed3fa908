// The chat screen's dialogs that take typed text keep it when their request fails: each stays open
// with the message, and a retry repeats only the step that failed.

#include "features/chat/emoji_dialogs.h"
#include "features/chat_client/chat_repository_exception.h"
#include "support/chat_page_harness.h"
#include "support/task_runner.h"
#include "widgets/buttons.h"
#include "widgets/modal_host.h"
#include "widgets/text_field.h"
#include "widgets/text_input_dialog.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <functional>

namespace ovrel::test {
namespace {

// The first test compares the dialog's label with this exception's own text, so the dialog has to
// show the message unchanged.
const ChatRepositoryException offline(FailureKind::connectivity,
                                      QStringLiteral("网络连接中断，请检查网络后重试。"));

class ChatPageDialogFailuresTest : public ChatPageHarness
{
protected:
    const ChatTurn question =
        textTurn(QStringLiteral("u0"), 1, ChatMessageRole::user, QStringLiteral("山上冷吗？"));
    const ChatTurn reply =
        textTurn(QStringLiteral("a0"), 2, ChatMessageRole::assistant, QStringLiteral("早上很冷。"));

    // Both connections matter: the session grant row needs the image one, since without it
    // toggleSessionImageGrant() offers the provider settings instead of the grant fields. The
    // question is the turn that gets edited and the reply the one that gets branched.
    void openLoaded()
    {
        open();
        answerLoad({chatConnection(QStringLiteral("c1"), {chatModel(QStringLiteral("m1"))}),
                    imageConnection(QStringLiteral("i0"), 0)},
                   {question, reply});
    }
    // Looked up afresh on each call, because the dialog is gone once its request succeeds; a kept
    // pointer would dangle. A null result is how a test sees that it closed.
    TextInputDialog *textDialog() const { return page()->findChild<TextInputDialog *>(); }
    SessionImageGrantDialog *grantDialog() const { return page()->findChild<SessionImageGrantDialog *>(); }
    // The refusal the open dialog shows, or none.
    std::optional<QString> dialogError() const
    {
        // A missing label and a hidden one both count as no refusal. isHidden() reports only the
        // label's own state, so an ancestor that is not visible does not turn a refusal into none.
        auto *label = page()->findChild<QLabel *>(QStringLiteral("dialog-error"));
        if (!label || label->isHidden())
            return std::nullopt;
        return label->text();
    }
    // Needs an open text dialog, as textDialog() is used here without a null check.
    void submitText(const QString &text)
    {
        textDialog()->field()->setPlainText(text);
        textDialog()->submitButton()->click();
        drainEvents();
    }
};

TEST_F(ChatPageDialogFailuresTest, TheEditedTextIsOfferedAgainAfterAFailedResend)
{
    openLoaded();
    probe().editAndResend(question);
    drainEvents();
    ASSERT_NE(textDialog(), nullptr);
    // 99,999 repeats plus the "!" make 100,000 characters. Comparing the whole string in the
    // request and later in the field shows that neither a long text nor its last character is
    // lost.
    const QString edited = QString(99999, QChar(u'改')) + QStringLiteral("!");
    submitText(edited);
    ASSERT_EQ(turnClient->createRevisionCalls.count(), 1u);
    EXPECT_EQ(turnClient->createRevisionCalls.argsAt(0).second, edited);
    EXPECT_TRUE(textDialog()->submitButton()->isBusy());
    ChatRevision revision;
    revision.id = QStringLiteral("rev-2");
    // Resending takes two steps, saving a revision and then resending it. The first succeeds here
    // and issues the second at once, so the failure below hits a submission that is already half
    // done.
    turnClient->createRevisionCalls.last().succeed(revision);
    ASSERT_EQ(turnClient->resendRevisionCalls.count(), 1u);
    turnClient->resendRevisionCalls.last().fail(offline);
    drainEvents();

    ASSERT_NE(textDialog(), nullptr);
    EXPECT_EQ(textDialog()->field()->toPlainText(), edited);
    EXPECT_EQ(dialogError(), offline.message());
    EXPECT_FALSE(textDialog()->submitButton()->isBusy());
    // The dialog stays open but no action is running any more, so the pending marker must be
    // empty.
    EXPECT_FALSE(probe().pendingTurnActionId());

    // The saved revision is resent; no second revision of the same text.
    textDialog()->submitButton()->click();
    drainEvents();
    EXPECT_EQ(turnClient->createRevisionCalls.count(), 1u);
    ASSERT_EQ(turnClient->resendRevisionCalls.count(), 2u);
    // Index 1 is the retry. It carries the id returned by the only creation call, so the dialog
    // remembered the saved revision between the two submissions.
    EXPECT_EQ(turnClient->resendRevisionCalls.argsAt(1).revision.id, QStringLiteral("rev-2"));
    // The resent turn keeps the id "u0" but belongs to a new branch, and the run started with it
    // becomes the page's active run.
    ChatTurn resent = textTurn(QStringLiteral("u0"), 1, ChatMessageRole::user, edited);
    resent.branchId = QStringLiteral("branch-2");
    turnClient->resendRevisionCalls.last().succeed(sampleStart(QStringLiteral("run-2"), resent));
    drainEvents();
    EXPECT_EQ(textDialog(), nullptr);
    EXPECT_EQ(probe().activeRunId(), QStringLiteral("run-2"));
}

TEST_F(ChatPageDialogFailuresTest, EachDialogKeepsWhatWasTypedWhenItsRequestFails)
{
    // The loop calls the functions in the order openAndSubmit, fail, typed, retryChecks. They
    // reach the fake clients through the fixture when they run, not when the table is built, so
    // they see the clients that freshChatClients() sets up for their row.
    struct Row
    {
        const char *name;
        std::function<void()> openAndSubmit; // opens the dialog, types and submits
        std::function<void()> fail;          // fails the request the submission made
        std::function<QString()> typed;      // what the open dialog holds now
        QString expected;
        std::function<void()> retryChecks; // after a second submission
    };
    const std::vector<Row> rows = {
        {"edit: the revision fails",
         [&] {
             // Here the first of the two steps fails, so nothing was saved and the retry has to
             // create the revision again: two creation calls, unlike the single one in the test
             // above.
             probe().editAndResend(question);
             drainEvents();
             submitText(QStringLiteral("改过的问题"));
         },
         [&] { turnClient->createRevisionCalls.last().fail(offline); },
         [&] { return textDialog()->field()->toPlainText(); }, QStringLiteral("改过的问题"),
         [&] { EXPECT_EQ(turnClient->createRevisionCalls.count(), 2u); }},
        {"branch: the creation fails",
         [&] {
             probe().createBranch(reply);
             drainEvents();
             submitText(QStringLiteral("雨天路线"));
         },
         [&] { turnClient->createBranchCalls.last().fail(offline); },
         [&] { return textDialog()->field()->toPlainText(); }, QStringLiteral("雨天路线"),
         [&] { EXPECT_EQ(turnClient->createBranchCalls.count(), 2u); }},
        {"branch: the switch fails",
         [&] {
             probe().createBranch(reply);
             drainEvents();
             submitText(QStringLiteral("雨天路线"));
             // With the creation answered, the request still open is the switch to the new branch,
             // which goes through the conversation writer and not the turn client. That is why
             // this row fails a writer call.
             turnClient->createBranchCalls.last().succeed(
                 ConversationBranch{QStringLiteral("b-7"), QStringLiteral("雨天路线")});
         },
         [&] { writer->updateCalls.last().fail(std::runtime_error("offline")); },
         [&] { return textDialog()->field()->toPlainText(); }, QStringLiteral("雨天路线"),
         [&] {
             // The branch exists: only the switch is tried again.
             EXPECT_EQ(turnClient->createBranchCalls.count(), 1u);
             // updates[0] is the switch that failed and updates[1] the retry, which must name the
             // branch "b-7" created by the first submission.
             ASSERT_EQ(writer->updates.size(), 2u);
             EXPECT_EQ(writer->updates[1].second.activeBranchId, QStringLiteral("b-7"));
         }},
        {"session grant",
         [&] {
             probe().toggleSessionImageGrant();
             drainEvents();
             grantDialog()->maxJobsField()->setText(QStringLiteral("7"));
             grantDialog()->maxCostField()->setText(QStringLiteral("12.5"));
             find<QAbstractButton>(QStringLiteral("confirm-session-image-grant"))->click();
             drainEvents();
         },
         [&] { emojiClient->createImageGenerationGrantCalls.last().fail(offline); },
         [&] { return grantDialog()->maxJobsField()->text() + u'|' + grantDialog()->maxCostField()->text(); },
         QStringLiteral("7|12.5"),
         [&] {
             ASSERT_EQ(emojiClient->createImageGenerationGrantCalls.count(), 2u);
             EXPECT_EQ(emojiClient->createImageGenerationGrantCalls.argsAt(1).maxJobs, 7);
             // The typed cost of 12.5 becomes 1250 minor units, 100 to the unit. Checking the
             // second call shows that the retry reads the fields as they were left.
             EXPECT_EQ(emojiClient->createImageGenerationGrantCalls.argsAt(1).maxCostMinor, 1250);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        freshChatClients();
        // A writer of its own per row, so its log holds this row's switches only.
        writer = std::make_shared<FakeChatConversationWriter>();
        openLoaded();
        row.openAndSubmit();
        ModalOverlay *overlay = nullptr;
        // A closed overlay can remain a child until its deferred deletion runs, so finished ones
        // are passed over.
        for (auto *candidate : page()->window()->findChildren<ModalOverlay *>())
            if (!candidate->isFinished())
                overlay = candidate;
        ASSERT_NE(overlay, nullptr);
        // While the request runs, Escape does not close the dialog.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // sendEvent() delivers the key straight to the overlay before it returns, so the result
        // depends neither on focus nor on the event queue.
        QCoreApplication::sendEvent(overlay, &escape);
        EXPECT_FALSE(overlay->isFinished());

        row.fail();
        drainEvents();
        EXPECT_FALSE(overlay->isFinished());
        EXPECT_EQ(row.typed(), row.expected);
        // Only the presence of a message is checked, because the rows fail with different
        // exception types: the branch switch fails with a plain runtime_error whose text is not
        // meant for the dialog.
        EXPECT_TRUE(dialogError().has_value());
        EXPECT_FALSE(probe().pendingTurnActionId());
        EXPECT_FALSE(probe().sessionImageGrantBusy());

        // Submitted again from the dialog as it was left.
        auto *submit = overlay->findChild<OvrelButton *>(QStringLiteral("edit-turn-submit"));
        if (!submit)
            submit = overlay->findChild<OvrelButton *>(QStringLiteral("branch-create-submit"));
        if (!submit)
            submit = overlay->findChild<OvrelButton *>(QStringLiteral("confirm-session-image-grant"));
        ASSERT_NE(submit, nullptr);
        submit->click();
        drainEvents();
        // The second request is still unanswered here: starting it is enough to take the old
        // refusal away.
        EXPECT_FALSE(dialogError().has_value());
        row.retryChecks();
        // The retry is still waiting when the page closes. Its answers are delivered afterwards,
        // so each row also covers a late answer to a closed page and leaves no call open for the
        // next row.
        closePage();
        answerChatCalls();
        writer->answerEverything();
        drainEvents();
    }
}

} // namespace
} // namespace ovrel::test
