#include "core/async.h"
#include "core/failure.h"
#include "core/failure_log.h"
#include "core/settle.h"
#include "support/log_capture.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace ovrel;

namespace {

class SampleFailure : public Failure
{
public:
    SampleFailure(FailureKind kind, QString message, std::optional<int> status = std::nullopt)
        : Failure(kind, std::move(message), status)
    {
        setDiagnostic(QStringLiteral("SampleFailure(%1)").arg(toString(kind)));
    }
};

const QString fallback = QStringLiteral("操作失败，请稍后重试。");

std::exception_ptr thrown(auto exception)
{
    try {
        throw exception;
    } catch (...) {
        return std::current_exception();
    }
}

} // namespace

TEST(UserTextOf, FailureTextElseFallback)
{
    struct Case
    {
        const char *name;
        std::exception_ptr failure;
        QString expected;
    };
    const Case cases[] = {
        {"a failure's own text", thrown(SampleFailure(FailureKind::rejected, QStringLiteral("内容不存在。"))),
         QStringLiteral("内容不存在。")},
        {"a failure without text", thrown(SampleFailure(FailureKind::connectivity, QString())), fallback},
        {"a standard exception", thrown(std::runtime_error("内容不存在。")), fallback},
        {"a thrown non-exception", thrown(42), fallback},
        {"no failure", nullptr, fallback},
    };
    for (const auto &c : cases)
        EXPECT_EQ(userTextOf(c.failure, fallback), c.expected) << c.name;
}

TEST(UserTextOf, CurrentExceptionInsideACatch)
{
    try {
        throw SampleFailure(FailureKind::conflict, QStringLiteral("已在其他设备更新。"));
    } catch (...) {
        EXPECT_EQ(userTextOf(fallback), QStringLiteral("已在其他设备更新。"));
    }
    try {
        throw std::logic_error("no client");
    } catch (...) {
        EXPECT_EQ(userTextOf(fallback), fallback);
    }
    EXPECT_EQ(userTextOf(fallback), fallback);
}

TEST(UserTextOf, ReadsASettledFailure)
{
    auto failing = []() -> QCoro::Task<int> {
        co_await delay(std::chrono::milliseconds(1));
        throw SampleFailure(FailureKind::protocol, QStringLiteral("服务响应格式异常。"), 502);
    };
    auto outcome = test::start(settle(failing()));
    ASSERT_TRUE(test::waitUntil([&] { return outcome->done; }));
    const Settled<int> settled = outcome->get();
    EXPECT_FALSE(settled.value);
    EXPECT_EQ(userTextOf(settled.failure, fallback), QStringLiteral("服务响应格式异常。"));
}

TEST(DescribeFailure, NamesKindStatusAndTextOfAFailureButOnlyTheTypeOfAnythingElse)
{
    const QString failure =
        describeFailure(thrown(SampleFailure(FailureKind::rejected, QStringLiteral("内容不存在。"), 404)));
    EXPECT_EQ(failure,
              QStringLiteral("SampleFailure(rejected) kind=rejected status=404 text=\"内容不存在。\""));

    // A standard exception's what() may hold a URL or a piece of an answer: it stays out.
    const QString other = describeFailure(thrown(std::runtime_error("https://host/path?ticket=secret")));
    EXPECT_EQ(other, QStringLiteral("std::runtime_error"));
    EXPECT_EQ(describeFailure(thrown(42)), QStringLiteral("int"));
}

namespace {
QStringList unexpected;
void recordUnexpected(const QString &description)
{
    unexpected.append(description);
}
} // namespace

TEST(FireAndForget, LogsAFailureUnderItsCategoryAndReportsAnythingElseAsAFault)
{
    test::LogCapture log;
    unexpected.clear();
    const auto previous = setUnexpectedFailureHook(&recordUnexpected);

    int ended = 0;
    auto failing = [&](std::exception_ptr failure) -> QCoro::Task<void> {
        co_await delay(std::chrono::milliseconds(1));
        ++ended;
        std::rethrow_exception(failure);
    };
    fireAndForget(lcAsync(),
                  failing(thrown(SampleFailure(FailureKind::connectivity, QStringLiteral("网络中断。")))));
    fireAndForget(failing(thrown(std::runtime_error("nobody listens"))));
    EXPECT_TRUE(test::waitUntil([&] { return ended == 2; }));
    test::settle();
    setUnexpectedFailureHook(previous);

    const auto lines = log.linesOf(QStringLiteral("ovrel.async"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].type, QtInfoMsg);
    EXPECT_EQ(lines[0].text, QStringLiteral("unawaited task failed: SampleFailure(connectivity) "
                                            "kind=connectivity text=\"网络中断。\""));
    EXPECT_EQ(lines[1].type, QtWarningMsg);
    EXPECT_EQ(lines[1].text, QStringLiteral("unawaited task failed: std::runtime_error"));
    EXPECT_EQ(unexpected, QStringList{QStringLiteral("unawaited task failed: std::runtime_error")});
}
