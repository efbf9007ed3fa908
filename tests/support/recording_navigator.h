#pragma once

#include "navigation/navigator.h"

#include <QString>
#include <any>
#include <coroutine>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ovrel::test {

struct NavigationCall
{
    enum class Kind
    {
        go,
        push,
        pop,
        pushReplacement
    };
    Kind kind;
    QString location; // empty for pop
    std::any extra;   // the extra object, or pop's result
};

// A Navigator that records every call. A push waits until the test completes it.
class RecordingNavigator final : public Navigator
{
    struct PushState
    {
        bool done = false;
        std::any result;
        std::coroutine_handle<> waiter;
    };
    struct PushAwaiter
    {
        std::shared_ptr<PushState> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
        void await_resume() const noexcept {}
    };

public:
    std::vector<NavigationCall> calls;
    bool canPopAnswer = false;

    void go(const QString &location, std::any extra = std::any()) override
    {
        calls.push_back({NavigationCall::Kind::go, location, std::move(extra)});
    }
    using Navigator::push;
    QCoro::Task<std::any> push(QString location, std::any extra) override
    {
        calls.push_back({NavigationCall::Kind::push, location, std::move(extra)});
        auto state = std::make_shared<PushState>();
        m_pushes.push_back(state);
        PushAwaiter awaiter{state};
        co_await awaiter;
        co_return state->result;
    }
    void pop(std::any result = std::any()) override
    {
        calls.push_back({NavigationCall::Kind::pop, QString(), std::move(result)});
    }
    bool canPop() const override { return canPopAnswer; }
    void pushReplacement(const QString &location, std::any extra = std::any()) override
    {
        calls.push_back({NavigationCall::Kind::pushReplacement, location, std::move(extra)});
    }

    // Completes the index-th push with `result`; its waiter resumes inside this call.
    void completePush(std::size_t index, std::any result = std::any())
    {
        const std::shared_ptr<PushState> state = m_pushes.at(index);
        if (state->done)
            throw std::logic_error("push completed twice");
        state->done = true;
        state->result = std::move(result);
        if (auto waiter = std::exchange(state->waiter, {}))
            waiter.resume();
    }

    std::vector<QString> goLocations() const
    {
        std::vector<QString> locations;
        for (const NavigationCall &call : calls)
            if (call.kind == NavigationCall::Kind::go)
                locations.push_back(call.location);
        return locations;
    }

private:
    std::vector<std::shared_ptr<PushState>> m_pushes;
};

} // namespace ovrel::test
