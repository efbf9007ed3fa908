#pragma once

#include <QCoro/QCoroTask>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace ovrel::test {

// One call that the test answers by hand. The waiting coroutine resumes inside succeed()/fail().
template <typename T> class PendingCall
{
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

    struct State
    {
        bool done = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
    };

public:
    struct Awaiter
    {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
        T await_resume()
        {
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return *state->value;
        }
    };

    Awaiter wait() const { return Awaiter{m_state}; }
    bool isDone() const { return m_state->done; }
    bool isWaiting() const { return !m_state->done && m_state->waiter; }

    template <typename V = T>
    requires(!std::is_void_v<V>) void succeed(V value)
    {
        m_state->value.emplace(std::move(value));
        finish();
    }
    void succeed() requires std::is_void_v<T>
    {
        m_state->value.emplace(true);
        finish();
    }
    template <typename E> void fail(E error)
    {
        m_state->error = std::make_exception_ptr(std::move(error));
        finish();
    }

private:
    void finish()
    {
        if (m_state->done)
            throw std::logic_error("call answered twice");
        m_state->done = true;
        if (auto waiter = std::exchange(m_state->waiter, {}))
            waiter.resume();
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Every call of one operation, in order.
template <typename T> class CallLog
{
public:
    std::shared_ptr<PendingCall<T>> add()
    {
        m_calls.push_back(std::make_shared<PendingCall<T>>());
        return m_calls.back();
    }
    std::size_t count() const { return m_calls.size(); }
    PendingCall<T> &at(std::size_t index) { return *m_calls.at(index); }
    PendingCall<T> &last() { return *m_calls.at(m_calls.size() - 1); }

private:
    std::vector<std::shared_ptr<PendingCall<T>>> m_calls;
};

// Waits for the answer of `call`; at once when it has one.
template <typename T> QCoro::Task<T> awaitCall(std::shared_ptr<PendingCall<T>> call)
{
    if constexpr (std::is_void_v<T>)
        co_await call->wait();
    else
        co_return co_await call->wait();
}

// Records a new call of `log` and waits for the test's answer.
template <typename T> QCoro::Task<T> awaitNewCall(CallLog<T> &log)
{
    return awaitCall(log.add());
}

// Fails every call of `log` that is still open with `error`.
template <typename T, typename E> void failOpenCalls(CallLog<T> &log, const E &error)
{
    for (std::size_t i = 0; i < log.count(); ++i)
        if (!log.at(i).isDone())
            log.at(i).fail(error);
}

} // namespace ovrel::test
