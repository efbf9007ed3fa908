// The chat screen with a transcript of Markdown turns (code blocks, lists, Chinese text) at 900 px
// wide. Targets: 1,000 turns loaded, built and laid out to the end under 150 ms; one "text.delta" of
// a running reply at 1,000 turns applied and laid out under 0.5 ms at 1,000 characters and under
// 1 ms at 50,000 (at most 1.5x the 1,000-character figure), within 2x between 10 and 1,000 turns;
// 1,000 turns under 60 MB above an empty page (the "heap_above_empty_mb" counter); one delta at
// 1,000 turns onto a reply whose last block grows (a 2,000-row table, a 10,000-line code block, a
// 100,000-character paragraph) under 2 ms, and under 8 ms at ten times those; one delta inside a list
// nested 1,000 deep under 2 ms; a key typed at the end of a 20,000-character one-paragraph draft
// under 4 ms; a retry at 10,000 turns under 10 ms; a running sticker job under 0.5% of a core while
// idle. Run with the release preset; scripts/bench prints every target.

#include "../tools/render_new_chat.h"
#include "core/async.h"
#include "features/chat/chat_page.h"
#include "features/chat/emoji_views.h"
#include "features/chat/transcript_delegate.h"
#include "features/chat/turn_view.h"
#include "features/chat_client/chat_repository_exception.h"
#include "support/fake_attachment_repository.h"
#include "support/fake_conversation_repository.h"
#include "support/fake_emoji_repository.h"
#include "support/fake_turn_repository.h"
#include "support/next_turn_timers.h"
#include "theme/theme_controller.h"
#include "widgets/markdown/selectable_list_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <optional>

namespace {

using namespace ovrel;

QString sampleMarkdown(int i)
{
    switch (i % 4) {
    case 0:
        return QStringLiteral("第 %1 条：好的，我们先把需求整理一下。\n这里是软换行之后的第二行，"
                              "包含**粗体**、*斜体*和 `行内代码`。")
            .arg(i);
    case 1:
        return QStringLiteral(
                   "下面是示例代码：\n\n```cpp\n// 第 %1 段\nint sum(const std::vector<int> &v)\n{\n"
                   "    return std::accumulate(v.begin(), v.end(), 0);\n}\n```\n\n运行后会输出总和。")
            .arg(i);
    case 2:
        return QStringLiteral("步骤：\n\n1. 打开设置页面\n2. 选择“AI 服务”\n   - 填写地址\n   - 填写密钥\n"
                              "3. 保存第 %1 项")
            .arg(i);
    default:
        return QStringLiteral("这是一个比较长的中文段落，用来测试换行与排版在窄宽度下的表现。"
                              "人工智能助手会根据上下文给出回答，第 %1 条消息。")
            .arg(i);
    }
}

QList<ChatTurn> sampleTurns(int count)
{
    QList<ChatTurn> turns;
    turns.reserve(count);
    for (int i = 0; i < count; ++i) {
        ChatTurn turn;
        turn.id = QStringLiteral("turn-%1").arg(i);
        turn.branchId = QStringLiteral("branch-1");
        turn.role = i % 2 == 0 ? ChatMessageRole::user : ChatMessageRole::assistant;
        turn.ordinal = i + 1;
        turn.status = ChatTurnStatus::completed;
        turn.version = 1;
        turn.currentRevisionId = turn.id + QStringLiteral("-rev");
        if (turn.role == ChatMessageRole::assistant)
            turn.generationRunId = QStringLiteral("run-") + turn.id;
        ChatMessagePart part;
        part.kind = ChatPartKind::markdown;
        part.text = sampleMarkdown(i);
        turn.bubbles = {ChatBubble{{part}}};
        turns.append(std::move(turn));
    }
    return turns;
}

// The chat service as the screen reads it, every answer at once: a conversation of `transcript`, no
// stickers, and a retry that starts the run "run-live", whose events the benchmark pushes into the
// stream the page opens. The emoji preferences fail, so the page runs without them.
struct BenchChat
{
    explicit BenchChat(QList<ChatTurn> transcript) : transcript(std::move(transcript))
    {
        Conversation conversation;
        conversation.id = QStringLiteral("conv-1");
        conversation.title = QStringLiteral("长会话");
        conversation.status = ConversationStatus::active;
        conversation.activeBranchId = QStringLiteral("branch-1");
        conversation.version = 1;
        conversations->getConversationCalls.answerWith(conversation);
        turns->listTurnsCalls.answerWith(this->transcript);
        const QList<ChatTurn> shown = this->transcript;
        turns->retryTurnCalls.script = [shown](test::PendingCall<GenerationStart> &call,
                                               const RetryTurnRequest &request) {
            call.succeed(GenerationStart{shown.at(shown.size() - 2),
                                         request.turn.id + QStringLiteral("-again"),
                                         QStringLiteral("run-live")});
        };
        emoji->listEmojiSendsCalls.answerWith(QList<EmojiSend>());
        emoji->getEmojiPreferencesCalls.failWith(chatConnectivityFailure());
    }

    // The stream of the running reply.
    test::FakeEventFeed<RunEvent> &liveRun() { return *turns->generationStreams.back().feed; }

    QList<ChatTurn> transcript;
    std::shared_ptr<test::FakeConversationRepository> conversations =
        std::make_shared<test::FakeConversationRepository>();
    std::shared_ptr<test::FakeTurnRepository> turns = std::make_shared<test::FakeTurnRepository>();
    std::shared_ptr<test::FakeAttachmentRepository> attachments =
        std::make_shared<test::FakeAttachmentRepository>();
    std::shared_ptr<test::FakeEmojiRepository> emoji = std::make_shared<test::FakeEmojiRepository>();
};

std::unique_ptr<ChatPage> openPage(const BenchChat &chat)
{
    auto ai = render::sampleNewChatAi(QStringLiteral("new-chat"));
    ChatPageArguments arguments;
    arguments.conversationId = QStringLiteral("conv-1");
    arguments.conversationRepository = chat.conversations;
    arguments.turnRepository = chat.turns;
    arguments.attachmentRepository = chat.attachments;
    arguments.emojiRepository = chat.emoji;
    arguments.aiServiceRepository = ai;
    arguments.scrollAnimation = std::chrono::milliseconds(0);
    // A frame ends at each turn of the loop: every timed delta is rendered, not paced away.
    arguments.liveFrames = test::nextTurnTimers();
    auto page = std::make_unique<ChatPage>(std::move(arguments));
    page->resize(900, 800);
    page->show();
    return page;
}

// Lays out and paints whatever is pending.
void settle(QWidget *page)
{
    QCoreApplication::processEvents();
    page->repaint();
}

SelectableListView *listOf(QWidget *page)
{
    return page->findChild<SelectableListView *>(QStringLiteral("chat-message-list"));
}

// Runs the event loop until the transcript holds `rows` rows (the load's steps resume from it).
bool waitForRows(QWidget *page, int rows)
{
    QElapsedTimer clock;
    clock.start();
    while (listOf(page)->rowCount() < rows) {
        if (clock.elapsed() > 5000)
            return false;
        QCoreApplication::processEvents();
    }
    return true;
}

// The heap in use: unlike the resident size, it does not hide what reuses memory freed earlier.
double heapMegabytes()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// Only the rows in view at the end are laid out; the rest are estimated.
void BM_ThousandTurnsOpenedAtTheEnd(benchmark::State &state)
{
    applyTheme(OvrelTheme::dark());
    const BenchChat chat(sampleTurns(1000));
    for (auto _ : state) {
        std::unique_ptr<ChatPage> page = openPage(chat);
        SelectableListView *list = listOf(page.get());
        waitForRows(page.get(), 1000);
        list->scrollToEnd(false);
        settle(page.get());
        state.PauseTiming();
        if (list->rowCount() != 1000 ||
            list->verticalScrollBar()->value() != list->verticalScrollBar()->maximum()) {
            state.SkipWithError("the transcript did not reach its end");
            break;
        }
        page.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ThousandTurnsOpenedAtTheEnd)->Unit(benchmark::kMillisecond);

// A reply as a model streams it: headings, paragraphs, a nested list, a code block, a quote and a
// table, mostly Chinese (about 1,100 characters).
const QString &liveReplyScript()
{
    static const QString script = QStringLiteral(
        "## 分析\n\n好的，我们先把需求整理一下。这个功能需要在**保存之前**校验输入，并且在失败时给出"
        "明确的提示，而不是静默地丢弃用户填写的内容。下面分几步说明，每一步都可以单独测试。\n\n"
        "1. 读取配置文件，检查 `version` 字段\n2. 合并默认值与用户设置\n   - 空字符串视为未填写\n"
        "   - 数字超出范围时取边界值\n3. 写回磁盘前先生成临时文件\n\n"
        "示例代码如下：\n\n```cpp\n// 合并两份设置，后者优先\nSettings merge(const Settings &base, "
        "const Settings &user)\n{\n    Settings out = base;\n    for (const auto &[key, value] : "
        "user.values())\n        if (!value.isEmpty())\n            out.set(key, value);\n"
        "    return out;\n}\n```\n\n> 注意：临时文件必须与目标文件位于同一目录，否则重命名不是原子操作。"
        "\n\n| 字段 | 类型 | 说明 |\n|:--|:--|:--|\n| version | 整数 | 配置格式的版本 |\n"
        "| theme | 字符串 | 浅色或深色 |\n\n这样处理之后，即使程序在写入过程中崩溃，原来的配置也不会损坏。"
        "如果还需要支持旧版本的配置，可以在读取时根据 `version` 做一次迁移，迁移的结果同样先写入临时文件，"
        "再替换原文件。\n\n");
    return script;
}

// A running reply on the chat page: the last reply retried, its stream pushed by the benchmark.
class LiveReply
{
public:
    explicit LiveReply(int turns) : m_chat(sampleTurns(turns)) {}

    // Opens the page, retries the last reply and starts its first bubble; the error if that failed.
    std::optional<const char *> start()
    {
        m_page = openPage(m_chat);
        if (!waitForRows(m_page.get(), int(m_chat.transcript.size())))
            return "the transcript did not load";
        settle(m_page.get());
        const QString key = QStringLiteral("retry-turn-") + m_chat.transcript.last().id;
        auto *retry = m_page->findChild<QAbstractButton *>(key);
        if (!retry) {
            listOf(m_page.get())->scrollToEnd(false);
            settle(m_page.get());
            retry = m_page->findChild<QAbstractButton *>(key);
        }
        if (!retry)
            return "no retry button on the last reply";
        retry->click();
        settle(m_page.get());
        if (m_chat.turns->generationStreams.empty())
            return "the retry opened no stream";
        push("bubble.started", std::nullopt);
        settle(m_page.get());
        return std::nullopt;
    }

    void delta(const QString &text) { push("text.delta", text); }
    void settlePage() { settle(m_page.get()); }
    void close()
    {
        m_page.reset();
        QCoreApplication::processEvents();
    }

private:
    void push(const char *name, std::optional<QString> text)
    {
        RunEvent event;
        event.event = QString::fromLatin1(name);
        event.seq = ++m_seq;
        event.data["bubble_index"] = 0;
        if (text)
            event.data["delta"] = text->toStdString();
        m_chat.liveRun().push(std::move(event));
    }

    BenchChat m_chat;
    std::unique_ptr<ChatPage> m_page;
    qint64 m_seq = 0;
};

// Streams `script` into a live reply at `turns` turns: one large first delta (not timed) fills it to
// `prefilled` characters, then each timed delta adds the next 8.
void runDeltas(benchmark::State &state, int turns, const QString &script, qsizetype prefilled)
{
    constexpr int piece = 8;
    applyTheme(OvrelTheme::dark());
    LiveReply reply(turns);
    if (const std::optional<const char *> error = reply.start()) {
        state.SkipWithError(*error);
        return;
    }
    if (script.size() < prefilled + piece * (state.max_iterations + 1)) {
        state.SkipWithError("the script is too short");
        return;
    }
    reply.delta(script.left(prefilled));
    reply.settlePage();
    qsizetype at = prefilled;
    for (auto _ : state) {
        reply.delta(script.mid(at, piece));
        at += piece;
        QCoreApplication::processEvents();
    }
    state.counters["reply_chars_at_end"] = double(at);
    reply.close();
}

// One delta of 8 characters onto a live reply of `reply_chars` characters: the prefill stops half
// the timed deltas short of that length, the timed deltas take it as far past, through every kind
// of block the script has.
void BM_OneDeltaOfTheLiveReply(benchmark::State &state)
{
    const qsizetype prefilled = std::max<qsizetype>(0, state.range(1) - 8 * state.max_iterations / 2);
    QString script;
    while (script.size() < prefilled + 8 * (state.max_iterations + 1))
        script += liveReplyScript();
    runDeltas(state, int(state.range(0)), script, prefilled);
}
BENCHMARK(BM_OneDeltaOfTheLiveReply)
    ->ArgNames({"turns", "reply_chars"})
    ->Args({10, 1000})
    ->Args({1000, 1000})
    ->Args({1000, 10000})
    ->Args({1000, 50000})
    ->Iterations(100)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// A reply whose last block keeps growing: a short paragraph, then the block's opening, then its
// units (rows, lines, sentences) until the text is long enough for the prefill and the deltas.
QString growingReply(const QString &opening, const std::function<QString(int)> &unit, qsizetype length)
{
    QString script = QStringLiteral("好的，下面是完整的结果：\n\n") + opening;
    for (int i = 1; script.size() < length; ++i)
        script += unit(i);
    return script;
}

// The length of `script` up to the end of its `count`-th unit of `unit`, from the start of `opening`.
qsizetype prefixOfUnits(const QString &opening, const std::function<QString(int)> &unit, int count)
{
    qsizetype length = QStringLiteral("好的，下面是完整的结果：\n\n").size() + opening.size();
    for (int i = 1; i <= count; ++i)
        length += unit(i).size();
    return length;
}

void runGrowingBlock(benchmark::State &state, const QString &opening, const std::function<QString(int)> &unit,
                     int units)
{
    const qsizetype prefilled = prefixOfUnits(opening, unit, units);
    const QString script = growingReply(opening, unit, prefilled + 8 * (state.max_iterations + 2));
    runDeltas(state, 1000, script, prefilled);
}

// One delta at 1,000 turns onto a reply that ends in a table of `rows` rows.
void BM_OneDeltaOfAGrowingTable(benchmark::State &state)
{
    runGrowingBlock(
        state, QStringLiteral("| 序号 | 数值 | 说明 |\n|:--|--:|:--|\n"),
        [](int i) { return QStringLiteral("| 第 %1 行 | %2 | 第 %1 项的说明文字 |\n").arg(i).arg(i * 37); },
        int(state.range(0)));
}
BENCHMARK(BM_OneDeltaOfAGrowingTable)
    ->ArgName("rows")
    ->Arg(2000)
    ->Arg(20000)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// One delta at 1,000 turns onto a reply that ends in a fenced code block of `lines` lines, some of
// which hold "]:".
void BM_OneDeltaOfAGrowingCodeBlock(benchmark::State &state)
{
    runGrowingBlock(
        state, QStringLiteral("```python\n"),
        [](int i) {
            switch (i % 4) {
            case 0:
                return QStringLiteral("for item in items[%1:]:\n").arg(i);
            case 1:
                return QStringLiteral("    total += item.value * %1  # 第 %1 行\n").arg(i);
            case 2:
                return QStringLiteral("    if total > limit_%1:\n").arg(i);
            default:
                return QStringLiteral("        break\n");
            }
        },
        int(state.range(0)));
}
BENCHMARK(BM_OneDeltaOfAGrowingCodeBlock)
    ->ArgName("lines")
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// One delta at 1,000 turns onto a reply that ends in one paragraph (no line break) of `chars`
// characters, with a few formatted runs.
void BM_OneDeltaOfAGrowingParagraph(benchmark::State &state)
{
    const auto sentence = [](int i) {
        return i % 5 == 0 ? QStringLiteral("第 %1 句里有**加粗的词**和 `代码`，").arg(i)
                          : QStringLiteral("模型会根据上下文继续生成这一段文字，第 %1 句。").arg(i);
    };
    int units = 0;
    for (qsizetype length = 0; length < state.range(0); length += sentence(++units).size()) {
    }
    runGrowingBlock(state, QString(), sentence, units);
}
BENCHMARK(BM_OneDeltaOfAGrowingParagraph)
    ->ArgName("chars")
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// One delta at 1,000 turns onto a reply that ends in a list item nested `levels` deep.
void BM_OneDeltaInADeepList(benchmark::State &state)
{
    const QString opening = QStringLiteral("- ").repeated(int(state.range(0)));
    runGrowingBlock(
        state, opening, [](int i) { return QStringLiteral("最里面的第 %1 段文字，").arg(i); }, 1);
}
BENCHMARK(BM_OneDeltaInADeepList)
    ->ArgName("levels")
    ->Arg(1000)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// One key typed at the end of a draft of one paragraph of `chars` characters, as the composer
// takes it: the key press, the line count and the paint of what the key asked to repaint (the event
// loop's turn after it, as in the window; not the whole page painted again).
void BM_KeyTypedInALongDraft(benchmark::State &state)
{
    applyTheme(OvrelTheme::dark());
    const BenchChat chat(sampleTurns(10));
    std::unique_ptr<ChatPage> page = openPage(chat);
    if (!waitForRows(page.get(), 10)) {
        state.SkipWithError("the transcript did not load");
        return;
    }
    auto *field = page->findChild<QPlainTextEdit *>(QStringLiteral("chat-composer-field"));
    if (!field) {
        state.SkipWithError("no composer field");
        return;
    }
    QString draft;
    while (draft.size() < state.range(0))
        draft += QStringLiteral("这是一段很长的草稿，用来测试输入时的排版开销。");
    draft.truncate(state.range(0));
    field->setFocus();
    field->setPlainText(draft);
    field->moveCursor(QTextCursor::End);
    settle(page.get());
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("字"));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("字"));
        QCoreApplication::sendEvent(field, &press);
        QCoreApplication::sendEvent(field, &release);
        QCoreApplication::processEvents();
    }
    state.counters["lines_shown"] = double(field->height()) / field->fontMetrics().lineSpacing();
    page.reset();
    QCoreApplication::processEvents();
}
BENCHMARK(BM_KeyTypedInALongDraft)
    ->ArgName("chars")
    ->Arg(0)
    ->Arg(20000)
    ->Iterations(50)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// A retry of the last reply at `turns` turns, from the click to the next painted frame: the button
// row turns busy, the run starts and the live row opens (the service answers at once). A page is
// opened at its end for each retry, outside the timing.
void BM_RetryInALongConversation(benchmark::State &state)
{
    applyTheme(OvrelTheme::dark());
    const BenchChat chat(sampleTurns(int(state.range(0))));
    const QString key = QStringLiteral("retry-turn-") + chat.transcript.last().id;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<ChatPage> page = openPage(chat);
        if (!waitForRows(page.get(), int(chat.transcript.size()))) {
            state.SkipWithError("the transcript did not load");
            break;
        }
        listOf(page.get())->scrollToEnd(false);
        settle(page.get());
        auto *retry = page->findChild<QAbstractButton *>(key);
        if (!retry) {
            state.SkipWithError("no retry button on the last reply");
            break;
        }
        const size_t streams = chat.turns->generationStreams.size();
        state.ResumeTiming();
        retry->click();
        settle(page.get());
        state.PauseTiming();
        if (chat.turns->generationStreams.size() != streams + 1) {
            state.SkipWithError("the retry opened no stream");
            break;
        }
        page.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RetryInALongConversation)
    ->ArgName("turns")
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(10)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// The UI thread's share of one core while a sticker job runs and nothing else happens: its status
// row (a spinning ring in an outlined box) on a turn in view at 1,000 turns, for a second of the event
// loop ("cpu_percent"; target under 0.5).
void BM_IdleStickerJob(benchmark::State &state)
{
    applyTheme(OvrelTheme::dark());
    const BenchChat chat(sampleTurns(1000));
    std::unique_ptr<ChatPage> page = openPage(chat);
    if (!waitForRows(page.get(), 1000)) {
        state.SkipWithError("the transcript did not load");
        return;
    }
    SelectableListView *list = listOf(page.get());
    list->scrollToEnd(false);
    settle(page.get());
    // The last reply shows the job under its bubble, as the transcript binds it.
    auto *row = qobject_cast<TurnView *>(list->viewForRow(list->rowCount() - 1));
    if (!row) {
        state.SkipWithError("no row in view");
        return;
    }
    TurnViewData data = static_cast<TranscriptDelegate *>(list->delegate())->turns().last();
    EmojiImageGenerationJob job;
    job.id = QStringLiteral("job-1");
    job.sourceTurnId = data.turn.id;
    job.status = EmojiImageGenerationJobStatus::running;
    data.hasEmojiGeneration = true;
    data.emojiGeneration = EmojiGenerationState{job, 1, false};
    row->bind(data);
    settle(page.get());
    if (!row->emojiGenerationView() || !row->emojiGenerationView()->isVisible()) {
        state.SkipWithError("the job is not shown");
        return;
    }
    // The rows the list builds ahead of the view after opening are built first.
    const auto runFor = [](int milliseconds) {
        QEventLoop loop;
        QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
        loop.exec();
    };
    runFor(1000);
    double cpuSeconds = 0;
    double wallSeconds = 0;
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        const std::clock_t cpu = std::clock();
        runFor(1000);
        cpuSeconds += double(std::clock() - cpu) / CLOCKS_PER_SEC;
        wallSeconds += double(wall.nsecsElapsed()) / 1e9;
    }
    state.counters["cpu_percent"] = 100.0 * cpuSeconds / wallSeconds;
}
BENCHMARK(BM_IdleStickerJob)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ThousandTurnsMemory(benchmark::State &state)
{
    applyTheme(OvrelTheme::dark());
    for (auto _ : state) {
        const BenchChat empty({});
        std::unique_ptr<ChatPage> emptyPage = openPage(empty);
        settle(emptyPage.get());
        const double before = heapMegabytes();
        const BenchChat chat(sampleTurns(1000));
        std::unique_ptr<ChatPage> page = openPage(chat);
        waitForRows(page.get(), 1000);
        listOf(page.get())->scrollToEnd(false);
        settle(page.get());
        state.counters["heap_above_empty_mb"] = heapMegabytes() - before;
        page.reset();
        emptyPage.reset();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ThousandTurnsMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
