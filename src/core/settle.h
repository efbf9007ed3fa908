#pragma once

#include "core/failure.h"

#include <QCoro/QCoroTask>
#include <exception>
#include <optional>
#include <type_traits>

namespace ovrel {

// What a task ended with: its value, or the exception it threw.
template <typename T> struct Settled
{
    std::optional<T> value;
    std::exception_ptr failure;
};

template <> struct Settled<void>
{
    std::exception_ptr failure;
};

// Awaits `task` without letting its exception out, so that a caller resuming after its owner may be
// gone checks that first and only then looks at the failure (`userTextOf(outcome.failure, fallback)`
// is the text a screen shows for it).
template <typename T> QCoro::Task<Settled<T>> settle(QCoro::Task<T> task)
{
    Settled<T> outcome;
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome.value.emplace(co_await std::move(task));
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

} // namespace ovrel
