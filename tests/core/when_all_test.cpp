/*
 * Checks whenAll with tasks that the test settles by hand: each CallLog gives access to its
 * pending calls, and start runs the combined task so that its done flag can be read between two
 * answers. The cases cover the order of the values, the first failure, and a task whose call was
 * answered beforehand.
 */
#include "core/when_all.h"
#include "support/pending_call.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace ovrel::test {
namespace {

TEST(WhenAllTest, GivesTheValuesInArgumentOrderOnceAllAreIn)
{
    CallLog<int> numbers;
    CallLog<QString> texts;
    auto both = start(whenAll(awaitNewCall(numbers), awaitNewCall(texts)));
    // Answered in reverse, so a result in order of completion would differ from the expected
    // tuple.
    texts.at(0).succeed(QStringLiteral("b"));
    EXPECT_FALSE(both->done);
    numbers.at(0).succeed(1);
    ASSERT_TRUE(both->done);
    EXPECT_EQ(both->get(), std::make_tuple(1, QStringLiteral("b")));
}

TEST(WhenAllTest, TheFirstFailureInTimeFailsAtOnce)
{
    CallLog<int> first;
    CallLog<int> second;
    CallLog<int> third;
    auto all = start(whenAll(awaitNewCall(first), awaitNewCall(second), awaitNewCall(third)));
    third.at(0).fail(std::runtime_error("third"));
    ASSERT_TRUE(all->done);
    first.at(0).fail(std::runtime_error("first"));
    second.at(0).succeed(2); // the others run on and are dropped
    try {
        all->get();
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error &error) {
        EXPECT_EQ(std::string(error.what()), "third");
    }
}

TEST(WhenAllTest, AnsweredTasksCompleteWithoutWaiting)
{
    CallLog<int> calls;
    const auto call = calls.add();
    call->succeed(5);
    // A parameter taken by value lives in the coroutine's frame, so the task holds its own share
    // of the call.
    auto ready = [](std::shared_ptr<PendingCall<int>> pending) -> QCoro::Task<int> {
        co_return co_await pending->wait();
    };
    auto all = start(whenAll(ready(call)));
    ASSERT_TRUE(all->done);
    EXPECT_EQ(std::get<0>(all->get()), 5);
}

} // namespace
} // namespace ovrel::test
