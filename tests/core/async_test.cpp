#include "core/async.h"
#include "core/release_off_thread.h"
#include "support/task_runner.h"

#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

using namespace ovrel;

using test::Gate;

TEST(SharedOperation, ConcurrentCallersShareOneRun)
{
    SharedOperation<int> op;
    Gate gate;
    int starts = 0;
    auto body = [&]() -> QCoro::Task<int> {
        ++starts;
        co_await gate.wait();
        co_return 42;
    };
    auto a = test::start(op.run(body));
    auto b = test::start(op.run(body));
    auto c = test::start(op.run(body));
    EXPECT_TRUE(op.isRunning());
    gate.open();
    ASSERT_TRUE(test::waitUntil([&] { return a->done && b->done && c->done; }));
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(a->get(), 42);
    EXPECT_EQ(c->get(), 42);
    EXPECT_FALSE(op.isRunning());
}

TEST(SharedOperation, FailureReachesEveryCaller)
{
    SharedOperation<void> op;
    Gate gate;
    auto body = [&]() -> QCoro::Task<void> {
        co_await gate.wait();
        throw std::runtime_error("boom");
    };
    auto a = test::start(op.run(body));
    auto b = test::start(op.run(body));
    gate.open();
    ASSERT_TRUE(test::waitUntil([&] { return a->done && b->done; }));
    EXPECT_THROW(a->get(), std::runtime_error);
    EXPECT_THROW(b->get(), std::runtime_error);
}

TEST(SharedOperation, OperationThatEndsAtOnceDoesNotLinger)
{
    SharedOperation<int> op;
    int starts = 0;
    auto body = [&]() -> QCoro::Task<int> { co_return ++starts; };
    EXPECT_EQ(test::run(op.run(body)), 1);
    EXPECT_EQ(test::run(op.run(body)), 2);
}

TEST(SharedOperation, OwnerGoneWhileRunning)
{
    Gate gate;
    std::shared_ptr<test::Observed<int>> a;
    {
        SharedOperation<int> op;
        auto body = [&]() -> QCoro::Task<int> {
            co_await gate.wait();
            co_return 7;
        };
        a = test::start(op.run(body));
    }
    gate.open();
    ASSERT_TRUE(test::waitUntil([&] { return a->done; }));
    EXPECT_EQ(a->get(), 7);
}

// What a page that goes held is freed on a pool thread; the copies still shared elsewhere stay.
TEST(ReleaseOffThread, TheValueIsDestroyedOnAPoolThread)
{
    struct Probe
    {
        std::shared_ptr<std::atomic<Qt::HANDLE>> freedOn;
        QList<QString> texts;
        Probe(std::shared_ptr<std::atomic<Qt::HANDLE>> where, QList<QString> shown)
            : freedOn(std::move(where)), texts(std::move(shown))
        {
        }
        Probe(Probe &&) = default;
        ~Probe()
        {
            if (freedOn)
                *freedOn = QThread::currentThreadId();
        }
    };
    auto freedOn = std::make_shared<std::atomic<Qt::HANDLE>>(nullptr);
    const QList<QString> shown{QStringLiteral("第一条"), QStringLiteral("第二条")};
    releaseOffThread(Probe(freedOn, shown));
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_NE(freedOn->load(), nullptr);
    EXPECT_NE(freedOn->load(), QThread::currentThreadId());
    EXPECT_EQ(shown, (QList<QString>{QStringLiteral("第一条"), QStringLiteral("第二条")}));
}
