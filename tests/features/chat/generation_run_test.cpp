#include "core/async.h"
#include "core/json.h"
#include "features/chat/generation_run.h"
#include "features/chat/reload_coalescer.h"
#include "features/chat_client/chat_repository_exception.h"
#include "support/fake_turn_repository.h"
#include "support/manual_timers.h"
#include "support/pending_call.h"

#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>

namespace ovrel::test {
namespace {

using namespace std::chrono_literals;

RunEvent event(const char *name, qint64 seq, const char *data = "{}")
{
    return RunEvent{QString::fromUtf8(name), seq, json::parseObject(data)};
}

ChatTurn turnWithId(const QString &id)
{
    ChatTurn turn;
    turn.id = id;
    return turn;
}

// A run on the fake turn client, whose reloads read the fake's turns into `turns`.
class GenerationRunTest : public ::testing::Test
{
protected:
    GenerationRunTest()
        : reloads(std::make_shared<ReloadCoalescer>([this] { return read(); })),
          run(client, reloads, {350ms, 900ms, 2000ms}, timers.factory())
    {
        QObject::connect(&run, &GenerationRun::statusMessage,
                         [this](const std::optional<QString> &text) { banner = text; });
        QObject::connect(&run, &GenerationRun::finished,
                         [this](const std::optional<QString> &candidate) { finished.push_back(candidate); });
    }
    // Nothing the run waits for outlives the fixture's fields.
    ~GenerationRunTest() override
    {
        run.abandon();
        client->answerEverything();
    }

    QCoro::Task<bool> read()
    {
        const QList<ChatTurn> before = turns;
        auto listing = client->listTurns(QStringLiteral("c1"));
        QList<ChatTurn> read = co_await std::move(listing);
        if (!turns.isSharedWith(before))
            co_return false;
        turns = std::move(read);
        co_return true;
    }

    FakeEventFeed<RunEvent> &feed() { return *client->generationStreams.back().feed; }

    std::shared_ptr<FakeTurnRepository> client = std::make_shared<FakeTurnRepository>();
    ManualTimers timers;
    QList<ChatTurn> turns;
    std::shared_ptr<ReloadCoalescer> reloads;
    GenerationRun run;
    std::optional<QString> banner;
    std::vector<std::optional<QString>> finished;
};

TEST_F(GenerationRunTest, ReconnectsAfterEachDelayFromTheLastAppliedEventThenWaitsForTheUser)
{
    run.begin(QStringLiteral("run-1"), QStringLiteral("a1"));
    ASSERT_EQ(client->generationStreams.size(), 1u);
    EXPECT_EQ(client->generationStreams.back().lastAppliedSeq, 0);
    EXPECT_TRUE(run.state().connecting);
    feed().push(event("text.delta", 1, R"({"bubble_index": 0, "delta": "一"})"));
    feed().push(event("text.delta", 2, R"({"bubble_index": 0, "delta": "二"})"));
    EXPECT_FALSE(run.state().connecting);
    EXPECT_EQ(run.state().bubbles.at(0), QStringLiteral("一二"));

    // Three losses in a row: 350 ms, 900 ms, 2 s, each reading on after event 2.
    for (const std::chrono::milliseconds delay : {350ms, 900ms, 2000ms}) {
        SCOPED_TRACE(delay.count());
        const std::size_t opened = client->generationStreams.size();
        feed().fail(chatConnectivityFailure());
        EXPECT_TRUE(run.state().connecting);
        EXPECT_EQ(timers.advance(delay - 1ms), 0);
        EXPECT_EQ(client->generationStreams.size(), opened);
        EXPECT_EQ(timers.advance(1ms), 1);
        ASSERT_EQ(client->generationStreams.size(), opened + 1);
        EXPECT_EQ(client->generationStreams.back().lastAppliedSeq, 2);
    }
    // A fourth is not made on its own.
    feed().end();
    EXPECT_FALSE(run.state().connecting);
    EXPECT_EQ(timers.advance(10s), 0);
    EXPECT_EQ(banner, QStringLiteral("流式连接已中断。回复任务不会自动重提，可从最后一个事件继续接收。"));

    // The user's resume reads at once and gives the three back; an applied event does too.
    run.resume();
    EXPECT_FALSE(banner);
    ASSERT_EQ(client->generationStreams.size(), 5u);
    feed().push(event("text.delta", 2, R"({"bubble_index": 0, "delta": "重"})"));
    EXPECT_EQ(run.state().bubbles.at(0), QStringLiteral("一二"));
    feed().push(event("text.delta", 3, R"({"bubble_index": 0, "delta": "三"})"));
    feed().fail(chatConnectivityFailure());
    EXPECT_EQ(timers.advance(350ms), 1);
    EXPECT_EQ(client->generationStreams.back().lastAppliedSeq, 3);
}

TEST_F(GenerationRunTest, ARefusedStreamShowsItsMessageAndTheEndReloadsOnceAfterTheLiveReply)
{
    run.begin(QStringLiteral("run-1"), QStringLiteral("a1"));
    const ChatRepositoryException refused(FailureKind::protocol,
                                          QStringLiteral("流式响应格式异常，请重新连接。"));
    feed().fail(refused);
    EXPECT_EQ(banner, refused.message());
    EXPECT_EQ(timers.advance(10s), 0);
    run.resume();

    feed().push(event("bubble.started", 1, R"({"bubble_index": 0})"));
    feed().push(event("message.committed", 2));
    feed().push(event("usage.available", 3));
    feed().push(
        event("emoji.decision", 4,
              R"({"decision": {"recommendation": "ASK_IMAGE_GENERATION"}, "assistant_turn_id": "a1"})"));
    EXPECT_EQ(client->listTurnsCalls.count(), 0u);
    feed().push(event("emoji.completed", 5));
    EXPECT_FALSE(run.isActive());
    EXPECT_TRUE(feed().isCancelled());
    ASSERT_EQ(client->listTurnsCalls.count(), 1u);
    // The live reply stays until the reloaded turns are in.
    EXPECT_EQ(run.state().bubbles.size(), 1u);
    EXPECT_TRUE(finished.empty());
    client->listTurnsCalls.last().succeed(QList<ChatTurn>{turnWithId(QStringLiteral("a1"))});
    EXPECT_TRUE(run.state().bubbles.empty());
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0], QStringLiteral("a1"));
    EXPECT_EQ(client->listTurnsCalls.count(), 1u);
}

TEST_F(GenerationRunTest, AnyFailedStopEndsTheSpinnerOnlyForItsOwnRun)
{
    struct Case
    {
        const char *what;
        std::function<void(PendingCall<void> &)> fail;
        QString banner;
    };
    const ChatRepositoryException conflict(FailureKind::conflict,
                                           QStringLiteral("内容已在其他设备更新，请刷新后重试。"));
    const std::vector<Case> cases{
        {"chat failure", [&](PendingCall<void> &call) { call.fail(conflict); }, conflict.message()},
        {"other failure", [](PendingCall<void> &call) { call.fail(std::runtime_error("x")); },
         QStringLiteral("停止生成失败，请稍后重试。")},
        {"not an exception type", [](PendingCall<void> &call) { call.fail(42); },
         QStringLiteral("停止生成失败，请稍后重试。")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        banner.reset();
        run.begin(QStringLiteral("run-1"), QStringLiteral("a1"));
        fireAndForget(run.stop());
        EXPECT_TRUE(run.state().stopping);
        c.fail(client->cancelGenerationCalls.last());
        EXPECT_FALSE(run.state().stopping);
        EXPECT_EQ(banner, c.banner);
        EXPECT_TRUE(run.isActive());

        // The answer of a stop of an earlier run changes nothing in the run that followed it.
        fireAndForget(run.stop());
        run.begin(QStringLiteral("run-2"), QStringLiteral("a2"));
        fireAndForget(run.stop());
        banner.reset();
        c.fail(client->cancelGenerationCalls.at(client->cancelGenerationCalls.count() - 2));
        EXPECT_TRUE(run.state().stopping);
        EXPECT_FALSE(banner);
        c.fail(client->cancelGenerationCalls.last());
        run.abandon();
    }
}

QCoro::Task<bool> gatedRead(std::shared_ptr<PendingCall<void>> gate, int *applied, bool *staleNext)
{
    co_await gate->wait();
    if (std::exchange(*staleNext, false))
        co_return false;
    ++*applied;
    co_return true;
}

QCoro::Task<void> waitFor(ReloadCoalescer::Handle handle, int *ended)
{
    QCoro::Task<void> finished = ReloadCoalescer::finished(std::move(handle));
    co_await std::move(finished);
    ++*ended;
}

TEST(ReloadCoalescer, OneReadInFlightOneWaitingAndAStaleAnswerIsReadAgain)
{
    int reads = 0;
    int applied = 0;
    bool staleNext = false;
    std::vector<std::shared_ptr<PendingCall<void>>> gates;
    const auto read = [&]() -> QCoro::Task<bool> {
        ++reads;
        auto gate = std::make_shared<PendingCall<void>>();
        gates.push_back(gate);
        return gatedRead(gate, &applied, &staleNext);
    };
    ReloadCoalescer reloads(read);
    int endedFirst = 0;
    int endedLater = 0;
    const ReloadCoalescer::Handle first = reloads.request();
    fireAndForget(waitFor(first, &endedFirst));
    const ReloadCoalescer::Handle second = reloads.request();
    EXPECT_EQ(reloads.request(), second);
    fireAndForget(waitFor(second, &endedLater));
    fireAndForget(waitFor(reloads.request(), &endedLater));
    EXPECT_NE(first, second);
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(reloads.isReading());
    EXPECT_TRUE(reloads.hasWaiting());

    // The first answer is older than a local change: read again for the same requests.
    staleNext = true;
    gates.at(0)->succeed();
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(endedFirst, 0);
    gates.at(1)->succeed();
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(endedFirst, 1);
    // Then the waiting one, for both later requests at once.
    EXPECT_EQ(reads, 3);
    EXPECT_FALSE(reloads.hasWaiting());
    gates.at(2)->succeed();
    EXPECT_EQ(endedLater, 2);
    EXPECT_EQ(applied, 2);
    EXPECT_FALSE(reloads.isReading());

    // A finished reload ends its waits at once.
    int late = 0;
    fireAndForget(waitFor(first, &late));
    EXPECT_EQ(late, 1);
}

} // namespace
} // namespace ovrel::test
