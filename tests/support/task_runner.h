#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <chrono>
#include <coroutine>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace ovrel::test {

// Spins the event loop until `condition` holds or the time is up; true when it held.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Processes events for at least `duration` and then until a pass finds nothing to do, so queued work
// and the work it queues in turn have run even when a loaded machine keeps this thread off the CPU for
// longer than `duration` (a repeating zero timer would spin for ever: ten seconds end it).
inline void settle(std::chrono::milliseconds duration = std::chrono::milliseconds(20))
{
    QDeadlineTimer deadline(duration);
    QDeadlineTimer cap(std::chrono::seconds(10));
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    for (;;) {
        const bool busy = dispatcher->processEvents(QEventLoop::AllEvents);
        if ((deadline.hasExpired() && !busy) || cap.hasExpired())
            return;
    }
}

// Runs the deletions that deleteLater() queued; a plain processEvents() outside an event loop
// leaves them pending.
inline void runDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Outcome of a task that a test started and observes from outside.
template <typename T> struct Observed
{
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    bool done = false;
    std::optional<Stored> value;
    std::exception_ptr error;

    // Rethrows the task's failure, or returns its value.
    Stored get() const
    {
        if (!done)
            throw std::runtime_error("task has not finished");
        if (error)
            std::rethrow_exception(error);
        return *value;
    }
};

namespace detail {
template <typename T> QCoro::Task<void> observe(QCoro::Task<T> task, std::shared_ptr<Observed<T>> out)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->value = true;
        } else {
            out->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}
} // namespace detail

// Starts watching a running task; the test then drives the event loop.
template <typename T> std::shared_ptr<Observed<T>> start(QCoro::Task<T> task)
{
    auto out = std::make_shared<Observed<T>>();
    detail::observe(std::move(task), out);
    return out;
}

// Runs a task to its end on the event loop and returns its value (or rethrows its failure).
template <typename T>
auto run(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    auto out = start(std::move(task));
    if (!waitUntil([&] { return out->done; }, limit))
        throw std::runtime_error("task did not finish in time");
    return out->get();
}

// A hand-completed wait: coroutines `co_await gate.wait()` until the test calls open().
// Awaited through a small awaiter that holds a pointer: g++ 12 copies an lvalue awaitable
// into the coroutine frame, so `co_await someObject` would suspend on a copy.
class Gate
{
public:
    struct Wait
    {
        Gate *gate;
        bool await_ready() const noexcept { return gate->m_open; }
        void await_suspend(std::coroutine_handle<> handle) { gate->m_waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };

    Wait wait() { return Wait{this}; }
    std::size_t waiting() const { return m_waiting.size(); }
    // Resumes every waiter; later waits pass at once.
    void open()
    {
        m_open = true;
        auto waiting = std::move(m_waiting);
        for (auto handle : waiting)
            handle.resume();
    }

private:
    bool m_open = false;
    std::vector<std::coroutine_handle<>> m_waiting;
};

} // namespace ovrel::test
