#pragma once

#include "core/async.h"

#include <QCoro/QCoroTask>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

namespace ovrel {

namespace detail {

template <typename... Ts> struct WhenAllState
{
    std::tuple<std::optional<Ts>...> values;
    std::size_t remaining = sizeof...(Ts);
    std::exception_ptr failure;
    std::coroutine_handle<> waiter;

    bool settled() const { return failure || remaining == 0; }
    void wake()
    {
        if (settled())
            if (auto handle = std::exchange(waiter, {}))
                handle.resume();
    }
};

template <std::size_t I, typename T, typename State>
QCoro::Task<void> whenAllDrive(QCoro::Task<T> task, std::shared_ptr<State> state)
{
    try {
        std::get<I>(state->values).emplace(co_await std::move(task));
        --state->remaining;
    } catch (...) {
        if (!state->failure)
            state->failure = std::current_exception();
    }
    state->wake();
}

template <typename... Ts> struct WhenAllAwaiter
{
    std::shared_ptr<WhenAllState<Ts...>> state;
    bool await_ready() const noexcept { return state->settled(); }
    void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
    std::tuple<Ts...> await_resume()
    {
        if (state->failure)
            std::rethrow_exception(state->failure);
        return std::apply([](auto &...values) { return std::tuple<Ts...>(std::move(*values)...); },
                          state->values);
    }
};

template <typename... Ts, std::size_t... Is>
QCoro::Task<std::tuple<Ts...>> whenAllOf(std::index_sequence<Is...>, QCoro::Task<Ts>... tasks)
{
    auto state = std::make_shared<WhenAllState<Ts...>>();
    (fireAndForget(whenAllDrive<Is>(std::move(tasks), state)), ...);
    // A named awaiter: g++ 12 mishandles temporaries that live across a co_await.
    WhenAllAwaiter<Ts...> awaiter{state};
    std::tuple<Ts...> values = co_await awaiter;
    co_return values;
}

} // namespace detail

// Waits for every task and gives their values in argument order. The first task to fail, in time,
// fails the whole wait at once; the others run on and their results are dropped.
template <typename... Ts> QCoro::Task<std::tuple<Ts...>> whenAll(QCoro::Task<Ts>... tasks)
{
    return detail::whenAllOf(std::index_sequence_for<Ts...>{}, std::move(tasks)...);
}

} // namespace ovrel
