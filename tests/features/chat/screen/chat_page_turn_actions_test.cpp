/*
 * Drives the chat page's turn actions (copy, quote, edit, retry, branch, delete) through a probe,
 * key presses and real dialogs, against fake clients whose calls stay open until a test settles
 * them. The usual path is to open the page and answer its load, start an action, drain events so
 * its dialog exists, submit, settle the recorded call, then read the snack bar, the turns and the
 * pending action id. Order matters: a fake call can be settled only once the action has made it.
 * Branching takes two calls in a row, one to the turn client and one to the mutation writer, so
 * its tests settle both.
 */
#include "features/chat/transcript_delegate.h"
#include "features/chat/turn_view.h"
#include "features/chat_client/chat_repository_exception.h"
#include "features/sync/outbox_mutation_writer.h"
#include "support/chat_page_harness.h"
#include "support/task_runner.h"
#include "widgets/buttons.h"
#include "widgets/markdown/selectable_list_view.h"
#include "widgets/markdown/selectable_text.h"
#include "widgets/snack_bar_host.h"
#include "widgets/text_input_dialog.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <functional>
#include <stdexcept>

namespace ovrel::test {
namespace {

// Runs what the event loop holds, closed dialogs' deletions included, so a key finds the open one.

template <typename Call>
void failWith(Call &call, bool fromClient, const ChatRepositoryException &clientError)
{
    // The two kinds lead to different messages: a client exception brings its own text for the
    // user, while the text of any other exception must give way to a fixed message for the action.
    if (fromClient)
        call.fail(clientError);
    else
        call.fail(std::runtime_error("boom"));
}

// Holds the two turns that openLoaded puts on the page, so a test can hand the same values to an
// action and compare them with what the client received.
class ChatPageTurnActionsTest : public ChatPageHarness
{
protected:
    // Becomes row 0 of the transcript. Its text is also what the edit dialog starts with.
    const ChatTurn question =
        textTurn(QStringLiteral("u0"), 1, ChatMessageRole::user, QStringLiteral("山上冷吗？"));
    const ChatTurn reply =
        textTurn(QStringLiteral("a0"), 2, ChatMessageRole::assistant, QStringLiteral("早上很冷。"));

    // Loads one connection, c1, with one model, m1, so an action that sends has both to name in
    // its request. Pass a conversation to load it in another state, such as archived.
    void openLoaded(Conversation conversation = sampleConversation())
    {
        open();
        answerLoad({chatConnection(QStringLiteral("c1"), {chatModel(QStringLiteral("m1"))})},
                   {question, reply}, {}, std::move(conversation));
    }
    // An empty optional equals no string, so comparing this with an expected text also fails when
    // no message is showing.
    std::optional<QString> snack() const { return probe().snackBar()->currentMessage(); }
    // Types into the open dialog's field and presses its submit button.
    void submitDialog(const QString &fieldKey, const QString &submitKey, const QString &value)
    {
        // A fatal assertion ends only this helper, not the test that called it, so callers still
        // check that the client call was made.
        auto *field = find<QPlainTextEdit>(fieldKey);
        ASSERT_NE(field, nullptr);
        // Replaces the text the dialog put there, rather than adding to it.
        field->setPlainText(value);
        find<QAbstractButton>(submitKey)->click();
        // Lets an accepted dialog go away before the next lookup. A dialog that refused its input
        // is still found afterwards.
        drainEvents();
    }
};

TEST_F(ChatPageTurnActionsTest, TheTranscriptReadsAsTurnsByAuthorAndItsActionsAreReachedByKeyboard)
{
    openLoaded();
    // Qt reports a focus widget only for the active window, so the key checks below need this
    // window active first.
    page()->window()->activateWindow();
    drainEvents();
    auto *transcript = find<SelectableListView>(QStringLiteral("chat-message-list"));
    ASSERT_NE(transcript, nullptr);
    // The cast gives null for a row that is not a turn view, so the assertion below covers both a
    // missing and a wrong view.
    auto *asked = qobject_cast<TurnView *>(transcript->viewForRow(0));
    auto *answered = qobject_cast<TurnView *>(transcript->viewForRow(1));
    ASSERT_TRUE(asked && answered);
    // The turn is exposed as a group named after its author, so a screen reader can tell the
    // user's turns from the replies.
    QAccessibleInterface *group = QAccessible::queryAccessibleInterface(asked);
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    EXPECT_EQ(group->text(QAccessible::Name), QStringLiteral("我的消息"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(answered)->text(QAccessible::Name),
              QStringLiteral("AI 的回复"));
    // The message text is reached through the paragraph inside the group, because the group's own
    // name holds only the author.
    QAccessibleInterface *paragraph =
        QAccessible::queryAccessibleInterface(answered->selectableTexts().front());
    ASSERT_NE(paragraph->textInterface(), nullptr);
    EXPECT_EQ(paragraph->textInterface()->text(0, -1), QStringLiteral("早上很冷。"));
    // Every turn has a 复制: each says whose it is.
    EXPECT_EQ(find(QStringLiteral("copy-turn-a0"))->accessibleDescription(),
              QStringLiteral("AI 的回复：早上很冷。"));

    // From the transcript, Tab reaches the first turn's actions, in the row's order.
    transcript->setFocus(Qt::TabFocusReason);
    QTest::keyClick(transcript, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("copy-turn-u0"));
    // Space presses the focused button. The question's text on the clipboard shows that the button
    // acts on its own turn.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(clipboard->text, QStringLiteral("山上冷吗？"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("quote-turn-u0"));

    // Shift+F10 opens that turn's menu.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10, Qt::ShiftModifier);
    // The key went to a focused button, yet the menu opens on the turn view around it, so the
    // shortcut works from inside the turn.
    ASSERT_NE(asked->openMenu(), nullptr);
    EXPECT_TRUE(asked->openMenu()->isVisible());
    // An open popup takes keyboard and mouse input, so it is closed before the page is torn down.
    asked->openMenu()->close();
}

TEST_F(ChatPageTurnActionsTest, CopyPutsThePlainTextOnTheClipboardOrSaysWhyNot)
{
    openLoaded();
    probe().copyTurn(reply);
    EXPECT_EQ(clipboard->text, QStringLiteral("早上很冷。"));
    EXPECT_EQ(snack(), QStringLiteral("已复制消息。"));

    // This turn has one attachment and no text part. Its alternative text does not count as text
    // to copy.
    ChatTurn attachmentsOnly = sampleTurn(QStringLiteral("u9"), 3);
    ChatMessagePart attachment;
    attachment.kind = ChatPartKind::attachment;
    attachment.altText = QStringLiteral("照片");
    attachmentsOnly.bubbles = {ChatBubble{{attachment}}};
    probe().copyTurn(attachmentsOnly);
    // Still 1, from the first copy: with nothing to copy the clipboard is left alone, and what the
    // user copied before stays there.
    EXPECT_EQ(clipboard->calls, 1);
    EXPECT_EQ(snack(), QStringLiteral("这条消息没有可复制的文字。"));

    // The question does have text, so the message below can come only from the clipboard refusing
    // it.
    clipboard->failing = true;
    probe().copyTurn(question);
    EXPECT_EQ(snack(), QStringLiteral("复制失败，请稍后重试。"));
}

TEST_F(ChatPageTurnActionsTest, EachFailureClearsThePendingActionAndKeepsTheTranscript)
{
    // One action in the table: start brings the page to an open client call, and fail settles that
    // call, with true for a client exception and false for any other. fixedText is expected only
    // in the second case.
    struct Row
    {
        const char *name;
        std::function<void()> start;
        std::function<void(bool)> fail;
        const char *fixedText;
    };
    // Declared before rows because the lambdas there hold a reference to it.
    const ChatRepositoryException conflict(FailureKind::conflict,
                                           QStringLiteral("这条消息已在其他设备上修改。"));
    const std::vector<Row> rows = {
        {"edit",
         [this] {
             probe().editAndResend(question);
             drainEvents();
             submitDialog(QStringLiteral("edit-turn-field"), QStringLiteral("edit-turn-submit"),
                          QStringLiteral("改过的"));
         },
         [this, &conflict](bool client) {
             // Editing makes two calls, a revision and then a resend. This fails the first.
             failWith(turnClient->createRevisionCalls.last(), client, conflict);
         },
         "消息重发失败，请稍后再试。"},
        {"retry", [this] { probe().retryTurn(reply); },
         [this, &conflict](bool client) { failWith(turnClient->retryTurnCalls.last(), client, conflict); },
         "重试失败，请稍后再试。"},
        {"branch",
         [this] {
             probe().createBranch(reply);
             drainEvents();
             submitDialog(QStringLiteral("branch-name-field"), QStringLiteral("branch-create-submit"),
                          QStringLiteral("支线"));
         },
         [this, &conflict](bool client) { failWith(turnClient->createBranchCalls.last(), client, conflict); },
         "分支创建失败，请稍后再试。"},
        {"delete",
         [this] {
             probe().deleteTurn(reply);
             drainEvents();
             find<QAbstractButton>(QStringLiteral("delete-turn-confirm"))->click();
             drainEvents();
         },
         [this, &conflict](bool client) { failWith(turnClient->deleteTurnCalls.last(), client, conflict); },
         "删除失败，请稍后重试。"},
    };
    for (const Row &row : rows) {
        // Four actions with two kinds of failure give eight rounds, each on a newly opened page.
        for (const bool fromClient : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (fromClient ? " client" : " other"));
            openLoaded();
            // Counted after the load, so the comparison below sees only reads caused by the
            // failure, whatever earlier rounds added.
            const std::size_t reads = turnClient->listTurnsCalls.count();
            row.start();
            // Checked before the failure, since otherwise the cleared id below would also pass if
            // it had never been set.
            EXPECT_TRUE(probe().pendingTurnActionId().has_value());
            row.fail(fromClient);
            EXPECT_FALSE(probe().pendingTurnActionId());
            EXPECT_EQ(snack(), fromClient ? conflict.message() : QString::fromUtf8(row.fixedText));
            // Both loaded turns stay, and the unchanged read count shows they were kept rather
            // than fetched again.
            EXPECT_EQ(probe().turns().size(), 2);
            EXPECT_EQ(turnClient->listTurnsCalls.count(), reads);
            closePage();
        }
    }
}

TEST_F(ChatPageTurnActionsTest, AnUnchangedEditStillMakesARevisionAndResendsItOnTheEditBranch)
{
    openLoaded();
    probe().editAndResend(question);
    drainEvents();
    auto *field = find<QPlainTextEdit>(QStringLiteral("edit-turn-field"));
    ASSERT_NE(field, nullptr);
    // The field starts with the turn's own text, and submitting it untouched must still go
    // through.
    EXPECT_EQ(field->toPlainText(), QStringLiteral("山上冷吗？"));
    find<QAbstractButton>(QStringLiteral("edit-turn-submit"))->click();
    drainEvents();
    ASSERT_EQ(turnClient->createRevisionCalls.count(), 1u);
    EXPECT_EQ(turnClient->createRevisionCalls.argsAt(0).second, QStringLiteral("山上冷吗？"));
    // Only the id is set, because that is what the resend request is checked for below.
    ChatRevision revision;
    revision.id = QStringLiteral("rev-2");
    turnClient->createRevisionCalls.last().succeed(revision);
    // The resend follows from inside the revision's succeed call, so no events are drained between
    // the two.
    ASSERT_EQ(turnClient->resendRevisionCalls.count(), 1u);
    const ResendRevisionRequest &request = turnClient->resendRevisionCalls.argsAt(0);
    EXPECT_EQ(request.branchName, QStringLiteral("编辑后的消息"));
    EXPECT_EQ(request.revision.id, QStringLiteral("rev-2"));
    // Connection and model come from the load: c1 and m1 are the only ones openLoaded offers.
    EXPECT_EQ(request.chatConnectionId, QStringLiteral("c1"));
    EXPECT_EQ(request.providerModelId, QStringLiteral("m1"));

    // Keeps the id u0 but sits on another branch, so the checks below must tell the two apart by
    // branchId.
    ChatTurn edited = textTurn(QStringLiteral("u0"), 1, ChatMessageRole::user, QStringLiteral("山上冷吗？"));
    edited.branchId = QStringLiteral("branch-2");
    turnClient->resendRevisionCalls.last().succeed(
        sampleStart(QStringLiteral("run-2"), edited, QStringLiteral("a9")));
    EXPECT_FALSE(probe().pendingTurnActionId());
    EXPECT_EQ(probe().activeRunId(), QStringLiteral("run-2"));
    // The page held u0 and a0. The reply belonged to the old wording, so only the edited u0 is
    // left, and the coming output a9 is not among the turns yet.
    ASSERT_EQ(probe().turns().size(), 1);
    EXPECT_EQ(probe().turns().first().branchId, QStringLiteral("branch-2"));
}

TEST_F(ChatPageTurnActionsTest, ABranchNeedsANameSendsItTrimmedAndShowsTheServicesName)
{
    openLoaded();
    probe().createBranch(reply);
    drainEvents();
    auto *field = find<QPlainTextEdit>(QStringLiteral("branch-name-field"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->toPlainText(), QStringLiteral("从这里继续"));
    // Three spaces trim to an empty name: no call is made and the dialog stays open for another
    // try.
    submitDialog(QStringLiteral("branch-name-field"), QStringLiteral("branch-create-submit"),
                 QStringLiteral("   "));
    EXPECT_EQ(turnClient->createBranchCalls.count(), 0u);
    EXPECT_NE(find<QPlainTextEdit>(QStringLiteral("branch-name-field")), nullptr);
    submitDialog(QStringLiteral("branch-name-field"), QStringLiteral("branch-create-submit"),
                 QStringLiteral("  雨天路线 "));
    ASSERT_EQ(turnClient->createBranchCalls.count(), 1u);
    EXPECT_EQ(std::get<2>(turnClient->createBranchCalls.argsAt(0)), QStringLiteral("雨天路线"));
    // The pending id is the id of the turn acted on, here the reply's.
    EXPECT_EQ(probe().pendingTurnActionId(), QStringLiteral("a0"));

    // The service answers with a different name than was asked for, so the last check can tell
    // which of the two the page shows.
    turnClient->createBranchCalls.last().succeed(
        ConversationBranch{QStringLiteral("b-7"), QStringLiteral("雨天路线（2）")});
    // Creating a branch does not switch to it. The page then asks the writer to make b-7 the
    // conversation's active branch.
    ASSERT_EQ(writer->updates.size(), 1u);
    EXPECT_EQ(writer->updates[0].second.activeBranchId, QStringLiteral("b-7"));
    Conversation switched = sampleConversation();
    switched.activeBranchId = QStringLiteral("b-7");
    writer->updateCalls.last().succeed(switched);
    // The page takes over the conversation the writer returns, and the action stops being pending
    // before the new branch's turns have arrived.
    EXPECT_EQ(probe().conversation(), switched);
    EXPECT_FALSE(probe().pendingTurnActionId());
    // One read from the load and one for the new branch.
    ASSERT_EQ(turnClient->listTurnsCalls.count(), 2u);
    // The reload asks for emoji sends as well as turns, so both are answered before the closing
    // message is checked.
    emojiClient->listEmojiSendsCalls.last().succeed(QList<EmojiSend>{});
    turnClient->listTurnsCalls.last().succeed(QList<ChatTurn>{question});
    EXPECT_EQ(snack(), QStringLiteral("已切换到分支“雨天路线（2）”。"));
}

TEST_F(ChatPageTurnActionsTest, ABranchIsMadeOnlyWhenItCanBeSwitchedToAndAFailedSwitchSaysItExists)
{
    // Without a writer nothing could switch to the branch: none is made.
    ChatPageArguments unsynced = arguments();
    // The rest of the page works as usual, so the dialog still opens and the refusal comes on
    // submit.
    unsynced.mutationWriter = nullptr;
    open(std::move(unsynced));
    answerLoad({chatConnection(QStringLiteral("c1"), {chatModel(QStringLiteral("m1"))})}, {question, reply});
    probe().createBranch(reply);
    drainEvents();
    submitDialog(QStringLiteral("branch-name-field"), QStringLiteral("branch-create-submit"),
                 QStringLiteral("雨天路线"));
    // The missing writer is noticed before the service is asked, so no branch is left behind that
    // the page could not show.
    EXPECT_EQ(turnClient->createBranchCalls.count(), 0u);
    EXPECT_FALSE(probe().pendingTurnActionId());
    EXPECT_EQ(snack(), QStringLiteral("分支创建失败，请稍后再试。"));
    closePage();

    openLoaded();
    probe().createBranch(reply);
    drainEvents();
    submitDialog(QStringLiteral("branch-name-field"), QStringLiteral("branch-create-submit"),
                 QStringLiteral("雨天路线"));
    ASSERT_EQ(turnClient->createBranchCalls.count(), 1u);
    turnClient->createBranchCalls.last().succeed(
        ConversationBranch{QStringLiteral("b-7"), QStringLiteral("雨天路线（2）")});
    ASSERT_EQ(writer->updateCalls.count(), 1u);
    // The branch was created, and only the local write that switches to it fails. The exception's
    // own text is not what the user sees.
    writer->updateCalls.last().fail(OutboxMutationWriteException(QStringLiteral("disk full")));
    drainEvents();
    // The branch exists: the user is told so, not that it failed.
    const QString exists = QStringLiteral("已创建分支“雨天路线（2）”，但未能切换到该分支，请重试。");
    EXPECT_EQ(snack(), exists);
    // The same sentence stands in the dialog, which stays open so that the user can try again
    // there.
    auto *error = page()->findChild<QLabel *>(QStringLiteral("dialog-error"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), exists);
    EXPECT_FALSE(probe().pendingTurnActionId());
    // With the write failed, the conversation still points at the branch it was loaded with.
    EXPECT_EQ(probe().conversation()->activeBranchId, sampleConversation().activeBranchId);

    // Closed and started again from the same turn: it switches to that branch, no second one.
    page()->findChild<TextInputDialog *>()->cancelButton()->click();
    // Removes the cancelled dialog, so the next lookups by key find the new one.
    drainEvents();
    probe().createBranch(reply);
    drainEvents();
    submitDialog(QStringLiteral("branch-name-field"), QStringLiteral("branch-create-submit"),
                 QStringLiteral("雨天路线"));
    // Still 1: the page remembers that b-7 was made from this turn and goes straight to the
    // switch, even though the dialog was a new one.
    EXPECT_EQ(turnClient->createBranchCalls.count(), 1u);
    // The failed update and this one. Index 1 is the second try, and it names the same branch.
    ASSERT_EQ(writer->updates.size(), 2u);
    EXPECT_EQ(writer->updates[1].second.activeBranchId, QStringLiteral("b-7"));
    Conversation switched = sampleConversation();
    switched.activeBranchId = QStringLiteral("b-7");
    writer->updateCalls.last().succeed(switched);
    EXPECT_EQ(probe().conversation(), switched);
    emojiClient->listEmojiSendsCalls.last().succeed(QList<EmojiSend>{});
    turnClient->listTurnsCalls.last().succeed(QList<ChatTurn>{question});
    EXPECT_EQ(snack(), QStringLiteral("已切换到分支“雨天路线（2）”。"));

    // Once switched, a new branch from that turn is a new branch.
    probe().createBranch(reply);
    drainEvents();
    submitDialog(QStringLiteral("branch-name-field"), QStringLiteral("branch-create-submit"),
                 QStringLiteral("雨天路线"));
    // Now 2: a successful switch ends the page's memory of b-7, otherwise the user could never
    // branch from this turn again.
    EXPECT_EQ(turnClient->createBranchCalls.count(), 2u);
}

TEST_F(ChatPageTurnActionsTest, CancellingOrClosingMidBranchLeavesNothingBehind)
{
    openLoaded();
    probe().createBranch(reply);
    drainEvents();
    auto *dialog = page()->findChild<TextInputDialog *>();
    ASSERT_NE(dialog, nullptr);
    dialog->cancelButton()->click();
    drainEvents();
    EXPECT_EQ(turnClient->createBranchCalls.count(), 0u);
    EXPECT_FALSE(probe().pendingTurnActionId());

    probe().createBranch(reply);
    drainEvents();
    submitDialog(QStringLiteral("branch-name-field"), QStringLiteral("branch-create-submit"),
                 QStringLiteral("支线"));
    ASSERT_EQ(turnClient->createBranchCalls.count(), 1u);
    // Taken while the create call is open, as the base for checking that a late answer starts no
    // read.
    const std::size_t reads = turnClient->listTurnsCalls.count();
    closePage();
    // The answer arrives after the page has closed, so its handler must not touch the page any
    // more.
    turnClient->createBranchCalls.last().succeed(
        ConversationBranch{QStringLiteral("b-2"), QStringLiteral("支线")});
    // Whether the switch is still written after closing is left open here. If it was, its answer
    // is delivered too, to cover that late step as well.
    if (writer->updateCalls.count() > 0)
        writer->updateCalls.last().succeed(sampleConversation());
    EXPECT_EQ(turnClient->listTurnsCalls.count(), reads);
}

TEST_F(ChatPageTurnActionsTest, DeletingRemovesTheTurnAndItsQuoteAndAConflictKeepsIt)
{
    openLoaded();
    // Quoting first gives the deletion a quote to clear, since a quote must not outlive its turn.
    probe().quoteTurn(reply);
    EXPECT_EQ(snack(), QStringLiteral("已引用这条消息。"));
    ASSERT_TRUE(probe().quotedTurn());

    // Dismissed: nothing happens.
    probe().deleteTurn(reply);
    drainEvents();
    find<QAbstractButton>(QStringLiteral("delete-turn-cancel"))->click();
    drainEvents();
    EXPECT_EQ(turnClient->deleteTurnCalls.count(), 0u);

    probe().deleteTurn(reply);
    drainEvents();
    find<QAbstractButton>(QStringLiteral("delete-turn-confirm"))->click();
    drainEvents();
    ASSERT_EQ(turnClient->deleteTurnCalls.count(), 1u);
    // The client gets the whole turn, not just its id.
    EXPECT_EQ(turnClient->deleteTurnCalls.argsAt(0), reply);
    turnClient->deleteTurnCalls.last().succeed();
    // The turn goes only after the service has confirmed, and it is taken out of the held list:
    // the read count below is still 1, from the load.
    ASSERT_EQ(probe().turns().size(), 1);
    EXPECT_EQ(probe().turns().first().id, QStringLiteral("u0"));
    EXPECT_FALSE(probe().quotedTurn());
    EXPECT_EQ(snack(), QStringLiteral("消息已删除。"));
    EXPECT_EQ(turnClient->listTurnsCalls.count(), 1u);
}

TEST_F(ChatPageTurnActionsTest, OffersFollowTheScreenArchivedRunAndMissingRunId)
{
    // Archived: a reply's quote and retry are off, and its menu has no quote, edit or retry.
    Conversation archived = sampleConversation();
    archived.status = ConversationStatus::archived;
    openLoaded(archived);
    TurnView *view = probe().turnView(QStringLiteral("a0"));
    ASSERT_NE(view, nullptr);
    // The buttons stay in place but disabled, whereas the menu further down leaves such entries
    // out altogether.
    EXPECT_FALSE(view->actions()->button(TurnMenuAction::quote)->isEnabled());
    EXPECT_FALSE(view->actions()->button(TurnMenuAction::retry)->isEnabled());
    // Branching stays on offer in an archived conversation.
    EXPECT_TRUE(view->actions()->button(TurnMenuAction::branch)->isEnabled());
    std::unique_ptr<QMenu> menu(view->buildActionMenu(page()));
    ASSERT_TRUE(menu);
    QStringList entries;
    for (QAction *action : menu->actions())
        entries.append(action->text());
    // Compares the whole list, so an extra entry or a changed order fails as well.
    EXPECT_EQ(entries,
              (QStringList{QStringLiteral("复制"), QStringLiteral("生成表情"), QStringLiteral("用量详情"),
                           QStringLiteral("创建分支"), QStringLiteral("删除")}));
    // The test owns the menu and deletes it before closing the page that was passed in to build
    // it.
    menu.reset();
    closePage();

    // A run: everything but copy is off on the user's turn, and so is the app bar's refresh.
    openWithRun();
    // Takes the id from the page, as the turns here come from openWithRun and not from this
    // fixture.
    view = probe().turnView(probe().turns().first().id);
    ASSERT_NE(view, nullptr);
    // The action's name is added to a failure, because the loop would not show otherwise which
    // button was on.
    for (TurnMenuAction action :
         {TurnMenuAction::quote, TurnMenuAction::edit, TurnMenuAction::branch, TurnMenuAction::remove})
        EXPECT_FALSE(view->actions()->button(action)->isEnabled()) << turnActionName(action).toStdString();
    EXPECT_TRUE(view->actions()->button(TurnMenuAction::copy)->isEnabled());
    EXPECT_FALSE(find<QAbstractButton>(QStringLiteral("chat-refresh-button"))->isEnabled());
}

TEST_F(ChatPageTurnActionsTest, AnEmptyConversationShowsTheEmptyViewUntilASendStartsARun)
{
    open();
    // No turns are passed, which makes the conversation empty.
    answerLoad({chatConnection(QStringLiteral("c1"), {chatModel(QStringLiteral("m1"))})});
    EXPECT_TRUE(find(QStringLiteral("chat-empty"))->isVisible());
    EXPECT_FALSE(probe().transcriptList()->isVisible());

    probe().composer()->setPlainText(QStringLiteral("第一条"));
    probe().send();
    turnClient->createTurnCalls.last().succeed(
        sampleStart(QStringLiteral("run-1"),
                    textTurn(QStringLiteral("u1"), 1, ChatMessageRole::user, QStringLiteral("第一条")),
                    QStringLiteral("a1")));
    EXPECT_TRUE(probe().transcriptList()->isVisible());
    // Two rows: the user's turn and the live reply of the run.
    ASSERT_EQ(probe().transcript()->count(), 2);
    EXPECT_TRUE(probe().transcript()->showsLive());

    // Once the output turn is among the turns, it is shown in place of the live reply.
    probe().reloadTurns();
    emojiClient->listEmojiSendsCalls.last().succeed(QList<EmojiSend>{});
    turnClient->listTurnsCalls.last().succeed(QList<ChatTurn>{
        textTurn(QStringLiteral("u1"), 1, ChatMessageRole::user, QStringLiteral("第一条")),
        textTurn(QStringLiteral("a1"), 2, ChatMessageRole::assistant, QStringLiteral("收到"))});
    EXPECT_FALSE(probe().transcript()->showsLive());
    // Still 2, now u1 and the stored a1. Showing the live reply beside its stored turn would make
    // 3.
    EXPECT_EQ(probe().transcript()->count(), 2);
}

} // namespace
} // namespace ovrel::test
