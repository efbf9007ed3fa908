#pragma once

#include "core/failure_log.h"

#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace ovrel {

namespace detail {
inline QCoro::Task<void> swallow(QCoro::Task<void> task, const QLoggingCategory *category)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // A task nobody awaits has nobody to report to but the log.
        reportUnhandledFailure(*category, "unawaited task failed", std::current_exception());
    }
}
} // namespace detail

// Lets a task run on without an awaiter. The exception it ends with is logged under `category`; one
// that is not a Failure is a fault, which the test build fails the running test for.
inline void fireAndForget(const QLoggingCategory &category, QCoro::Task<void> task)
{
    detail::swallow(std::move(task), &category);
}

// The same under the general "ovrel.async" category, for code that has no area category at hand.
inline void fireAndForget(QCoro::Task<void> task)
{
    detail::swallow(std::move(task), &lcAsync());
}

// A pause on the event loop. Delays that behaviour depends on are injected as this type so tests
// can shorten them.
using DelayFunction = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

struct DelayAwaiter
{
    std::chrono::milliseconds duration;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QTimer::singleShot(duration, Qt::PreciseTimer, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

inline QCoro::Task<void> delay(std::chrono::milliseconds duration)
{
    DelayAwaiter awaiter{duration};
    co_await awaiter;
}

inline DelayFunction realDelay()
{
    return [](std::chrono::milliseconds duration) { return delay(duration); };
}

// Single flight: while an operation runs, every further caller joins it and receives its result
// or its failure; once it has ended, the next caller starts a new one.
template <typename T> class SharedOperation
{
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State
    {
        bool done = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

    struct Awaiter
    {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
        T await_resume()
        {
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return *state->value;
        }
    };

    using Slot = std::shared_ptr<State>;

public:
    SharedOperation() : m_slot(std::make_shared<Slot>()) {}
    SharedOperation(const SharedOperation &) = delete;
    SharedOperation &operator=(const SharedOperation &) = delete;

    bool isRunning() const { return *m_slot != nullptr; }

    QCoro::Task<T> run(std::function<QCoro::Task<T>()> start)
    {
        std::shared_ptr<State> state = *m_slot;
        if (!state) {
            state = std::make_shared<State>();
            *m_slot = state;
            drive(std::weak_ptr<Slot>(m_slot), state, std::move(start));
        }
        // A named awaiter: g++ 12 mishandles temporaries that live across a co_await.
        Awaiter awaiter{std::move(state)};
        if constexpr (std::is_void_v<T>) {
            co_await awaiter;
        } else {
            T value = co_await awaiter;
            co_return value;
        }
    }

private:
    static QCoro::Task<void> drive(std::weak_ptr<Slot> slot, std::shared_ptr<State> state,
                                   std::function<QCoro::Task<T>()> start)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await start();
                state->value.emplace();
            } else {
                state->value.emplace(co_await start());
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        if (auto owner = slot.lock(); owner && *owner == state)
            owner->reset();
        auto waiters = std::move(state->waiters);
        for (auto handle : waiters)
            handle.resume();
    }

    std::shared_ptr<Slot> m_slot;
};

} // namespace ovrel
