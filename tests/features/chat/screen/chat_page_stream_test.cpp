/*
 * Checks how the chat page follows a reply while its run streams, from the first event to the
 * stored turn that replaces the live text. Tests push events into the fake feed of the newest
 * stream, fire reconnect timers by hand and answer reloads themselves, so each state in between
 * can be inspected. Events carry a sequence number; the last one applied decides where a reconnect
 * resumes and which repeats are dropped. A terminal event ends the run and starts one reload, and
 * the live text stays until that reload is answered. Reloads overlap with sends and new runs here,
 * so the order in which answers are given is often what a test is about.
 */
#include "features/chat/chat_bubble_views.h"
#include "features/chat/chat_scroll_controller.h"
#include "features/chat/composer_panel.h"
#include "features/chat/transcript_delegate.h"
#include "features/chat/turn_view.h"
#include "support/chat_page_harness.h"
#include "support/manual_timers.h"
#include "support/task_runner.h"
#include "widgets/markdown/selectable_list_view.h"
#include "widgets/markdown/selectable_text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <chrono>
#include <stdexcept>

namespace ovrel::test {
namespace {

using std::chrono::milliseconds;

// Shown once the automatic reconnects are used up. The same text is expected in the page's status
// message and in the label beside the resume button.
const QString broken = QStringLiteral("流式连接已中断。回复任务不会自动重提，可从最后一个事件继续接收。");

// A reply as the service lists it while its run streams: no bubbles yet.
ChatTurn streamingTurn(const QString &id, qint64 ordinal)
{
    // The status is what sets this turn apart from a finished one: the page keeps such a turn out
    // of its stored turns and shows the live reply in its place.
    ChatTurn turn = sampleTurn(id, ordinal, ChatMessageRole::assistant);
    turn.status = ChatTurnStatus::streaming;
    return turn;
}

class ChatPageStreamTest : public ChatPageHarness
{
protected:
    // Looks up the newest stream on each call, so after a reconnect it returns the new feed. A
    // test that needs the earlier feed has to keep the pointer, as the one about an earlier run
    // does.
    std::shared_ptr<FakeEventFeed<RunEvent>> feed() { return lastStream().feed; }
    // Answers the reload with index `index` (turns and emoji sends).
    void answerReload(std::size_t index, QList<ChatTurn> turns)
    {
        // One index serves both logs only while they grow together. An "emoji.sent" event reads
        // the emoji sends alone and shifts them apart, so the test that pushes it answers with
        // last() instead.
        emojiClient->listEmojiSendsCalls.at(index).succeed(QList<EmojiSend>{});
        turnClient->listTurnsCalls.at(index).succeed(std::move(turns));
    }
    QAbstractButton *resumeButton() const
    {
        return find<QAbstractButton>(QStringLiteral("chat-resume-stream-button"));
    }
};

TEST_F(ChatPageStreamTest, ResumesAfterTheLastAppliedEventAndIgnoresRepeats)
{
    openWithRun();
    EXPECT_EQ(lastStream().lastAppliedSeq, 0);
    // Seven deltas of one character each leave 7 as the last applied number, which the reopened
    // stream must ask to continue after.
    for (int seq = 1; seq <= 7; ++seq)
        feed()->push(runEvent("text.delta", seq, R"({"bubble_index": 0, "delta": "字"})"));
    EXPECT_FALSE(probe().connecting());
    feed()->fail(chatConnectivityFailure());
    EXPECT_TRUE(probe().connecting());
    ASSERT_EQ(timers.fire(), 1);
    ASSERT_EQ(turnClient->generationStreams.size(), 2u);
    EXPECT_EQ(lastStream().id, QStringLiteral("run-1"));
    EXPECT_EQ(lastStream().lastAppliedSeq, 7);

    // The service may repeat an event after a reconnect. Number 7 was already applied, so its text
    // must not be added, while number 8 below is new and is.
    feed()->push(runEvent("text.delta", 7, R"({"bubble_index": 0, "delta": "重"})"));
    EXPECT_EQ(probe().streamingBubbles().at(0), QStringLiteral("字字字字字字字"));
    feed()->push(runEvent("text.delta", 8, R"({"bubble_index": 0, "delta": "新"})"));
    EXPECT_EQ(probe().streamingBubbles().at(0), QStringLiteral("字字字字字字字新"));
    EXPECT_EQ(probe().lastEventSeq(), 8);
}

// The live reply is painted in parts and moved as pixels while it grows at the end of the
// transcript: what the screen holds must be what painting the transcript afresh gives.
TEST_F(ChatPageStreamTest, TheGrowingReplyOnScreenIsWhatAFreshPaintShows)
{
    openWithRun();
    const QString script = QStringLiteral(
        "## 计划\n\n我们先整理需求，再**逐步**实现。每一步都可以单独测试，失败时给出明确的提示，"
        "而不是静默地丢弃用户填写的内容。\n\n1. 读取配置\n2. 合并默认值\n   - 空字符串视为未填写\n"
        "3. 写回磁盘\n\n```cpp\nint main()\n{\n    return run();\n}\n```\n\n> 注意：临时文件必须与"
        "目标文件位于同一目录。\n\n| 字段 | 说明 |\n|:--|:--|\n| version | 格式的版本 |\n"
        "| theme | 浅色或深色 |\n\n这样处理之后，即使程序在写入过程中崩溃，原来的配置也不会损坏。"
        "如果还需要支持旧版本，可以在读取时做一次迁移，迁移的结果同样先写入临时文件，再替换原文件。"
        "最后补上测试：每个分支一个用例，边界值各一个，失败的路径也要覆盖到。\n");
    QWidget *viewport = probe().transcriptList()->viewport();
    // Reads the pixels the window currently holds, without asking the widgets to paint. The
    // viewport's position is mapped into the window because the grab is taken relative to that
    // window.
    const auto onScreen = [&] {
        const QPoint at = viewport->mapTo(viewport->window(), QPoint());
        return viewport->screen()
            ->grabWindow(viewport->window()->winId(), at.x(), at.y(), viewport->width(), viewport->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    // There may be no animation object at all, so a null pointer counts as not scrolling.
    const auto scrolling = [&] {
        const QPropertyAnimation *animation = probe().scrollController()->animation();
        return animation && animation->state() == QAbstractAnimation::Running;
    };
    qint64 seq = 0;
    int compared = 0;
    // The cuts ignore the Markdown syntax, so a marker can arrive in halves and a block can change
    // its kind and height when the next piece completes it.
    for (qsizetype at = 0; at < script.size(); at += 7) {
        RunEvent event = runEvent("text.delta", ++seq);
        event.data["bubble_index"] = 0;
        event.data["delta"] = script.mid(at, 7).toStdString();
        feed()->push(std::move(event));
        settle();
        // Compares after every sixth delta and after the last one, whose piece reaches the end of
        // the script. The deltas in between are only settled, so that partial paints pile up
        // before a comparison.
        if (seq % 6 != 0 && at + 7 < script.size())
            continue;
        // While the scroll animation runs, the two grabs could catch different positions; the
        // comparison is valid only once the view stands still.
        ASSERT_TRUE(waitUntil([&] { return !scrolling(); }));
        settle();
        // grab() renders the viewport and its children anew. Both images are converted to the same
        // format first, since QImage treats images of different formats as unequal.
        ASSERT_EQ(onScreen(), viewport->grab().toImage().convertToFormat(QImage::Format_RGB32))
            << "after " << seq << " deltas";
        ++compared;
    }
    EXPECT_EQ(probe().streamingBubbles().at(0), script);
    // The reply outgrew the view, so the later comparisons saw it scrolled.
    EXPECT_GT(probe().transcriptList()->verticalScrollBar()->maximum(), 0);
    // Guards against a script shortened until the test proves little. Nine comparisons need at
    // least 49 deltas: those at 6, 12 and so on up to 48, plus the last one.
    EXPECT_GE(compared, 9);
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    // The filter stays installed for as long as this object lives; Qt drops it when the counter is
    // destroyed, so a counter in a loop body counts for one pass only.
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // Passing the event on to the base class leaves it unfiltered, so the widget still paints
        // as usual.
        return QObject::eventFilter(watched, event);
    }
};

// A reply taller than the view grows at the end the transcript follows: each delta paints the live
// text once, after the rows moved up, not first where its new lines stood and again after the move.
TEST_F(ChatPageStreamTest, EachDeltaAtTheFollowedEndPaintsTheLiveTextOnce)
{
    ChatPageArguments args = arguments();
    // With no animation the view jumps to the new end in one move. A running animation would paint
    // the text at positions in between and spoil the count.
    args.scrollAnimation = milliseconds(0);
    openWithRun(std::move(args));
    SelectableListView *list = probe().transcriptList();
    QScrollBar *bar = list->verticalScrollBar();
    qint64 seq = 0;
    const auto delta = [&](const QString &text) {
        RunEvent event = runEvent("text.delta", ++seq);
        event.data["bubble_index"] = 0;
        event.data["delta"] = text.toStdString();
        feed()->push(std::move(event));
        settle();
    };
    // Adds paragraphs until the scroll bar gets a range, which means the reply is taller than the
    // view. The limit of 60 keeps the loop finite if that does not happen, and the assertion after
    // it then reports it.
    for (int line = 0; line < 60 && bar->maximum() == 0; ++line)
        delta(QStringLiteral("第 %1 行：模型继续生成这一段文字。\n\n").arg(line));
    ASSERT_GT(bar->maximum(), 0) << "the reply never outgrew the view";
    auto *item = qobject_cast<StreamingTurnItem *>(list->viewForRow(list->rowCount() - 1));
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->selectableTexts().size(), 1);
    // The text so far ends with a blank line, so the first piece opens a new paragraph. The second
    // finishes that paragraph and opens another, so both make the reply taller.
    for (const QString &piece : {QStringLiteral("又一句，"), QStringLiteral("新的一段。\n\n下一段开头")}) {
        const int end = bar->maximum();
        // Created after the previous delta has settled and anew for each piece, so that only the
        // paints caused by the next delta are counted.
        PaintCounter paints(item->selectableTexts().first());
        delta(piece);
        EXPECT_GT(bar->maximum(), end) << qPrintable(piece);
        EXPECT_EQ(bar->value(), bar->maximum()) << qPrintable(piece);
        // A count of 2 would mean the text was painted once at its old position and once more
        // after the rows moved.
        EXPECT_EQ(paints.count, 1) << qPrintable(piece);
    }
}

// Deltas inside a frame wait for its end; the end of the run shows the whole reply at once, frame
// or not.
TEST_F(ChatPageStreamTest, TheLiveReplyIsPacedByFramesAndItsEndShowsItWhole)
{
    ManualTimers frames;
    ChatPageArguments args = arguments();
    // Frames now end only when the test calls expireAll, so what is shown inside a frame does not
    // depend on the speed of the machine.
    args.liveFrames = frames.factory();
    openWithRun(std::move(args));
    SelectableListView *list = probe().transcriptList();
    // Pending events are drained before the row is looked up, so that changes the page has queued
    // for the list are in place.
    const auto lastRow = [&] {
        drainEvents();
        return list->viewForRow(list->rowCount() - 1);
    };
    // Reads the text the row really shows, not the text the page has received. It is empty when
    // the last row is not a live reply.
    const auto liveShown = [&] {
        auto *item = qobject_cast<StreamingTurnItem *>(lastRow());
        return item ? item->turn()->shownBubbles().value(0) : QString();
    };

    qint64 seq = 0;
    feed()->push(runEvent("text.delta", ++seq, R"({"bubble_index": 0, "delta": "第一句。"})"));
    EXPECT_EQ(liveShown(), QStringLiteral("第一句。"));
    // The first delta was shown at once and opened a frame. These twenty fall inside it, so the
    // row must keep showing the first sentence until the frame expires.
    for (int i = 0; i < 20; ++i)
        feed()->push(runEvent("text.delta", ++seq, R"({"bubble_index": 0, "delta": "又一句。"})"));
    EXPECT_EQ(liveShown(), QStringLiteral("第一句。"));
    frames.expireAll();
    const QString whole = QStringLiteral("第一句。") + QStringLiteral("又一句。").repeated(20);
    EXPECT_EQ(liveShown(), whole);
    // The frame that render began ends without deltas: the next one shows at once, the one after
    // it waits.
    frames.expireAll();
    feed()->push(runEvent("text.delta", ++seq, R"({"bubble_index": 0, "delta": "最后"})"));
    feed()->push(runEvent("text.delta", ++seq, R"({"bubble_index": 0, "delta": "一句。"})"));
    EXPECT_EQ(liveShown(), whole + QStringLiteral("最后"));
    // "一句。" is still waiting for its frame here. The end of the run must not lose it, so the kept
    // row has to hold both halves although no frame expired and the reload is unanswered.
    feed()->push(runEvent("run.completed", ++seq));
    auto *kept = qobject_cast<TurnView *>(lastRow());
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->selectableTexts().size(), 1);
    // Copies from position 0 to the text's full length, which gives the whole content of the row
    // for comparison.
    EXPECT_EQ(kept->selectableTexts().first()->copyText(0, kept->selectableTexts().first()->textLength()),
              whole + QStringLiteral("最后一句。"));
}

TEST_F(ChatPageStreamTest, ThreeBreaksReconnectAfterGrowingDelaysThenWaitForTheUser)
{
    openWithRun();
    // A connectivity failure, a failure from elsewhere and an early end all count as breaks.
    feed()->fail(chatConnectivityFailure());
    timers.fire();
    feed()->fail(std::runtime_error("socket"));
    timers.fire();
    feed()->end();
    timers.fire();
    EXPECT_EQ(timers.durations(),
              (std::vector<milliseconds>{milliseconds(350), milliseconds(900), milliseconds(2000)}));
    // The first stream and three reconnects make 4.
    EXPECT_EQ(turnClient->generationStreams.size(), 4u);
    // The fourth break in a row finds no delay left: no timer is started, the page stops
    // connecting and the banner asks the user instead.
    feed()->fail(chatConnectivityFailure());
    EXPECT_EQ(timers.running(), 0);
    EXPECT_EQ(timers.starts().size(), 3u);
    EXPECT_FALSE(probe().connecting());
    EXPECT_EQ(probe().statusMessage(), broken);
    EXPECT_EQ(find<QLabel>(QStringLiteral("chat-stream-error-text"))->text(), broken);
    ASSERT_TRUE(resumeButton()->isVisible());

    // "继续接收" allows three more. Pressed from the keyboard, it hides as the stream opens again and
    // the stop button takes the focus.
    QApplication::setActiveWindow(page());
    resumeButton()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return resumeButton()->hasFocus(); }));
    // The resume button hides while it holds the focus. Unless the page hands the focus on, a
    // keyboard user would lose their place.
    QTest::keyClick(resumeButton(), Qt::Key_Space);
    EXPECT_TRUE(find<QWidget>(QStringLiteral("stop-generation-button"))->hasFocus());
    EXPECT_FALSE(probe().statusMessage());
    EXPECT_EQ(turnClient->generationStreams.size(), 5u);
    for (int i = 0; i < 3; ++i) {
        feed()->end();
        timers.fire();
    }
    // Resuming by hand restored the full allowance, so again it is the fourth break, after three
    // reconnects, that brings the banner back.
    feed()->end();
    // The log holds both rounds. The second begins at 350 again, which shows that the count was
    // reset and did not continue from 2000.
    EXPECT_EQ(timers.durations(),
              (std::vector<milliseconds>{milliseconds(350), milliseconds(900), milliseconds(2000),
                                         milliseconds(350), milliseconds(900), milliseconds(2000)}));
    EXPECT_EQ(probe().statusMessage(), broken);
}

TEST_F(ChatPageStreamTest, AnAppliedEventResetsTheCount)
{
    openWithRun();
    feed()->end();
    timers.fire();
    // A reconnect alone does not clear the count; an event that is applied over the new stream
    // does. The next break therefore waits 350 again and not 900.
    feed()->push(runEvent("bubble.started", 1, R"({"bubble_index": 0})"));
    EXPECT_EQ(probe().reconnectAttempts(), 0);
    feed()->end();
    EXPECT_EQ(timers.durations(), (std::vector<milliseconds>{milliseconds(350), milliseconds(350)}));
}

TEST_F(ChatPageStreamTest, TheEndAfterATerminalEventReconnectsNothing)
{
    openWithRun();
    feed()->push(runEvent("run.completed", 1));
    // A stream normally closes after its last event. With the run already over, that end must not
    // be taken for a break.
    feed()->end();
    EXPECT_TRUE(timers.starts().empty());
    EXPECT_FALSE(probe().activeRunId());
    EXPECT_FALSE(probe().statusMessage());
    EXPECT_EQ(turnClient->listTurnsCalls.count(), 2u); // the load and the run's reload
}

TEST_F(ChatPageStreamTest, AChatFailureOfAnotherKindShowsItsMessageAtOnce)
{
    openWithRun();
    const ChatRepositoryException malformed(FailureKind::protocol,
                                            QStringLiteral("流式响应格式异常，请重新连接。"));
    // Only connectivity failures, foreign exceptions and early ends are retried by timer. For a
    // protocol failure no timer starts, and the user gets the failure's own message and the resume
    // button.
    feed()->fail(malformed);
    EXPECT_TRUE(timers.starts().empty());
    EXPECT_EQ(probe().statusMessage(), malformed.message());
    EXPECT_FALSE(probe().connecting());
    ASSERT_TRUE(resumeButton()->isVisible());
    QTest::mouseClick(resumeButton(), Qt::LeftButton);
    EXPECT_EQ(turnClient->generationStreams.size(), 2u);
    EXPECT_TRUE(probe().connecting());
}

TEST_F(ChatPageStreamTest, AnEarlierRunsEventsAndTimersDoNothing)
{
    auto first = openWithRun();
    // The pointer to the first feed is kept, because feed() will return the second run's feed once
    // that run begins.
    first->end(); // run-1 waits to reconnect
    ASSERT_TRUE(probe().reconnectArmed());
    probe().beginGeneration(sampleStart(QStringLiteral("run-2"), sampleTurn(QStringLiteral("u2"), 5)), false);
    EXPECT_FALSE(probe().reconnectArmed());
    // Nothing fires because beginning the second run dropped the timer that was armed for the
    // first. Otherwise it would open a stream for a run the page has left.
    EXPECT_EQ(timers.fire(), 0);
    ASSERT_EQ(turnClient->generationStreams.size(), 2u);
    auto second = feed();
    EXPECT_EQ(lastStream().id, QStringLiteral("run-2"));
    second->push(runEvent("text.delta", 1, R"({"bubble_index": 0, "delta": "二"})"));
    // Number 2 is higher than the last one applied, so the check for repeats would let it through.
    // It has to be ignored because it comes from the earlier run's feed.
    first->push(runEvent("text.delta", 2, R"({"bubble_index": 0, "delta": "一"})"));
    EXPECT_EQ(probe().streamingBubbles().at(0), QStringLiteral("二"));
    EXPECT_EQ(turnClient->generationStreams.size(), 2u);
}

TEST_F(ChatPageStreamTest, BuildsTheLiveReplyFromBubbleEvents)
{
    openWithRun();
    qint64 seq = 0;
    // Numbers each event one higher than the one before, so none of the events below can be
    // dropped as a repeat; where one has no effect, its data is the reason.
    const auto push = [&](const char *name, const char *data) { feed()->push(runEvent(name, ++seq, data)); };
    push("bubble.started", R"({"bubble_index": 0})");
    EXPECT_EQ(probe().streamingBubbles(), (std::map<qint64, QString>{{0, QString()}}));
    push("text.delta", R"({"bubble_index": 0, "delta": "你"})");
    push("text.delta", R"({"bubble_index": 1, "delta": "好"})"); // no start: the bubble begins empty
    push("bubble.started", R"({"bubble_index": 1})");            // keeps its text
    // From here on the data is malformed: an index that is a floating-point number or a string,
    // then a delta that is a number or absent. None of these may change a bubble or create bubble
    // 2.
    push("text.delta", R"({"bubble_index": 1.0, "delta": "x"})");
    push("text.delta", R"({"bubble_index": "1", "delta": "x"})");
    push("bubble.started", R"({"bubble_index": 2.0})");
    push("text.delta", R"({"bubble_index": 0, "delta": 5})");
    push("text.delta", R"({"bubble_index": 0})");
    EXPECT_EQ(probe().streamingBubbles(),
              (std::map<qint64, QString>{{0, QStringLiteral("你")}, {1, QStringLiteral("好")}}));
    // Events with unusable data still count as applied. If they did not, a reconnect would ask for
    // them again.
    EXPECT_EQ(probe().lastEventSeq(), seq);
    EXPECT_EQ(turnClient->listTurnsCalls.count(), 1u);
}

TEST_F(ChatPageStreamTest, CommitAndUsageWaitForTheRunsOneReloadAndStickerEventsReachTheirSteps)
{
    openWithRun();
    feed()->push(runEvent("message.committed", 1));
    feed()->push(runEvent("usage.available", 2));
    EXPECT_EQ(turnClient->listTurnsCalls.count(), 1u);
    EXPECT_EQ(emojiClient->listEmojiSendsCalls.count(), 1u);
    // A sent sticker is read through the emoji sends alone, without touching the turns, so only
    // that log grows.
    feed()->push(runEvent("emoji.sent", 3));
    EXPECT_EQ(turnClient->listTurnsCalls.count(), 1u);
    EXPECT_EQ(emojiClient->listEmojiSendsCalls.count(), 2u);

    // Here the turn id is a number and in the next event the job id is absent. Both are needed as
    // strings before the job is read.
    feed()->push(runEvent("emoji.generation_queued", 4,
                          R"({"image_generation_job_id": "job-1", "assistant_turn_id": 7})"));
    feed()->push(runEvent("emoji.generation_queued", 5, R"({"assistant_turn_id": "a1"})"));
    feed()->push(runEvent("emoji.generation_queued", 6,
                          R"({"image_generation_job_id": "job-1", "assistant_turn_id": "a1"})"));
    // Only the complete event reads its job.
    ASSERT_EQ(emojiClient->getEmojiImageGenerationJobCalls.count(), 1u);
    EXPECT_EQ(emojiClient->getEmojiImageGenerationJobCalls.argsAt(0), QStringLiteral("job-1"));

    // Three decisions for the same turn: one with another recommendation, one whose decision is a
    // plain string instead of an object, and the complete one. Only the last may set the
    // suggestion.
    feed()->push(runEvent("emoji.decision", 7,
                          R"({"decision": {"recommendation": "SEND_EXISTING"}, "assistant_turn_id": "a1"})"));
    EXPECT_FALSE(probe().suggestedEmojiTurnId());
    feed()->push(
        runEvent("emoji.decision", 8, R"({"decision": "ASK_IMAGE_GENERATION", "assistant_turn_id": "a1"})"));
    EXPECT_FALSE(probe().suggestedEmojiTurnId());
    feed()->push(
        runEvent("emoji.decision", 9,
                 R"({"decision": {"recommendation": "ASK_IMAGE_GENERATION"}, "assistant_turn_id": "a1"})"));
    EXPECT_EQ(probe().suggestedEmojiTurnId(), QStringLiteral("a1"));
    // An unknown event name moves the sequence on and leaves the run active, so a new kind of
    // event does not end or block the stream.
    feed()->push(runEvent("something.else", 10));
    EXPECT_EQ(probe().lastEventSeq(), 10);
    EXPECT_TRUE(probe().activeRunId());

    // The finished reply is read once, at the run's end.
    feed()->push(runEvent("run.completed", 11));
    EXPECT_EQ(turnClient->listTurnsCalls.count(), 2u);
    // Answered with last(), because "emoji.sent" made the emoji log longer than the turns log and
    // one index would not fit both.
    emojiClient->listEmojiSendsCalls.last().succeed(QList<EmojiSend>{});
    turnClient->listTurnsCalls.last().succeed(
        QList<ChatTurn>{sampleTurn(QStringLiteral("u1"), 1),
                        sampleTurn(QStringLiteral("a1"), 2, ChatMessageRole::assistant)});
    EXPECT_EQ(probe().turns().size(), 2);
    EXPECT_EQ(turnClient->listTurnsCalls.count(), 2u);
}

TEST_F(ChatPageStreamTest, TerminalEventsEndTheRunWithTheirBanner)
{
    struct Row
    {
        const char *event;
        const char *data;
        // Empty where the run ended as wanted and the page must show no message at all.
        std::optional<QString> banner;
    };
    const QString failed = QStringLiteral("AI 服务未能完成回复，请检查服务配置。");
    // For "run.failed" the error's title is used only if it is a non-empty string inside an error
    // object. A missing, empty or numeric title, or an error that is itself a string, falls back
    // to the general text.
    const std::vector<Row> rows{
        {"run.completed", "{}", std::nullopt},
        {"emoji.completed", "{}", std::nullopt},
        {"run.stopped", "{}", QStringLiteral("已停止生成。")},
        {"run.interrupted", "{}", QStringLiteral("回复已中断，可以手动重试。")},
        {"run.unknown", "{}", QStringLiteral("供应商状态未知，不会自动重试或重复计费。")},
        {"run.failed", R"({"error": {"title": "额度已用完"}})", QStringLiteral("额度已用完")},
        {"run.failed", "{}", failed},
        {"run.failed", R"({"error": {"code": "x"}})", failed},
        {"run.failed", R"({"error": {"title": ""}})", failed},
        {"run.failed", R"({"error": {"title": 42}})", failed},
        {"run.failed", R"({"error": "额度已用完"})", failed},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.event) + " " + row.data);
        openWithRun();
        feed()->push(runEvent("text.delta", 1, R"({"bubble_index": 0, "delta": "半"})"));
        feed()->push(runEvent(row.event, 2, row.data));
        EXPECT_FALSE(probe().activeRunId());
        EXPECT_FALSE(probe().streamingTurnId());
        EXPECT_FALSE(probe().connecting());
        EXPECT_FALSE(probe().subscribed());
        // The page gives up the feed on the terminal event itself, without waiting for the stream
        // to end.
        EXPECT_TRUE(feed()->isCancelled());
        EXPECT_EQ(probe().statusMessage(), row.banner);
        EXPECT_FALSE(probe().streamingBubbles().empty()); // until the reloaded turns are in
        // The log grows with each row's page, so the newest reload is found from the count and not
        // by a fixed index.
        answerReload(turnClient->listTurnsCalls.count() - 1, {sampleTurn(QStringLiteral("u1"), 1)});
        EXPECT_TRUE(probe().streamingBubbles().empty());
        EXPECT_EQ(probe().turns().size(), 1);
        closePage();
    }
}

TEST_F(ChatPageStreamTest, OffersASuggestedStickerOncePerTurn)
{
    openWithRun();
    const ChatTurn reply = sampleTurn(QStringLiteral("a1"), 2, ChatMessageRole::assistant);
    feed()->push(
        runEvent("emoji.decision", 1,
                 R"({"decision": {"recommendation": "ASK_IMAGE_GENERATION"}, "assistant_turn_id": "a1"})"));
    feed()->push(runEvent("emoji.completed", 2));
    // The runtime's preferences are still unread, so each request reads them first.
    const std::size_t reads = emojiClient->getEmojiPreferencesCalls.count();
    // The run has ended, but its reload is unanswered. The offer waits for the listing that
    // contains turn a1, so no preferences are read yet.
    EXPECT_EQ(emojiClient->getEmojiPreferencesCalls.count(), reads); // after the reload
    answerReload(turnClient->listTurnsCalls.count() - 1, {sampleTurn(QStringLiteral("u1"), 1), reply});
    EXPECT_EQ(emojiClient->getEmojiPreferencesCalls.count(), reads + 1);

    // The same turn in a later run is not offered again; a run that ends with "run.completed" offers nothing.
    for (const char *ending : {"emoji.completed", "run.completed"}) {
        probe().beginGeneration(sampleStart(QStringLiteral("run-x"), sampleTurn(QStringLiteral("u1"), 1)),
                                false);
        // The first pass names a1 again, which was already offered. The second names a2, which was
        // not, but ends with "run.completed". Each pass thus has exactly one reason to offer
        // nothing.
        feed()->push(runEvent(
            "emoji.decision", 1,
            ending[0] == 'e'
                ? R"({"decision": {"recommendation": "ASK_IMAGE_GENERATION"}, "assistant_turn_id": "a1"})"
                : R"({"decision": {"recommendation": "ASK_IMAGE_GENERATION"}, "assistant_turn_id": "a2"})"));
        feed()->push(runEvent(ending, 2));
        answerReload(turnClient->listTurnsCalls.count() - 1,
                     {reply, sampleTurn(QStringLiteral("a2"), 4, ChatMessageRole::assistant)});
    }
    // Still the one read from the first offer; neither of the two later runs added another.
    EXPECT_EQ(emojiClient->getEmojiPreferencesCalls.count(), reads + 1);
}

TEST_F(ChatPageStreamTest, ARunBegunDuringTheEndingReloadKeepsItsBubbles)
{
    openWithRun();
    feed()->push(runEvent("run.completed", 1));
    // The index is taken before the second run begins, so that the answer below goes to the reload
    // of the first run's end.
    const std::size_t reload = turnClient->listTurnsCalls.count() - 1;
    probe().beginGeneration(
        sampleStart(QStringLiteral("run-2"), sampleTurn(QStringLiteral("u2"), 3), QStringLiteral("out-2")),
        false);
    // The number starts at 1 again although the first run already used it: sequence numbers belong
    // to a run, and beginning one resets the last applied number.
    feed()->push(runEvent("text.delta", 1, R"({"bubble_index": 0, "delta": "新"})"));
    // As the service lists it then: the new reply streaming, without bubbles.
    answerReload(reload, {sampleTurn(QStringLiteral("u1"), 1),
                          sampleTurn(QStringLiteral("out-1"), 2, ChatMessageRole::assistant),
                          sampleTurn(QStringLiteral("u2"), 3), streamingTurn(QStringLiteral("out-2"), 4)});
    // The late answer lists out-2 as streaming without bubbles. It must be recognised as the live
    // turn, and its empty content must not replace the text already received.
    EXPECT_EQ(probe().controller().liveTurnId(), QStringLiteral("out-2"));
    EXPECT_EQ(probe().activeRunId(), QStringLiteral("run-2"));
    EXPECT_EQ(probe().streamingBubbles().at(0), QStringLiteral("新"));
}

TEST_F(ChatPageStreamTest, StoppingWaitsForTheStreamAndAFailedStopLetsTheRunGoOn)
{
    openWithRun();
    probe().stop();
    EXPECT_TRUE(probe().stopping());
    ASSERT_EQ(turnClient->cancelGenerationCalls.count(), 1u);
    EXPECT_EQ(turnClient->cancelGenerationCalls.argsAt(0), QStringLiteral("run-1"));
    turnClient->cancelGenerationCalls.at(0).succeed();
    // An accepted cancel request only says that the service will stop the run. The page keeps
    // waiting for "run.stopped", because more events can arrive before it.
    EXPECT_TRUE(probe().stopping());
    feed()->push(runEvent("run.stopped", 1));
    EXPECT_FALSE(probe().stopping());
    EXPECT_EQ(probe().statusMessage(), QStringLiteral("已停止生成。"));
    closePage();

    openWithRun();
    probe().stop();
    const ChatRepositoryException refused(FailureKind::conflict,
                                          QStringLiteral("内容已在其他设备更新，请刷新后重试。"));
    turnClient->cancelGenerationCalls.last().fail(refused);
    EXPECT_FALSE(probe().stopping());
    EXPECT_EQ(probe().statusMessage(), refused.message());
    // The run was not stopped, so its events still apply, and the first one also clears the banner
    // left by the failed stop.
    feed()->push(runEvent("text.delta", 1, R"({"bubble_index": 0, "delta": "续"})"));
    EXPECT_EQ(probe().streamingBubbles().at(0), QStringLiteral("续"));
    EXPECT_FALSE(probe().statusMessage());
}

// A stop that fails with something other than the chat client's failure gives the button back too.
TEST_F(ChatPageStreamTest, AStopFailingWithAnyFailureEndsTheSpinner)
{
    openWithRun();
    auto *stop = find<ComposerActionButton>(QStringLiteral("stop-generation-button"));
    ASSERT_TRUE(stop && stop->isEnabled());
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(stop->isBusy());
    ASSERT_FALSE(stop->isEnabled());
    // A plain runtime_error carries no message meant for the user, so the page shows its own fixed
    // text and must still release the button.
    turnClient->cancelGenerationCalls.last().fail(std::runtime_error("no chat failure"));
    EXPECT_FALSE(probe().stopping());
    EXPECT_FALSE(stop->isBusy());
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_EQ(probe().statusMessage(), QStringLiteral("停止生成失败，请稍后重试。"));
    // The run goes on, and can be stopped again.
    feed()->push(runEvent("text.delta", 1, R"({"bubble_index": 0, "delta": "续"})"));
    EXPECT_EQ(probe().streamingBubbles().at(0), QStringLiteral("续"));
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_EQ(turnClient->cancelGenerationCalls.count(), 2u);
    EXPECT_TRUE(probe().stopping());

    // A failure that comes after the run ended leaves the idle page alone.
    feed()->push(runEvent("run.stopped", 2));
    answerReload(turnClient->listTurnsCalls.count() - 1, {sampleTurn(QStringLiteral("u1"), 1)});
    // This is the second cancel call, left unanswered until now. Its failure comes after
    // "run.stopped", whose banner must stay instead of being replaced by one about a failed stop.
    turnClient->cancelGenerationCalls.last().fail(std::runtime_error("late"));
    EXPECT_FALSE(probe().stopping());
    EXPECT_EQ(probe().statusMessage(), QStringLiteral("已停止生成。"));
}

TEST_F(ChatPageStreamTest, AReloadFailureShowsOnlyWhenIdleAndReloadsRunOneAtATime)
{
    const ChatRepositoryException down(FailureKind::connectivity,
                                       QStringLiteral("网络连接中断，请检查网络后重试。"));
    openWithRun();
    // A reload asked for while the run is active fails without a banner.
    probe().reloadTurns();
    // During a run the live reply is on screen and the end of the run reads the turns again, so
    // this failure needs no message. After the run nothing follows, so the same failure is shown.
    turnClient->listTurnsCalls.last().fail(down);
    EXPECT_FALSE(probe().statusMessage());
    feed()->push(runEvent("run.completed", 2));
    turnClient->listTurnsCalls.last().fail(down);
    EXPECT_EQ(probe().statusMessage(), down.message());

    // One read in flight; the presses made meanwhile wait as one read, made after it.
    const std::size_t first = turnClient->listTurnsCalls.count();
    probe().reloadTurns();
    probe().reloadTurns();
    probe().reloadTurns();
    // Three presses have made one call so far. The other two are remembered together and lead to
    // one more read after the first is answered, which makes 2 and not 3.
    ASSERT_EQ(turnClient->listTurnsCalls.count(), first + 1);
    answerReload(first, {sampleTurn(QStringLiteral("old"), 1)});
    EXPECT_EQ(probe().turns()[0].id, QStringLiteral("old"));
    ASSERT_EQ(turnClient->listTurnsCalls.count(), first + 2);
    answerReload(first + 1, {sampleTurn(QStringLiteral("new"), 1)});
    ASSERT_EQ(probe().turns().size(), 1);
    EXPECT_EQ(probe().turns()[0].id, QStringLiteral("new"));
    EXPECT_EQ(turnClient->listTurnsCalls.count(), first + 2);
}

// Refresh, then send: the read that began before the message existed must not take it away.
TEST_F(ChatPageStreamTest, ARefreshAnsweredAfterASendKeepsTheSentMessage)
{
    open();
    answerLoad({chatConnection(QStringLiteral("c1"), {chatModel(QStringLiteral("m1"))})},
               {sampleTurn(QStringLiteral("u0"), 1)});
    auto *refresh = find<QAbstractButton>(QStringLiteral("chat-refresh-button"));
    ASSERT_TRUE(refresh && refresh->isEnabled());
    QTest::mouseClick(refresh, Qt::LeftButton);
    // One read from the load and one from the refresh. The second stays unanswered while the
    // message is sent.
    ASSERT_EQ(turnClient->listTurnsCalls.count(), 2u);

    probe().composer()->setPlainText(QStringLiteral("你好"));
    probe().send();
    const ChatTurn sent = sampleTurn(QStringLiteral("u1"), 2);
    turnClient->createTurnCalls.last().succeed(
        sampleStart(QStringLiteral("run-1"), sent, QStringLiteral("a1")));
    ASSERT_EQ(probe().turns().size(), 2);

    // The refresh's answer was read before the message was created.
    answerReload(1, {sampleTurn(QStringLiteral("u0"), 1)});
    // The outdated listing holds only u0. Applying it would remove the message the user has just
    // sent, so the page must discard it and read again.
    ASSERT_EQ(probe().turns().size(), 2);
    EXPECT_EQ(probe().turns().last().id, QStringLiteral("u1"));
    // It is read again for the refresh, and that answer is applied.
    ASSERT_EQ(turnClient->listTurnsCalls.count(), 3u);
    // Three turns are listed but only two are stored: a1 is still streaming, so it becomes the
    // live turn instead of an empty row.
    answerReload(2, {sampleTurn(QStringLiteral("u0"), 1), sent, streamingTurn(QStringLiteral("a1"), 3)});
    EXPECT_EQ(probe().turns().size(), 2);
    EXPECT_EQ(probe().controller().liveTurnId(), QStringLiteral("a1"));
    EXPECT_EQ(probe().turns().last().id, QStringLiteral("u1"));
    EXPECT_TRUE(probe().activeRunId());

    // The run's end reads the finished reply once.
    feed()->push(runEvent("message.committed", 1));
    feed()->push(runEvent("usage.available", 2));
    feed()->push(runEvent("run.completed", 3));
    // The load, the refresh, its repeated read and the run's end make 4. The commit and usage
    // events before the end add none.
    ASSERT_EQ(turnClient->listTurnsCalls.count(), 4u);
    answerReload(3, {sampleTurn(QStringLiteral("u0"), 1), sent,
                     sampleTurn(QStringLiteral("a1"), 3, ChatMessageRole::assistant)});
    EXPECT_EQ(probe().turns().size(), 3);
    EXPECT_TRUE(probe().streamingBubbles().empty());
    EXPECT_EQ(turnClient->listTurnsCalls.count(), 4u);
}

TEST_F(ChatPageStreamTest, ABranchingStartKeepsOnlyEarlierTurnsAndMovesTheBranch)
{
    open();
    answerLoad({chatConnection(QStringLiteral("c1"), {chatModel(QStringLiteral("m1"))})},
               {sampleTurn(QStringLiteral("u1"), 1),
                sampleTurn(QStringLiteral("a1"), 2, ChatMessageRole::assistant),
                sampleTurn(QStringLiteral("u2"), 3),
                sampleTurn(QStringLiteral("a2"), 4, ChatMessageRole::assistant)});
    // The new turn has ordinal 3, and true marks the start as branching. Turns from that ordinal
    // on, u2 and a2, belong to the old branch and go, while u1 and a1 stay in front of u2b.
    probe().beginGeneration(
        sampleStart(QStringLiteral("run-1"),
                    sampleTurn(QStringLiteral("u2b"), 3, ChatMessageRole::user, QStringLiteral("branch-2"))),
        true);
    QStringList ids;
    for (const ChatTurn &turn : probe().turns())
        ids << turn.id;
    EXPECT_EQ(ids, (QStringList{QStringLiteral("u1"), QStringLiteral("a1"), QStringLiteral("u2b")}));
    EXPECT_EQ(probe().conversation()->activeBranchId, QStringLiteral("branch-2"));
}

// Refresh, then send, with the listing the service gives meanwhile: the live reply keeps showing,
// and once the run ended its text stays in the transcript until the committed turn is listed.
TEST_F(ChatPageStreamTest, TheReplyShowsWhileItStreamsAndAfterItEndsUntilItIsListed)
{
    open();
    answerLoad({chatConnection(QStringLiteral("c1"), {chatModel(QStringLiteral("m1"))})},
               {sampleTurn(QStringLiteral("u0"), 1)});
    // Begins a read before the message exists, so its answer is outdated by the time it arrives
    // and a second read follows it.
    find<QAbstractButton>(QStringLiteral("chat-refresh-button"))->click();
    probe().composer()->setPlainText(QStringLiteral("你好"));
    probe().send();
    const ChatTurn sent = sampleTurn(QStringLiteral("u1"), 2);
    turnClient->createTurnCalls.last().succeed(
        sampleStart(QStringLiteral("run-1"), sent, QStringLiteral("a1")));
    feed()->push(runEvent("text.delta", 1, R"({"bubble_index": 0, "delta": "正在回答"})"));
    const QList<ChatTurn> streaming = {sampleTurn(QStringLiteral("u0"), 1), sent,
                                       streamingTurn(QStringLiteral("a1"), 3)};
    // Index 1 is the refresh and index 2 the read that repeats it. The live row must survive both,
    // although each lists a1 without any text.
    answerReload(1, streaming);
    answerReload(2, streaming);
    drainEvents();
    TranscriptDelegate *rows = probe().transcript();
    ASSERT_TRUE(rows->showsLive());
    EXPECT_EQ(rows->key(rows->count() - 1), TranscriptDelegate::liveKey);
    // The live row comes after the stored turns and is not one of them, so the last stored turn is
    // still the user's.
    EXPECT_EQ(rows->turns().last().turn.id, QStringLiteral("u1"));

    feed()->push(runEvent("run.completed", 2));
    drainEvents();
    EXPECT_FALSE(rows->showsLive());
    // No reload has been answered since the end, so this turn is built from the live text under
    // the output turn's id. Without it the reply would vanish until the listing arrives.
    ASSERT_EQ(rows->turns().last().turn.id, QStringLiteral("a1"));
    EXPECT_EQ(rows->turns().last().turn.plainText(), QStringLiteral("正在回答"));
    // Only copying while the service has not listed it.
    EXPECT_TRUE(rows->turns().last().callbacks.of(TurnMenuAction::copy));
    EXPECT_FALSE(rows->turns().last().callbacks.of(TurnMenuAction::retry));
    // The stored text ends with a full stop that the streamed text lacks, so the comparison below
    // can tell the listed turn from the one the page kept.
    ChatTurn committed =
        textTurn(QStringLiteral("a1"), 3, ChatMessageRole::assistant, QStringLiteral("正在回答。"));
    answerReload(turnClient->listTurnsCalls.count() - 1,
                 {sampleTurn(QStringLiteral("u0"), 1), sent, committed});
    EXPECT_EQ(rows->turns().last().turn, committed);
    // Retrying becomes possible now that the service lists the turn.
    EXPECT_TRUE(rows->turns().last().callbacks.of(TurnMenuAction::retry));
}

// A stop accepted while the stream is lost opens the stream again, whose "run.stopped" ends the wait.
TEST_F(ChatPageStreamTest, AStopWhileTheStreamIsLostEndsWithoutAResumeByHand)
{
    openWithRun();
    // A rejection is not retried by timer, so the page is left with an active run, no stream and
    // no reconnect pending.
    feed()->fail(ChatRepositoryException(FailureKind::rejected, QStringLiteral("拒绝")));
    ASSERT_FALSE(probe().subscribed());
    ASSERT_FALSE(probe().reconnectArmed());
    const std::size_t streams = turnClient->generationStreams.size();
    probe().stop();
    turnClient->cancelGenerationCalls.last().succeed();
    // Without a stream the page could not receive "run.stopped" and would stay in the stopping
    // state, so the accepted stop opens one more stream by itself.
    ASSERT_EQ(turnClient->generationStreams.size(), streams + 1);
    feed()->push(runEvent("run.stopped", 1));
    EXPECT_FALSE(probe().stopping());
    EXPECT_FALSE(probe().activeRunId());
    EXPECT_EQ(probe().statusMessage(), QStringLiteral("已停止生成。"));
}

// An archived conversation without turns does not say it is ready for a first message.
TEST_F(ChatPageStreamTest, AnArchivedEmptyConversationDoesNotOfferAFirstMessage)
{
    // The active conversation is the counterpart: it shows that the sentence does appear when
    // allowed, so its absence for the archived one means something.
    for (const ConversationStatus status : {ConversationStatus::active, ConversationStatus::archived}) {
        open();
        Conversation conversation = sampleConversation();
        conversation.status = status;
        answerLoad({chatConnection(QStringLiteral("c1"), {chatModel(QStringLiteral("m1"))})}, {}, {},
                   conversation);
        QWidget *empty = find<QWidget>(QStringLiteral("chat-empty"));
        ASSERT_NE(empty, nullptr);
        // Collects over all labels in the empty view, so the check does not depend on which of
        // them carries the sentence.
        bool ready = false;
        for (const QLabel *label : empty->findChildren<QLabel *>())
            ready |= label->text() == QStringLiteral("会话已就绪，可以发送第一条消息。");
        EXPECT_EQ(ready, status == ConversationStatus::active);
        closePage();
    }
}

} // namespace
} // namespace ovrel::test
