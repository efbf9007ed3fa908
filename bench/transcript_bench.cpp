// The transcript. BM_ThousandMessagesToTheEnd: 1,000 Markdown messages (code blocks, lists, Chinese
// text) handed to the selectable list until it can paint its end at 900 px wide.
//
// The chat screen with a long conversation: 5,000 turns of about 4,000 characters of mixed Markdown
// (headings, paragraphs, lists, code, quotes, tables; an answer of about 20 MB), read as the client
// reads it (parsed and built on a pool thread, then handed to the page).
// BM_LongConversationOpened: from the answer's last byte to the first rows painted (the reported
// time, target at most 250 ms); ui_stall_ms, the longest gap between two 1 ms ticks of the UI thread
// from the last byte until half a second after that paint (at most 50 ms); heap_over_answer, the
// heap above an empty page over the answer's size (at most 3).
// BM_LongConversationScrolledToTheStart: from the end to the start a viewport at a time, each step
// scrolled, its events run and painted: frame_ms_max (at most 16 ms), frames_over_16ms, frame_ms_p99
// and frame_ms_median (OVREL_SCROLL_STEPS=N stops after N viewports, for a shorter look).
// BM_OneLongTurnBoundAndMeasured: what one such row costs when it comes into view, and how near the
// transcript's estimate for a row not laid out comes to its measured height.
// BM_LongConversationsSwitched: from one such conversation to another: ui_stall_ms (at most 50 ms)
// and teardown_ms, what deleting the page left takes the UI thread.
// Run with the release preset, pinned to one core; scripts/bench reports the median of the
// repetitions.

#include "../tools/render_new_chat.h"
#include "core/failure.h"
#include "features/chat/chat_page.h"
#include "features/chat/transcript_delegate.h"
#include "features/chat/turn_view.h"
#include "features/chat_client/chat_readers.h"
#include "features/chat_client/turn_list_reading.h"
#include "long_conversation_answer.h"
#include "support/fake_attachment_repository.h"
#include "support/fake_conversation_repository.h"
#include "support/fake_emoji_repository.h"
#include "support/fake_turn_repository.h"
#include "support/heap_usage.h"
#include "theme/theme_controller.h"
#include "widgets/markdown/selectable_list_view.h"
#include "widgets/markdown/selectable_text.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QImage>
#include <QPainter>
#include <QPromise>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <boost/json.hpp>
#include <vector>

namespace {

using namespace ovrel;

class MessageView final : public SelectableListItem
{
public:
    MessageView()
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(30, 10, 30, 24);
        m_text = new SelectableText(this);
        m_text->setImageLoader(nullptr);
        layout->addWidget(m_text);
    }
    void show(const QString &markdown) { m_text->setContent(TextKind::markdown, markdown); }
    QList<SelectableText *> selectableTexts() const override { return {m_text}; }
    void release() override { m_text->clear(); }

private:
    SelectableText *m_text;
};

class Messages final : public SelectableListDelegate
{
public:
    std::vector<QString> texts;

    int count() const override { return static_cast<int>(texts.size()); }
    QString key(int row) const override { return QString::number(row); }
    quint64 revision(int) const override { return 1; }
    SelectableListItem *createView(int) override { return new MessageView(); }
    void bindView(SelectableListItem *view, int row) override
    {
        static_cast<MessageView *>(view)->show(texts[static_cast<size_t>(row)]);
    }
    int estimatedHeight(int, int) const override { return 160; }
};

std::vector<QString> sampleTexts()
{
    std::vector<QString> texts;
    for (int i = 0; i < 1000; ++i) {
        switch (i % 4) {
        case 0:
            texts.push_back(
                QStringLiteral("第 %1 条：好的，我们先把需求整理一下。\n这里是软换行之后的第二行，"
                               "包含**粗体**、*斜体*和 `行内代码`。")
                    .arg(i));
            break;
        case 1:
            texts.push_back(
                QStringLiteral(
                    "下面是示例代码：\n\n```cpp\n// 第 %1 段\nint sum(const std::vector<int> &v)\n{\n"
                    "    return std::accumulate(v.begin(), v.end(), 0);\n}\n```\n\n运行后会输出总和。")
                    .arg(i));
            break;
        case 2:
            texts.push_back(
                QStringLiteral(
                    "步骤：\n\n1. 打开设置页面\n2. 选择“AI 服务”\n   - 填写地址\n   - 填写密钥\n3. 保存\n\n"
                    "- [x] 已完成第 %1 项\n- [ ] 待确认")
                    .arg(i));
            break;
        default:
            texts.push_back(
                QStringLiteral(
                    "> 引用上一条回复\n\n这是一个比较长的中文段落，用来测试换行与排版在窄宽度下的表现。"
                    "人工智能助手会根据上下文给出回答，第 %1 条消息。")
                    .arg(i));
            break;
        }
    }
    return texts;
}

void BM_ThousandMessagesToTheEnd(benchmark::State &state)
{
    applyTheme(OvrelTheme::dark());
    Messages messages;
    messages.texts = sampleTexts();
    QImage frame(900, 800, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        SelectableListView list(&messages);
        list.resize(900, 800);
        list.reload();
        list.scrollToEnd(false);
        QPainter painter(&frame);
        list.render(&painter);
        painter.end();
        benchmark::DoNotOptimize(frame.bits());
        state.PauseTiming();
        if (list.verticalScrollBar()->value() != list.verticalScrollBar()->maximum())
            state.SkipWithError("the list did not reach its end");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ThousandMessagesToTheEnd)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// --- A long conversation on the chat screen ---

constexpr int longTurns = 5000;
// The turn list as the service answers it.
using bench::longAnswer;

// The chat service with one conversation whose turn list waits for its last byte; then, as the
// client does, the answer is parsed and its turns built on a pool thread and handed to the page.
struct LongChat
{
    explicit LongChat(QByteArray answer) : answer(std::move(answer))
    {
        Conversation conversation;
        conversation.id = QStringLiteral("conv-1");
        conversation.title = QStringLiteral("长会话");
        conversation.status = ConversationStatus::active;
        conversation.activeBranchId = QStringLiteral("branch-1");
        conversation.version = 1;
        conversations->getConversationCalls.answerWith(conversation);
        emoji->listEmojiSendsCalls.answerWith(QList<EmojiSend>());
        emoji->getEmojiPreferencesCalls.failWith(chatConnectivityFailure());
    }
    bool asked() const { return turns->listTurnsCalls.count() > 0; }
    // All but the last piece arrived and were read, as the client reads while the answer arrives
    // (a download of tens of megabytes takes longer than reading them).
    void receiveAllButLast()
    {
        reading = std::make_unique<TurnListReading>();
        for (; at + 65536 < answer.size(); at += 65536)
            reading->add(answer.sliced(at, 65536));
        QThreadPool::globalInstance()->waitForDone();
    }
    // The answer's last byte arrived.
    void deliver()
    {
        if (!reading)
            receiveAllButLast();
        reading->add(answer.sliced(at));
        watcher.setFuture(reading->end());
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &watcher,
                         [this] { turns->listTurnsCalls.last().succeed(watcher.result()); });
    }

    std::unique_ptr<TurnListReading> reading;
    qsizetype at = 0;
    QByteArray answer;
    QFutureWatcher<QList<ChatTurn>> watcher;
    std::shared_ptr<test::FakeConversationRepository> conversations =
        std::make_shared<test::FakeConversationRepository>();
    std::shared_ptr<test::FakeTurnRepository> turns = std::make_shared<test::FakeTurnRepository>();
    std::shared_ptr<test::FakeAttachmentRepository> attachments =
        std::make_shared<test::FakeAttachmentRepository>();
    std::shared_ptr<test::FakeEmojiRepository> emoji = std::make_shared<test::FakeEmojiRepository>();
};

std::unique_ptr<ChatPage> openLongPage(const LongChat &chat)
{
    auto ai = render::sampleNewChatAi(QStringLiteral("new-chat"));
    ChatPageArguments arguments;
    arguments.conversationId = QStringLiteral("conv-1");
    arguments.conversationRepository = chat.conversations;
    arguments.turnRepository = chat.turns;
    arguments.attachmentRepository = chat.attachments;
    arguments.emojiRepository = chat.emoji;
    arguments.aiServiceRepository = ai;
    // The move to the end animates as the program does.

    auto page = std::make_unique<ChatPage>(std::move(arguments));
    page->resize(900, 800);
    page->show();
    return page;
}

SelectableListView *transcriptOf(QWidget *page)
{
    return page->findChild<SelectableListView *>(QStringLiteral("chat-message-list"));
}

// Runs the event loop until `done` holds or `seconds` passed.
bool runUntil(const std::function<bool()> &done, int seconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The longest gap between two ticks of a 1 ms timer of the UI thread while it runs.
class StallMeter
{
public:
    StallMeter()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticker, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_since.restart()); });
        m_since.start();
        m_ticker.start(1);
    }
    qint64 longest() const { return std::max(m_longest, m_since.elapsed()); }

private:
    QTimer m_ticker;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

// Notes the first paint of the transcript's viewport once it has rows.
class FirstRowsPaint : public QObject
{
public:
    explicit FirstRowsPaint(SelectableListView *list) : m_list(list)
    {
        list->viewport()->installEventFilter(this);
    }
    bool painted() const { return m_painted; }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_list->rowCount() > 0)
            m_painted = true;
        return QObject::eventFilter(watched, event);
    }

private:
    SelectableListView *m_list;
    bool m_painted = false;
};

const QByteArray &sharedLongAnswer()
{
    static const QByteArray answer = longAnswer(longTurns);
    return answer;
}

// One long turn bound to a transcript row and measured at 900 px: what a row that comes into view
// costs the UI thread.
void BM_OneLongTurnBoundAndMeasured(benchmark::State &state)
{
    applyTheme(OvrelTheme::dark());
    const QList<ChatTurn> turns = parseTurnItems(decodeObject(QByteArrayView(longAnswer(64))));
    QList<TurnViewData> rows;
    for (const ChatTurn &turn : turns) {
        TurnViewData data;
        data.turn = turn;
        rows.append(data);
    }
    TranscriptDelegate estimates;
    estimates.setTurns(rows);
    TurnView view;
    int i = 0;
    double lowest = 1e9;
    double highest = 0;
    for (auto _ : state) {
        const int row = i++ % int(rows.size());
        view.bind(rows[row]);
        const int height = view.heightForWidth(900);
        state.PauseTiming();
        const double ratio = double(estimates.estimatedHeight(row, 900)) / std::max(1, height);
        lowest = std::min(lowest, ratio);
        highest = std::max(highest, ratio);
        view.release();
        state.ResumeTiming();
    }
    // How near the transcript's estimate for a row not laid out comes to its height.
    state.counters["estimate_ratio_min"] = lowest;
    state.counters["estimate_ratio_max"] = highest;
}
BENCHMARK(BM_OneLongTurnBoundAndMeasured)->Unit(benchmark::kMillisecond)->Iterations(64);

void BM_LongConversationOpened(benchmark::State &state)
{
    applyTheme(OvrelTheme::dark());
    const QByteArray &answer = sharedLongAnswer();
    double heapOver = 0;
    qint64 stall = 0;
    for (auto _ : state) {
        // The empty page's heap, then the long one's.
        const std::size_t base = test::heapInUse();
        std::size_t emptyCost = 0;
        {
            LongChat empty(longAnswer(0));
            std::unique_ptr<ChatPage> page = openLongPage(empty);
            runUntil([&] { return empty.asked(); }, 10);
            empty.deliver();
            runUntil([&] { return empty.turns->listTurnsCalls.last().isDone(); }, 10);
            QCoreApplication::processEvents();
            page->repaint();
            emptyCost = test::heapInUse() - base;
        }
        QCoreApplication::processEvents();
        LongChat chat(answer);
        std::unique_ptr<ChatPage> page = openLongPage(chat);
        SelectableListView *list = transcriptOf(page.get());
        if (!runUntil([&] { return chat.asked(); }, 10)) {
            state.SkipWithError("the page did not ask for its turns");
            break;
        }
        QCoreApplication::processEvents();
        page->repaint();
        chat.receiveAllButLast();
        FirstRowsPaint paint(list);
        QElapsedTimer clock;
        std::optional<StallMeter> meter;
        meter.emplace();
        clock.start();
        chat.deliver();
        if (!runUntil([&] { return paint.painted(); }, 30)) {
            state.SkipWithError("the transcript was not painted");
            break;
        }
        const double firstPaint = double(clock.nsecsElapsed()) / 1e9;
        const qint64 settleUntil = clock.elapsed() + 500;
        runUntil([&] { return clock.elapsed() >= settleUntil; }, 10);
        stall = std::max(stall, meter->longest());
        meter.reset();
        state.SetIterationTime(firstPaint);
        if (list->rowCount() != longTurns ||
            list->verticalScrollBar()->value() != list->verticalScrollBar()->maximum()) {
            state.SkipWithError("the transcript does not show its end");
            break;
        }
        heapOver = double(test::heapInUse() - base - emptyCost) / double(answer.size());
        page.reset();
        QCoreApplication::processEvents();
    }
    state.counters["answer_mb"] = double(answer.size()) / (1024.0 * 1024.0);
    state.counters["ui_stall_ms"] = double(stall);
    state.counters["heap_over_answer"] = heapOver;
}
BENCHMARK(BM_LongConversationOpened)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

void BM_LongConversationScrolledToTheStart(benchmark::State &state)
{
    applyTheme(OvrelTheme::dark());
    for (auto _ : state) {
        LongChat chat(sharedLongAnswer());
        std::unique_ptr<ChatPage> page = openLongPage(chat);
        SelectableListView *list = transcriptOf(page.get());
        runUntil([&] { return chat.asked(); }, 10);
        chat.deliver();
        if (!runUntil([&] { return list->rowCount() == longTurns; }, 30)) {
            state.SkipWithError("the transcript did not load");
            break;
        }
        runUntil([] { return false; }, 1);
        page->repaint();
        // A turn of the wheel, as the user scrolls: the transcript stops following its end.
        QWidget *viewport = list->viewport();
        QWheelEvent wheel(QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &wheel);
        QCoreApplication::processEvents();
        QScrollBar *bar = list->verticalScrollBar();
        std::vector<double> frames;
        // OVREL_SCROLL_STEPS stops after that many viewports, for a shorter look.
        const int steps = qEnvironmentVariableIntValue("OVREL_SCROLL_STEPS");
        QElapsedTimer frame;
        while (bar->value() > 0) {
            frame.start();
            bar->setValue(std::max(0, bar->value() - viewport->height()));
            QCoreApplication::processEvents();
            viewport->repaint();
            frames.push_back(double(frame.nsecsElapsed()) / 1e6);
            if (steps > 0 && int(frames.size()) >= steps)
                break;
            if (frames.size() > 200000) {
                state.SkipWithError("the start was never reached");
                break;
            }
        }
        state.counters["frames_over_16ms"] =
            double(std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > 16; }));
        std::sort(frames.begin(), frames.end());
        state.counters["frames"] = double(frames.size());
        state.counters["frame_ms_max"] = frames.empty() ? 0 : frames.back();
        state.counters["frame_ms_p99"] = frames.empty() ? 0 : frames[frames.size() * 99 / 100];
        state.counters["frame_ms_median"] = frames.empty() ? 0 : frames[frames.size() / 2];
        page.reset();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_LongConversationScrolledToTheStart)->Unit(benchmark::kMillisecond)->Iterations(1);

// Switching from one long conversation to another as the router does: the page left is hidden and
// deleted on the event loop's next turn, the other opens and its answer arrives (read while it
// downloaded, as in BM_LongConversationOpened). ui_stall_ms: the longest gap between two 1 ms ticks
// of the UI thread from the switch until half a second after the new page's first rows were painted
// (at most 50 ms); teardown_ms: what deleting the page left took the UI thread (the most of the
// repetitions).
void BM_LongConversationsSwitched(benchmark::State &state)
{
    applyTheme(OvrelTheme::dark());
    qint64 stall = 0;
    double teardown = 0;
    for (auto _ : state) {
        auto left = std::make_unique<LongChat>(sharedLongAnswer());
        std::unique_ptr<ChatPage> page = openLongPage(*left);
        runUntil([&] { return left->asked(); }, 10);
        left->deliver();
        if (!runUntil([&] { return transcriptOf(page.get())->rowCount() == longTurns; }, 30)) {
            state.SkipWithError("the first conversation did not load");
            break;
        }
        // Opened and read to the end (its texts' estimates come from a pool thread).
        runUntil([] { return false; }, 1);
        page->repaint();
        LongChat next(sharedLongAnswer());
        next.receiveAllButLast();
        QElapsedTimer clock;
        std::optional<StallMeter> meter;
        meter.emplace();
        clock.start();
        // Deleted on the loop's next turn, as deleteLater() does, and timed.
        ChatPage *leaving = page.release();
        leaving->hide();
        QTimer::singleShot(0, [leaving, &teardown] {
            QElapsedTimer deleting;
            deleting.start();
            delete leaving;
            teardown = std::max(teardown, double(deleting.nsecsElapsed()) / 1e6);
        });
        std::unique_ptr<ChatPage> opened = openLongPage(next);
        SelectableListView *list = transcriptOf(opened.get());
        FirstRowsPaint paint(list);
        if (!runUntil([&] { return next.asked(); }, 10)) {
            state.SkipWithError("the second page did not ask for its turns");
            break;
        }
        next.deliver();
        if (!runUntil([&] { return paint.painted(); }, 30)) {
            state.SkipWithError("the second conversation was not painted");
            break;
        }
        const qint64 settleUntil = clock.elapsed() + 500;
        runUntil([&] { return clock.elapsed() >= settleUntil; }, 10);
        stall = std::max(stall, meter->longest());
        meter.reset();
        if (list->rowCount() != longTurns) {
            state.SkipWithError("the second conversation does not show its turns");
            break;
        }
        opened.reset();
        left.reset();
        QCoreApplication::processEvents();
    }
    state.counters["ui_stall_ms"] = double(stall);
    state.counters["teardown_ms"] = teardown;
}
BENCHMARK(BM_LongConversationsSwitched)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
