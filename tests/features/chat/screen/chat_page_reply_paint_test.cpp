#include "features/chat/chat_bubble_views.h"
#include "features/chat/chat_scroll_controller.h"
#include "features/chat/transcript_delegate.h"
#include "features/chat/turn_view.h"
#include "support/chat_page_harness.h"
#include "support/task_runner.h"
#include "widgets/markdown/selectable_list_view.h"
#include "widgets/markdown/selectable_text.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollBar>
#include <cmath>
#include <string>
#include <vector>

namespace ovrel::test {
namespace {

// A long reply in two bubbles: taller than the window, with every kind of block that lays out on its
// own (heading, list, code, quote, table, long paragraphs).
const QStringList replyBubbles{
    QStringLiteral(
        "## 计划\n\n我们先整理需求，再**逐步**实现。每一步都可以单独测试，失败时给出明确的提示，"
        "而不是静默地丢弃用户填写的内容。\n\n1. 读取配置\n2. 合并默认值\n   - 空字符串视为未填写\n"
        "3. 写回磁盘\n\n```cpp\nint main()\n{\n    return run();\n}\n```\n\n> 注意：临时文件必须与"
        "目标文件位于同一目录。\n\n| 字段 | 说明 |\n|:--|:--|\n| version | 格式的版本 |\n"
        "| theme | 浅色或深色 |\n\n这样处理之后，即使程序在写入过程中崩溃，原来的配置也不会损坏。"
        "如果还需要支持旧版本，可以在读取时做一次迁移，迁移的结果同样先写入临时文件，再替换原文件。"),
    QStringLiteral(
        "**最后**补上测试：每个分支一个用例，边界值各一个，失败的路径也要覆盖到。一行很长很长的说明文字，"
        "在窄的窗口里要折成好几行，在宽的窗口里也至少折成两行，这样宽度变化时每一行都会重新排布。"),
};

enum class Step
{
    deltas,      // the next eight pieces, each laid out before the next
    burst,       // every piece left at once: a stream that was frozen catches up
    narrower,    // the window 560 wide
    wider,       // 1180 wide
    shorter,     // 900 x 420
    drop,        // the connection breaks; the page reconnects after its delay
    giveUp,      // it breaks more often than the page retries; the user resumes
    commit,      // "message.committed"; the reply is read once, at the end
    commitEarly, // "message.committed" before the service stored the text: nothing is read yet
    usage,       // "usage.available"; nothing is read yet
    end,         // "run.completed"; its reload reads the stored reply
    refresh,     // after the run, the refresh button's reload reads the same reply
};

struct Sequence
{
    const char *name;
    std::vector<Step> steps;
};

class ChatPageReplyPaintTest : public ChatPageHarness
{
protected:
    // The pieces of the reply as the stream sends them: (bubble, text), 9 characters each.
    void prepare()
    {
        m_pieces.clear();
        m_next = 0;
        m_seq = 0;
        for (int bubble = 0; bubble < replyBubbles.size(); ++bubble)
            for (qsizetype at = 0; at < replyBubbles[bubble].size(); at += 9)
                m_pieces.push_back({bubble, replyBubbles[bubble].mid(at, 9)});
    }

    ChatTurn userTurn() const { return sampleTurn(QStringLiteral("u1"), 1); }

    // The output turn as the service stores it: without text while it streams, then the reply.
    ChatTurn replyTurn(bool stored) const
    {
        ChatTurn turn = sampleTurn(QStringLiteral("out-1"), 2, ChatMessageRole::assistant);
        turn.generationRunId = QStringLiteral("run-1");
        turn.status = stored ? ChatTurnStatus::completed : ChatTurnStatus::streaming;
        if (stored) {
            for (const QString &text : replyBubbles) {
                ChatMessagePart part;
                part.text = text;
                turn.bubbles.append(ChatBubble{{part}});
            }
            turn.version = 2;
        }
        return turn;
    }

    void push(RunEvent event) { lastStream().feed->push(std::move(event)); }

    void sendPieces(std::size_t count, bool layOutEach)
    {
        for (; count > 0 && m_next < m_pieces.size(); --count, ++m_next) {
            const auto &[bubble, text] = m_pieces[m_next];
            if (m_next == 0 || m_pieces[m_next - 1].first != bubble) {
                RunEvent started = runEvent("bubble.started", ++m_seq);
                started.data["bubble_index"] = bubble;
                push(std::move(started));
            }
            RunEvent delta = runEvent("text.delta", ++m_seq);
            delta.data["bubble_index"] = bubble;
            delta.data["delta"] = text.toStdString();
            push(std::move(delta));
            if (layOutEach)
                settle(std::chrono::milliseconds(1));
        }
    }

    // Pushes `name` after every piece left; the live reply stays until the run's end reads it.
    void pushWithoutReload(const char *name)
    {
        sendPieces(m_pieces.size(), false);
        const std::size_t reloads = turnClient->listTurnsCalls.count();
        push(runEvent(name, ++m_seq));
        ASSERT_EQ(turnClient->listTurnsCalls.count(), reloads) << name;
        settle(std::chrono::milliseconds(1));
    }

    // Pushes `name` after every piece left, and answers the reload it starts with the turns.
    void pushReloading(const char *name, bool stored)
    {
        sendPieces(m_pieces.size(), false);
        const std::size_t reloads = turnClient->listTurnsCalls.count();
        push(runEvent(name, ++m_seq));
        ASSERT_EQ(turnClient->listTurnsCalls.count(), reloads + 1) << name;
        settle(std::chrono::milliseconds(1));
        emojiClient->listEmojiSendsCalls.last().succeed(QList<EmojiSend>{});
        turnClient->listTurnsCalls.last().succeed(QList<ChatTurn>{userTurn(), replyTurn(stored)});
    }

    void run(Step step)
    {
        switch (step) {
        case Step::deltas:
            sendPieces(8, true);
            break;
        case Step::burst:
            sendPieces(m_pieces.size(), false);
            break;
        case Step::narrower:
            page()->resize(560, page()->height());
            break;
        case Step::wider:
            page()->resize(1180, page()->height());
            break;
        case Step::shorter:
            page()->resize(900, 420);
            break;
        case Step::drop:
            lastStream().feed->fail(chatConnectivityFailure());
            settle(std::chrono::milliseconds(1));
            ASSERT_EQ(timers.fire(), 1);
            break;
        case Step::giveUp:
            for (int i = 0; i < 4; ++i) {
                lastStream().feed->fail(chatConnectivityFailure());
                timers.fire();
            }
            ASSERT_TRUE(probe().statusMessage());
            probe().resume();
            break;
        case Step::commit:
        case Step::commitEarly:
            pushWithoutReload("message.committed");
            break;
        case Step::usage:
            pushWithoutReload("usage.available");
            break;
        case Step::end:
            pushReloading("run.completed", true);
            break;
        case Step::refresh: {
            auto *refresh = find<QAbstractButton>(QStringLiteral("chat-refresh-button"));
            ASSERT_TRUE(refresh && refresh->isEnabled());
            refresh->click();
            emojiClient->listEmojiSendsCalls.last().succeed(QList<EmojiSend>{});
            turnClient->listTurnsCalls.last().succeed(QList<ChatTurn>{userTurn(), replyTurn(true)});
            break;
        }
        }
        settle(std::chrono::milliseconds(5));
        if (probe().activeRunId())
            expectLiveAsFresh();
    }

    // While it streams, the live reply's bubbles stand where a live reply built afresh from the same
    // text at the same width puts them.
    void expectLiveAsFresh()
    {
        SelectableListView *list = probe().transcriptList();
        const int row = list->rowOf(TranscriptDelegate::liveKey);
        auto *item = row >= 0 ? qobject_cast<StreamingTurnItem *>(list->viewForRow(row)) : nullptr;
        if (!item)
            return;
        QMap<int, QString> bubbles;
        for (const auto &[index, text] : probe().streamingBubbles())
            bubbles.insert(int(index), text);
        StreamingTurnItem fresh;
        fresh.setAttribute(Qt::WA_DontShowOnScreen);
        fresh.turn()->setBubbles(bubbles);
        const int width = list->viewport()->width();
        fresh.resize(width, fresh.heightForWidth(width));
        fresh.show();
        settle(std::chrono::milliseconds(1));
        EXPECT_EQ(item->size(), fresh.size());
        const QList<MessageBubble *> shown = item->turn()->bubbles();
        const QList<MessageBubble *> expected = fresh.turn()->bubbles();
        ASSERT_EQ(shown.size(), expected.size());
        for (int i = 0; i < shown.size(); ++i)
            EXPECT_EQ(QRect(shown[i]->mapTo(item, QPoint()), shown[i]->size()),
                      QRect(expected[i]->mapTo(&fresh, QPoint()), expected[i]->size()))
                << "bubble " << i << " at a window " << page()->width() << " wide";
    }

    bool scrolling() const
    {
        const QPropertyAnimation *animation = probe().scrollController()->animation();
        return animation && animation->state() == QAbstractAnimation::Running;
    }

    QImage onScreen(QWidget *viewport) const
    {
        const QPoint at = viewport->mapTo(viewport->window(), QPoint());
        return viewport->screen()
            ->grabWindow(viewport->window()->winId(), at.x(), at.y(), viewport->width(), viewport->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // The reply's row holds the whole stored text, laid out at the row's width, every text as tall as
    // its document; and what the screen shows of it is what painting it afresh gives.
    void expectPaintedWhole()
    {
        ASSERT_FALSE(probe().activeRunId());
        SelectableListView *list = probe().transcriptList();
        ASSERT_TRUE(waitUntil([&] { return !scrolling(); }));
        settle();
        const int row = list->rowOf(QStringLiteral("out-1"));
        ASSERT_EQ(row, list->rowCount() - 1) << "the stored reply is the transcript's last row";
        EXPECT_EQ(list->rowOf(TranscriptDelegate::liveKey), -1);
        // The end of the transcript is in view.
        EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
        EXPECT_EQ(list->rowRect(row).bottom(), list->viewport()->height() - 1);

        auto *view = qobject_cast<TurnView *>(list->viewForRow(row));
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(view->isVisible());
        EXPECT_EQ(view->geometry(), list->rowRect(row));
        EXPECT_EQ(view->height(), view->heightForWidth(list->viewport()->width()));
        ASSERT_EQ(view->bubbles().size(), replyBubbles.size());
        const QList<SelectableText *> texts = view->selectableTexts();
        ASSERT_EQ(texts.size(), replyBubbles.size());
        for (int i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE(i);
            SelectableText *text = texts[i];
            ASSERT_TRUE(text->hasDocument());
            EXPECT_EQ(text->document()->source(), replyBubbles[i]);
            EXPECT_TRUE(text->isVisibleTo(view));
            EXPECT_GT(text->width(), 0);
            EXPECT_GE(text->height(), text->heightForWidth(text->width()));
            // Inside its bubble, and the bubble inside the row.
            const QRect inView(text->mapTo(view, QPoint()), text->size());
            EXPECT_TRUE(view->rect().contains(inView)) << "text at " << inView.y() << "+" << inView.height()
                                                       << " in a row " << view->height() << " high";
            const QRect bubble(view->bubbles()[i]->mapTo(view, QPoint()), view->bubbles()[i]->size());
            EXPECT_TRUE(bubble.contains(inView));
        }
        EXPECT_TRUE(view->actions()->isVisibleTo(view));

        QWidget *viewport = list->viewport();
        EXPECT_EQ(onScreen(viewport), viewport->grab().toImage().convertToFormat(QImage::Format_RGB32))
            << "the screen holds other pixels than a fresh paint";
    }

    std::vector<std::pair<int, QString>> m_pieces;
    std::size_t m_next = 0;
    qint64 m_seq = 0;
};

// Whatever the stream went through on its way, the stored reply ends painted whole at the end of the
// transcript, without leaving the page.
TEST_F(ChatPageReplyPaintTest, TheStoredReplyIsPaintedWholeAfterResizesDropsAndResumes)
{
    using S = Step;
    const std::vector<Sequence> sequences{
        {"streams and ends", {S::deltas, S::deltas, S::commit, S::usage, S::end}},
        {"the text arrives all at once", {S::burst, S::commit, S::end}},
        {"narrower while it streams",
         {S::deltas, S::narrower, S::deltas, S::deltas, S::commit, S::usage, S::end}},
        {"wider while it streams", {S::narrower, S::deltas, S::wider, S::deltas, S::commit, S::end}},
        {"wider and back", {S::deltas, S::wider, S::deltas, S::narrower, S::burst, S::commit, S::end}},
        {"shorter while it streams", {S::deltas, S::shorter, S::deltas, S::commit, S::end}},
        {"resized between commit and end", {S::deltas, S::deltas, S::commit, S::wider, S::usage, S::end}},
        {"dropped and resumed", {S::deltas, S::drop, S::deltas, S::drop, S::burst, S::commit, S::end}},
        {"frozen, given up and resumed by the user", {S::deltas, S::giveUp, S::burst, S::commit, S::end}},
        {"dropped while narrower, resumed wider",
         {S::narrower, S::deltas, S::drop, S::wider, S::burst, S::commit, S::end}},
        {"a stale commit reload, then the end's", {S::deltas, S::commitEarly, S::usage, S::end}},
        {"a stale commit reload after a resize", {S::deltas, S::wider, S::commitEarly, S::narrower, S::end}},
        {"only the end reloads", {S::deltas, S::burst, S::end}},
        {"refreshed after the end", {S::deltas, S::narrower, S::commit, S::end, S::refresh, S::wider}},
    };
    for (const Sequence &sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        prepare();
        openWithRun();
        for (Step step : sequence.steps) {
            run(step);
            if (HasFatalFailure())
                return;
        }
        expectPaintedWhole();
        closePage();
        answerChatCalls();
        freshChatClients();
    }
}

// Rows measured after the run ended (here a picture that arrives later) grow the transcript past
// the end it scrolled to; with no event arriving, it still ends at the bottom.
TEST_F(ChatPageReplyPaintTest, TheTranscriptEndsAtTheBottomWhenItsLastRowGrowsAfterTheRun)
{
    prepare();
    openWithRun();
    run(Step::deltas);
    run(Step::deltas);
    // The stored reply: its text, then a picture whose record is read once the row is shown.
    ChatTurn reply = replyTurn(true);
    ChatMessagePart picture;
    picture.kind = ChatPartKind::attachment;
    picture.attachmentId = QStringLiteral("photo");
    picture.attachmentKind = ChatAttachmentKind::image;
    reply.bubbles.last().parts.append(picture);
    const std::size_t reading = attachmentClient->getChatAttachmentCalls.count();
    sendPieces(1000, false);
    push(runEvent("run.completed", ++m_seq));
    emojiClient->listEmojiSendsCalls.last().succeed(QList<EmojiSend>{});
    turnClient->listTurnsCalls.last().succeed(QList<ChatTurn>{userTurn(), reply});
    SelectableListView *list = probe().transcriptList();
    QScrollBar *bar = list->verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return !scrolling() && bar->value() == bar->maximum(); }));
    ASSERT_TRUE(waitUntil([&] { return attachmentClient->getChatAttachmentCalls.count() > reading; }));
    settle();
    const int before = bar->maximum();

    ChatAttachment record;
    record.id = QStringLiteral("photo");
    record.filename = QStringLiteral("photo.png");
    record.declaredMediaType = QStringLiteral("image/png");
    record.sizeBytes = 1000;
    record.status = ChatAttachmentStatus::ready;
    attachmentClient->getChatAttachmentCalls.last().succeed(record);
    QImage image(480, 360, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    ASSERT_TRUE(waitUntil([&] { return attachmentClient->downloadChatAttachmentImageCalls.count() > 0; }));
    attachmentClient->downloadChatAttachmentImageCalls.last().succeed(AttachmentImageData{png});
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > before + 100; }));
    settle();
    EXPECT_EQ(bar->value(), bar->maximum());
    const int row = list->rowOf(QStringLiteral("out-1"));
    EXPECT_EQ(list->rowRect(row).bottom(), list->viewport()->height() - 1);
    expectPaintedWhole();
}

} // namespace
} // namespace ovrel::test
