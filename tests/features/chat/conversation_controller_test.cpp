/*
 * Tests the conversation controller against fake clients and a small model of the service that
 * knows turns, branches and the active branch. The test answers each request by hand, so a listing
 * can arrive late, out of date or after the user has moved on. One test runs seeded random orders
 * of overlapping events and checks after every step what the user sees; the others each fix one
 * order of events or one rule. open() builds a controller and answers its first load, and close()
 * ends it before it answers what is left.
 */
#include "core/async.h"
#include "features/chat/conversation_controller.h"
#include "support/chat_page_harness.h"
#include "support/fake_chat_page_services.h"

#include <QCoreApplication>
#include <QHash>
#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace ovrel::test {
namespace {

// The service as the stand-in keeps it: turns on branches, each branch seeing its parent's turns up
// to its fork, an active branch, and a reply listed STREAMING without bubbles until it is committed.
struct ServiceModel
{
    // A branch sees its parent's turns up to and including forkOrdinal. The first branch has no
    // entry, which is how the walk in visible() knows that it has reached the root.
    struct Branch
    {
        QString parent;
        qint64 forkOrdinal = 0;
    };
    // Turns of all branches share one list in the order they were made, so the same ordinal can
    // occur on several branches.
    QList<ChatTurn> turns;
    QHash<QString, Branch> branches;
    QString active = QStringLiteral("branch-1");
    int nextId = 100; // above the seeded ids

    // All prefixes share one counter, so no number is used twice within a model.
    QString newId(const char *prefix) { return QString::fromLatin1(prefix) + QString::number(nextId++); }

    // First walks from the branch up to the root and notes the highest ordinal visible on each,
    // then collects the turns within those limits. For a branch forked from branch-1 at ordinal 1,
    // the chain is the new branch without a limit and branch-1 up to 1, so "u0" is listed and "a0"
    // with ordinal 2 is not.
    QList<ChatTurn> visible(const QString &branchId) const
    {
        QList<std::pair<QString, qint64>> chain;
        QString branch = branchId;
        qint64 limit = std::numeric_limits<qint64>::max();
        // The bound on the length ends the walk even if the parents formed a circle.
        while (!branch.isEmpty() && chain.size() < 1000) {
            chain.append({branch, limit});
            const auto found = branches.constFind(branch);
            if (found == branches.constEnd())
                break;
            // The limit can only fall on the way up. If C forks from B at 1 and B from the root at
            // 4, the root is limited to min(1, 4) = 1; with B's fork alone, the root's turns 2 to
            // 4 would come back into view on C.
            limit = std::min(limit, found->forkOrdinal);
            branch = found->parent;
        }
        QList<ChatTurn> out;
        for (const ChatTurn &turn : turns)
            for (const auto &[id, highest] : chain)
                if (turn.branchId == id && turn.ordinal <= highest) {
                    // A turn is on one branch only, so the first match settles it and it cannot be
                    // listed twice.
                    out.append(turn);
                    break;
                }
        // The list is in order of creation, not of ordinals. Equal ordinals keep the order in
        // which they were made.
        std::stable_sort(out.begin(), out.end(),
                         [](const ChatTurn &a, const ChatTurn &b) { return a.ordinal < b.ordinal; });
        return out;
    }
    // The pointer leads into the list itself, so a change through it alters the model. It is good
    // only until turns are added or the list is replaced. An unknown id gives null.
    ChatTurn *find(const QString &id)
    {
        for (ChatTurn &turn : turns)
            if (turn.id == id)
                return &turn;
        return nullptr;
    }
};

// Starts a call as a control does, dropping what it answers.
template <typename T> QCoro::Task<void> started(QCoro::Task<T> task)
{
    // The task was passed by value and so lives in this coroutine until it is done. Only its
    // result is dropped; an exception still goes on to whoever runs the returned task.
    co_await std::move(task);
}

ChatBubble markdownBubble(const QString &markdown)
{
    ChatMessagePart part;
    part.kind = ChatPartKind::markdown;
    part.text = markdown;
    return ChatBubble{{part}};
}

class ConversationControllerTest : public ::testing::Test
{
protected:
    // The work is in open() and close() so that a test can start over with a new controller in the
    // middle.
    void SetUp() override { open(); }
    void TearDown() override { close(); }

    void open()
    {
        // A new model also starts its ids at 100 again, so a round does not depend on the ones
        // before it.
        service = ServiceModel{};
        // The seeded turns have ordinals 1 and 2, so the first message sent on this branch gets 3.
        service.turns = {
            textTurn(QStringLiteral("u0"), 1, ChatMessageRole::user, QStringLiteral("早")),
            textTurn(QStringLiteral("a0"), 2, ChatMessageRole::assistant, QStringLiteral("早安"))};
        conversationClient = std::make_shared<FakeConversationRepository>();
        turnClient = std::make_shared<FakeTurnRepository>();
        attachmentClient = std::make_shared<FakeAttachmentRepository>();
        emojiClient = std::make_shared<FakeEmojiRepository>();
        ai = std::make_shared<FakeAiServiceRepository>();
        writer = std::make_shared<FakeChatConversationWriter>();
        // The emoji reads have standing answers, so no test needs to answer them by hand. The
        // preferences fail, and the conversation has to load all the same.
        emojiClient->listEmojiSendsCalls.answerWith(QList<EmojiSend>{});
        emojiClient->getEmojiPreferencesCalls.failWith(chatConnectivityFailure());
        ConversationControllerArguments args;
        args.conversationId = QStringLiteral("conv-1");
        args.conversationRepository = conversationClient;
        args.turnRepository = turnClient;
        args.attachmentRepository = attachmentClient;
        args.emojiRepository = emojiClient;
        args.aiServiceRepository = ai;
        args.mutationWriter = writer;
        args.attachmentPicker = std::make_shared<FakeChatAttachmentPicker>();
        args.clipboard = std::make_shared<FakeClipboard>();
        args.timers = timers.factory();
        // The arguments are moved away, but the fixture keeps its own shared pointers to the fakes
        // and answers the controller's requests through them.
        controller = std::make_unique<ConversationController>(std::move(args));
        fireAndForget(controller->load());
        // With these three answers the first load is complete: a connection with a model, the two
        // seeded turns and the conversation. The tests use state().conversation without a check
        // because of this.
        ai->listCalls.last().succeed(
            {chatConnection(QStringLiteral("c1"), {chatModel(QStringLiteral("m1"))})});
        turnClient->listTurnsCalls.last().succeed(service.visible(service.active));
        conversationClient->getConversationCalls.last().succeed(sampleConversation());
        // Clearing and then noting the load's own read keeps the indexes equal: snapshots[i]
        // belongs to listing call i.
        snapshots.clear();
        noteNewReads();
    }
    void close()
    {
        // The controller goes first, so late answers meet calls whose owner is gone. The rounds
        // repeat because one answer can let a waiting task make another call.
        controller.reset();
        for (int round = 0; round < 3; ++round) {
            turnClient->answerEverything();
            emojiClient->answerEverything();
            conversationClient->answerEverything();
            writer->answerEverything();
            QCoreApplication::processEvents();
        }
    }

    // The listing each read would have seen when it was made.
    void noteNewReads()
    {
        // One step can make several reads, hence a loop. It has to run after every step, before
        // the next one changes the model; otherwise a snapshot would show a later state than the
        // read could have seen.
        while (snapshots.size() < turnClient->listTurnsCalls.count())
            snapshots.push_back(service.visible(service.active));
    }
    // Gives the index rather than the call, because the same index finds the matching snapshot.
    std::optional<std::size_t> oldestOpenRead() const
    {
        for (std::size_t i = 0; i < turnClient->listTurnsCalls.count(); ++i)
            if (!turnClient->listTurnsCalls.at(i).isDone())
                return i;
        return std::nullopt;
    }
    const ConversationState &state() const { return controller->state(); }

    // What the user sees of a reply: the live text, or the text of its row.
    std::optional<QString> shownText(const QString &turnId) const
    {
        // The live run comes first: while it lasts, the reply's text is in the run's bubbles and
        // not in a row of the list.
        if (controller->liveTurnId() == turnId) {
            QString live;
            for (const auto &[index, bubble] : controller->run().state().bubbles)
                live += bubble;
            return live;
        }
        for (const ChatTurn &turn : state().turns)
            if (turn.id == turnId)
                return turn.plainText();
        // No value means that the reply is not on the screen at all, which is different from a
        // reply that is shown but still empty.
        return std::nullopt;
    }

    ServiceModel service;
    std::vector<QList<ChatTurn>> snapshots;
    std::shared_ptr<FakeConversationRepository> conversationClient;
    std::shared_ptr<FakeTurnRepository> turnClient;
    std::shared_ptr<FakeAttachmentRepository> attachmentClient;
    std::shared_ptr<FakeEmojiRepository> emojiClient;
    std::shared_ptr<FakeAiServiceRepository> ai;
    std::shared_ptr<FakeChatConversationWriter> writer;
    // Kept from one open() to the next. Declared before the controller, so it is destroyed after
    // it.
    RecordingTimers timers;
    std::unique_ptr<ConversationController> controller;
};

// Overlapping reloads, replies, sends and branch switches, with the sync up or failing, in seeded
// random orders. After every step the user sees what they did: each sent message, each reply's
// text once shown (until the service's committed text replaces it), and the branch they chose.
TEST_F(ConversationControllerTest, OverlappingEventsNeverHideWhatTheUserDidOrSaw)
{
    // 3000 seeds of 24 steps give 72000 states to check. The seed and the trail of steps are part
    // of every failure message, so a failing order can be repeated.
    constexpr int sequences = 3000;
    constexpr int steps = 24;
    for (int seed = 1; seed <= sequences; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        // SetUp() has already opened the controller for the first seed.
        if (seed > 1) {
            close();
            open();
        }
        // The standard fixes this generator's numbers for a given seed, and the steps below use
        // them with a plain remainder, so a seed gives the same draws on every platform.
        std::mt19937 random(seed);
        QHash<QString, qint64> sent;     // message id -> ordinal
        QHash<QString, qint64> ordinals; // reply id -> ordinal
        QHash<QString, QString> seen;    // reply id -> the longest text shown so far
        // The branch the user last made, with the highest ordinal it keeps from the branches
        // before it.
        std::optional<BranchChoice> chosen;
        // While this is set, the controller shows the new branch but the model's active branch is
        // still the old one.
        std::optional<QString> pendingSwitch; // the branch switch the failing sync holds back
        qint64 epoch = 0;
        int deltaSeq = 0;
        // The reply that the model has as streaming, and below it all the text pushed for it so
        // far. The text becomes the committed reply when the run ends.
        std::optional<QString> runTurn;
        QString runText;
        QStringList trail;

        for (int step = 0; step < steps; ++step) {
            const int kind = int(random() % 9);
            // A send or a branch asked for at another time need not make a request, and last()
            // would then answer an older call.
            const bool idle = !controller->isRunActive() && !state().sending && !state().pendingTurnActionId;
            switch (kind) {
            case 0:
                trail << QStringLiteral("refresh");
                fireAndForget(controller->reload());
                break;
            // Both kinds answer the oldest open read: kind 1 with the listing as it is now, kind 2
            // with the one from when the read was made. A read made before a send and answered the
            // old way lacks the new message, and the controller must still show it.
            case 1:
            case 2:
                if (const auto read = oldestOpenRead()) {
                    trail << (kind == 1 ? QStringLiteral("answer-new") : QStringLiteral("answer-old"));
                    turnClient->listTurnsCalls.at(*read).succeed(kind == 1 ? service.visible(service.active)
                                                                           : snapshots.at(*read));
                }
                break;
            case 3:
                if (runTurn && !turnClient->generationStreams.empty()) {
                    trail << QStringLiteral("delta");
                    // The step number makes each piece of text different, so a lost or swapped
                    // piece changes the whole.
                    const QString delta = QStringLiteral("字") + QString::number(step);
                    runText += delta;
                    // The text consists of one character and digits, so it needs no escaping
                    // inside the JSON string.
                    const QByteArray data = QByteArrayLiteral(R"({"bubble_index": 0, "delta": ")") +
                                            delta.toUtf8() + QByteArrayLiteral("\"}");
                    turnClient->generationStreams.back().feed->push(
                        runEvent("text.delta", ++deltaSeq, data.constData()));
                }
                break;
            case 4:
                if (runTurn && !turnClient->generationStreams.empty()) {
                    trail << QStringLiteral("end");
                    // The model commits the reply in the step that ends its run: listings taken
                    // from now on have the full text, while older snapshots still show it
                    // streaming without bubbles.
                    ChatTurn *reply = service.find(*runTurn);
                    reply->status = ChatTurnStatus::completed;
                    reply->bubbles = {markdownBubble(runText)};
                    turnClient->generationStreams.back().feed->push(runEvent("run.completed", ++deltaSeq));
                    runTurn.reset();
                }
                break;
            case 5:
                // The model's run has to be over too, so there is never more than one streaming
                // reply to keep track of.
                if (idle && !runTurn) {
                    trail << QStringLiteral("send");
                    fireAndForget(started(controller->send(QStringLiteral("问") + QString::number(step))));
                    // Taken from the controller, not from the model's active branch: while a
                    // switch is held back the two differ, and the message belongs to the branch
                    // the user sees.
                    const QString branch = state().conversation->activeBranchId;
                    const QList<ChatTurn> shown = service.visible(branch);
                    // The message follows the last visible turn and the reply follows the message:
                    // after the two seeded turns they get 3 and 4.
                    const qint64 ordinal = shown.isEmpty() ? 1 : shown.last().ordinal + 1;
                    ChatTurn user = textTurn(service.newId("u"), ordinal, ChatMessageRole::user,
                                             QStringLiteral("问") + QString::number(step));
                    user.branchId = branch;
                    ChatTurn reply =
                        sampleTurn(service.newId("a"), ordinal + 1, ChatMessageRole::assistant, branch);
                    // The reply is listed as streaming and without bubbles until its run ends, so
                    // its text comes from the stream alone until then.
                    reply.status = ChatTurnStatus::streaming;
                    service.turns << user << reply;
                    turnClient->createTurnCalls.last().succeed(
                        sampleStart(service.newId("run-"), user, reply.id));
                    sent.insert(user.id, user.ordinal);
                    ordinals.insert(reply.id, reply.ordinal);
                    runTurn = reply.id;
                    // Each run starts with an empty text and counts its events from 1 again.
                    runText.clear();
                    deltaSeq = 0;
                }
                break;
            // Two kinds of the same branching. In kind 6 the service switches at once; in kind 7
            // it goes on listing the old branch until the sync recovers.
            case 6:
            case 7:
                // A branch from a listed turn; the failing sync holds the switch back.
                if (idle && !runTurn && !pendingSwitch && !state().turns.isEmpty()) {
                    const ChatTurn from = state().turns.at(int(random() % state().turns.size()));
                    // A reply the service has not confirmed, or a turn the model does not know,
                    // cannot be forked from; the step then does nothing.
                    if (controller->isUnconfirmedReply(from.id) || !service.find(from.id))
                        break;
                    trail << (kind == 6 ? QStringLiteral("branch-up") : QStringLiteral("branch-offline"));
                    const QString branchId = service.newId("branch-");
                    // With no switch pending, the model's active branch is the one on the screen,
                    // so it is the right parent.
                    service.branches.insert(branchId, {service.active, from.ordinal});
                    fireAndForget(started(controller->branchFrom(from, QStringLiteral("支线"),
                                                                 std::make_shared<BranchProgress>())));
                    turnClient->createBranchCalls.last().succeed(
                        ConversationBranch{branchId, QStringLiteral("支线")});
                    // The writer answers with the new branch in both kinds. Only the model's
                    // active branch tells whether the service has followed.
                    Conversation switched = *state().conversation;
                    switched.activeBranchId = branchId;
                    if (kind == 6)
                        service.active = branchId;
                    else
                        pendingSwitch = branchId;
                    writer->updateCalls.last().succeed(switched);
                    chosen = BranchChoice{branchId, from.ordinal};
                    // What lay past the fork belongs to the branch left behind.
                    sent.removeIf([&](auto entry) { return entry.value() > from.ordinal; });
                    // The texts carry no ordinal, so it is looked up by reply id. After a fork at
                    // 2, a reply at 4 no longer has to be shown.
                    seen.removeIf([&](auto entry) { return ordinals.value(entry.key()) > from.ordinal; });
                }
                break;
            case 8:
                if (pendingSwitch) {
                    trail << QStringLiteral("sync-recovered");
                    // The model switches before the controller hears of it, and the pending branch
                    // is cleared in the same move. The epoch has to rise each time, because an
                    // unchanged one causes no read.
                    service.active = *std::exchange(pendingSwitch, std::nullopt);
                    controller->syncChanged(++epoch);
                }
                break;
            }
            noteNewReads();
            // Adds the steps taken so far to any failure below.
            SCOPED_TRACE(trail.join(QStringLiteral(" ")).toStdString());

            QStringList ids;
            for (const ChatTurn &turn : state().turns)
                ids << turn.id;
            for (auto entry = sent.cbegin(); entry != sent.cend(); ++entry)
                ASSERT_TRUE(ids.contains(entry.key()))
                    << "sent message " << entry.key().toStdString() << " hidden";
            if (runTurn || controller->liveTurnId())
                if (const std::optional<QString> text =
                        shownText(runTurn.value_or(*controller->liveTurnId()));
                    text && !text->isEmpty())
                    seen[runTurn.value_or(*controller->liveTurnId())] = *text;
            // A prefix is enough, because the text may grow: "字3" seen earlier still passes once
            // the reply reads "字3字7".
            for (auto entry = seen.cbegin(); entry != seen.cend(); ++entry) {
                const std::optional<QString> text = shownText(entry.key());
                ASSERT_TRUE(text && text->startsWith(entry.value()))
                    << "reply " << entry.key().toStdString() << " lost \"" << entry.value().toStdString()
                    << "\"";
            }
            if (chosen) {
                // A listing of the old branch must not take the user back to it.
                ASSERT_EQ(state().conversation->activeBranchId, chosen->branchId);
                // After a fork at 1, "u0" may stay, and a new turn with ordinal 2 may be shown if
                // it is on the chosen branch; "a0", also with ordinal 2 but on the old branch, may
                // not.
                for (const ChatTurn &turn : state().turns)
                    ASSERT_TRUE(turn.ordinal <= chosen->keepThrough || turn.branchId == chosen->branchId)
                        << "turn " << turn.id.toStdString() << " of another branch shown";
            }
            // An ASSERT leaves only the function it stands in, so a fatal failure inside a called
            // helper is caught here.
            if (HasFatalFailure())
                return;
        }
    }
}

// Refresh, then send: the listing the service gives meanwhile has the reply as a streaming turn
// without bubbles. The live reply stays, and once ended it stays shown until the committed text.
TEST_F(ConversationControllerTest, TheLiveReplyStaysOverItsStreamingTurnAndUntilItIsCommitted)
{
    // This read has index 1, after the one of the first load, and stays open while the message is
    // sent.
    fireAndForget(controller->reload());
    fireAndForget(started(controller->send(QStringLiteral("你好"))));
    const ChatTurn user = textTurn(QStringLiteral("u1"), 3, ChatMessageRole::user, QStringLiteral("你好"));
    ChatTurn streaming = sampleTurn(QStringLiteral("a1"), 4, ChatMessageRole::assistant);
    streaming.status = ChatTurnStatus::streaming;
    turnClient->createTurnCalls.last().succeed(sampleStart(QStringLiteral("run-1"), user, streaming.id));
    turnClient->generationStreams.back().feed->push(
        runEvent("text.delta", 1, R"({"bubble_index": 0, "delta": "在"})"));
    const QList<ChatTurn> before = service.visible(service.active);
    // The read made before the send is answered after it, and with the reply as an empty streaming
    // turn. That row must not push the live text aside.
    turnClient->listTurnsCalls.at(1).succeed(before + QList<ChatTurn>{user, streaming});
    // Read again for the send, and answered as the service does while the reply streams.
    ASSERT_EQ(turnClient->listTurnsCalls.count(), 3u);
    turnClient->listTurnsCalls.at(2).succeed(before + QList<ChatTurn>{user, streaming});
    EXPECT_EQ(controller->liveTurnId(), QStringLiteral("a1"));
    // The streaming row is left out of the list while the reply is live, so the user's message is
    // the last turn.
    EXPECT_EQ(state().turns.last().id, QStringLiteral("u1"));
    EXPECT_EQ(controller->run().state().bubbles.at(0), QStringLiteral("在"));

    // The run ends: until the end's reload is answered, the reply shows as a turn with its text,
    // offered for copying only.
    turnClient->generationStreams.back().feed->push(runEvent("run.completed", 2));
    EXPECT_FALSE(controller->liveTurnId());
    ASSERT_EQ(state().turns.last().id, QStringLiteral("a1"));
    EXPECT_EQ(state().turns.last().plainText(), QStringLiteral("在"));
    EXPECT_TRUE(controller->isUnconfirmedReply(QStringLiteral("a1")));
    // A listing that still has it streaming keeps ours; the committed one replaces it.
    turnClient->listTurnsCalls.last().succeed(before + QList<ChatTurn>{user, streaming});
    EXPECT_EQ(state().turns.last().plainText(), QStringLiteral("在"));
    fireAndForget(controller->reload());
    // The committed text is longer than the streamed one, so the checks can tell which of the two
    // is shown.
    const ChatTurn committed =
        textTurn(QStringLiteral("a1"), 4, ChatMessageRole::assistant, QStringLiteral("在呢"));
    turnClient->listTurnsCalls.last().succeed(before + QList<ChatTurn>{user, committed});
    // The whole turn is compared, not just its text: nothing of the controller's own row may be
    // left.
    EXPECT_EQ(state().turns.last(), committed);
    EXPECT_FALSE(controller->isUnconfirmedReply(QStringLiteral("a1")));
}

// A send and a retry each change the screen twice: once as they are asked for, once as their run
// starts (its stream opening on the way is part of that one change, not one of its own).
TEST_F(ConversationControllerTest, ASendAndARetryAreTwoChangesEach)
{
    const ChatTurn user = textTurn(QStringLiteral("u1"), 3, ChatMessageRole::user, QStringLiteral("你好"));
    // Asking and answering are separate functions, so the signals can be counted between the two.
    struct Case
    {
        const char *what;
        std::function<void()> ask;
        std::function<void()> answer;
    };
    // The functions look up the controller and its turns when they are called, so they work on the
    // one that open() has just made.
    const std::vector<Case> cases = {
        {"a send", [&] { fireAndForget(started(controller->send(QStringLiteral("你好")))); },
         [&] {
             turnClient->createTurnCalls.last().succeed(
                 sampleStart(QStringLiteral("run-1"), user, QStringLiteral("a1")));
         }},
        {"a retry", [&] { fireAndForget(controller->retryTurn(state().turns.last())); },
         [&] {
             // The retry answers with a new reply id for the same first message, not with the id
             // of the retried reply.
             turnClient->retryTurnCalls.last().succeed(
                 sampleStart(QStringLiteral("run-2"), state().turns.first(), QStringLiteral("a0-again")));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the seeded turns, so the last turn that the retry uses is the
        // finished reply "a0" and not something left by the send.
        close();
        open();
        int changes = 0;
        // Connected after open(), so the changes of the first load are not counted.
        const QMetaObject::Connection counting =
            QObject::connect(controller.get(), &ConversationController::changed, [&] { ++changes; });
        c.ask();
        // Subtracting what was counted up to here leaves the changes caused by the answer alone.
        const int asked = changes;
        c.answer();
        EXPECT_EQ(changes - asked, 1);
        EXPECT_TRUE(controller->isRunActive());
        // The counter ends with this round of the loop, while the controller lives on until the
        // next close(); a later signal would write to a variable that is gone.
        QObject::disconnect(counting);
    }
}

// A branch made while the sync fails shows at once and keeps what is sent on it; the sync's
// recovery reloads the conversation once, and the service's listing then confirms it all.
TEST_F(ConversationControllerTest, ABranchHeldBackByTheSyncShowsAndReloadsWhenTheSyncRecovers)
{
    // Sets the epoch that the later calls are measured against: 5 again changes nothing, 6 means
    // that the sync has recovered.
    controller->syncChanged(5);
    // The fork is at "u0" with ordinal 1, so of the two seeded turns only this one stays.
    const ChatTurn from = state().turns.first();
    fireAndForget(started(
        controller->branchFrom(from, QStringLiteral("离线分支"), std::make_shared<BranchProgress>())));
    turnClient->createBranchCalls.last().succeed(
        ConversationBranch{QStringLiteral("b-2"), QStringLiteral("离线分支")});
    Conversation switched = sampleConversation();
    switched.activeBranchId = QStringLiteral("b-2");
    writer->updateCalls.last().succeed(switched);
    // The list is cut as soon as the switch is stored, before the reload it causes is answered.
    ASSERT_EQ(state().turns.size(), 1);
    // The switch's reload lists the old branch still.
    turnClient->listTurnsCalls.last().succeed(service.visible(service.active));
    ASSERT_EQ(state().turns.size(), 1);

    fireAndForget(started(controller->send(QStringLiteral("新的问题"))));
    // The send has to carry the new branch although the service does not list it yet; otherwise
    // the message would land on the old one.
    EXPECT_EQ(turnClient->createTurnCalls.argsAt(0).conversation.activeBranchId, QStringLiteral("b-2"));
    // Ordinal 2 is also that of "a0" on the old branch, so only the branch id tells the two apart.
    ChatTurn user = textTurn(QStringLiteral("u9"), 2, ChatMessageRole::user, QStringLiteral("新的问题"));
    user.branchId = QStringLiteral("b-2");
    turnClient->createTurnCalls.last().succeed(
        sampleStart(QStringLiteral("run-9"), user, QStringLiteral("a9")));
    turnClient->generationStreams.back().feed->push(
        runEvent("text.delta", 1, R"({"bubble_index": 0, "delta": "答"})"));
    turnClient->generationStreams.back().feed->push(runEvent("run.completed", 2));
    // The model was never told of the new branch and lists "u0" and "a0". The controller has to
    // drop "a0" and keep the two turns sent since.
    turnClient->listTurnsCalls.last().succeed(service.visible(service.active));
    QStringList ids;
    for (const ChatTurn &turn : state().turns)
        ids << turn.id;
    EXPECT_EQ(ids, (QStringList{QStringLiteral("u0"), QStringLiteral("u9"), QStringLiteral("a9")}));

    // An unchanged epoch reads nothing; a risen one reads once.
    const std::size_t reads = turnClient->listTurnsCalls.count();
    controller->syncChanged(5);
    EXPECT_EQ(turnClient->listTurnsCalls.count(), reads);
    controller->syncChanged(6);
    ASSERT_EQ(turnClient->listTurnsCalls.count(), reads + 1);
    // The service now lists the reply itself, on the new branch and with the same text, which ends
    // its unconfirmed state.
    ChatTurn reply = textTurn(QStringLiteral("a9"), 3, ChatMessageRole::assistant, QStringLiteral("答"));
    reply.branchId = QStringLiteral("b-2");
    turnClient->listTurnsCalls.last().succeed({service.turns.first(), user, reply});
    EXPECT_FALSE(controller->isUnconfirmedReply(QStringLiteral("a9")));
    EXPECT_EQ(state().turns.last(), reply);
}

// After the settings page, a connection without a usable model is not chosen again while another
// one has a model.
TEST_F(ConversationControllerTest, AConnectionWithoutAUsableModelIsChosenOnlyWhenNoOtherHasOne)
{
    // The second argument makes the model unusable, so this connection has a model but none that
    // can be chosen.
    const AiServiceConnection empty =
        chatConnection(QStringLiteral("c0"), {chatModel(QStringLiteral("x"), false)});
    const AiServiceConnection usable =
        chatConnection(QStringLiteral("c1"), {chatModel(QStringLiteral("m1"))});
    // wanted is the id chosen before, if there was one; chosen is the id expected now. No value
    // means no connection.
    struct Case
    {
        QList<AiServiceConnection> connections;
        std::optional<QString> wanted;
        std::optional<QString> chosen;
    };
    // A wanted connection is kept if it has a usable model, else one that has takes its place. If
    // none has, "c0" is still chosen, even when the wanted id no longer exists. Only an empty list
    // gives no choice.
    const Case cases[] = {
        {{empty, usable}, QStringLiteral("c0"), QStringLiteral("c1")},
        {{empty, usable}, std::nullopt, QStringLiteral("c1")},
        {{usable, empty}, QStringLiteral("c1"), QStringLiteral("c1")},
        {{empty}, QStringLiteral("c0"), QStringLiteral("c0")},
        {{empty}, QStringLiteral("gone"), QStringLiteral("c0")},
        {{}, QStringLiteral("c0"), std::nullopt},
    };
    for (const Case &entry : cases) {
        // The rule depends only on the list and the wanted id, so it is called without the
        // fixture's controller.
        const std::optional<AiServiceConnection> chosen =
            ConversationController::chooseConnectionAmong(entry.connections, entry.wanted);
        // Comparing ids as optionals lets "nothing chosen" be checked in the same way as a choice.
        EXPECT_EQ(chosen ? std::optional<QString>(chosen->id) : std::nullopt, entry.chosen);
    }
}

} // namespace
} // namespace ovrel::test
