#pragma once

#include "core/event_stream.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QTimer>
#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace ovrel::test {

// The far end of a fake event stream: the test pushes events, the end or a failure, and sees
// whether the reader cancelled. A cancelled read ends with none from the event loop, as an
// aborted reply does.
template <typename Event> class ScriptedStreamControl
{
    struct End
    {
    };
    using Item = std::variant<Event, End, std::exception_ptr>;

    struct State
    {
        std::deque<Item> items;
        std::coroutine_handle<> waiter;
        bool cancelled = false;
        bool started = false;
    };

    class Source final : public EventSource<Event>
    {
    public:
        explicit Source(std::shared_ptr<State> state) : m_state(std::move(state)) {}

        QCoro::Task<std::optional<Event>> next() override
        {
            std::shared_ptr<State> state = m_state;
            state->started = true;
            if (state->items.empty() && !state->cancelled) {
                Wait wait{state};
                co_await wait;
            }
            if (state->cancelled || state->items.empty())
                co_return std::nullopt;
            Item item = std::move(state->items.front());
            state->items.pop_front();
            if (auto *failure = std::get_if<std::exception_ptr>(&item))
                std::rethrow_exception(*failure);
            if (std::holds_alternative<End>(item))
                co_return std::nullopt;
            co_return std::optional<Event>(std::get<Event>(std::move(item)));
        }

        void cancel() override
        {
            if (m_state->cancelled)
                return;
            m_state->cancelled = true;
            wakeLater(m_state);
        }

    private:
        std::shared_ptr<State> m_state;
    };

    struct Wait
    {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
        void await_resume() const noexcept {}
    };

    static void wake(const std::shared_ptr<State> &state)
    {
        if (auto waiter = std::exchange(state->waiter, {}))
            waiter.resume();
    }
    static void wakeLater(const std::shared_ptr<State> &state)
    {
        QTimer::singleShot(0, [state] { wake(state); });
    }

public:
    std::unique_ptr<EventStream<Event>> makeStream()
    {
        return std::make_unique<EventStream<Event>>(std::make_unique<Source>(m_state));
    }

    // Each of these reaches a waiting reader at once, inside the call.
    void push(Event event)
    {
        m_state->items.push_back(std::move(event));
        wake(m_state);
    }
    void end()
    {
        m_state->items.push_back(End{});
        wake(m_state);
    }
    template <typename E> void fail(E error)
    {
        m_state->items.push_back(std::make_exception_ptr(std::move(error)));
        wake(m_state);
    }

    bool isCancelled() const { return m_state->cancelled; }
    // A read is waiting for the next item.
    bool isWaiting() const { return static_cast<bool>(m_state->waiter); }
    bool wasRead() const { return m_state->started; }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

using ScriptedByteStream = ScriptedStreamControl<QByteArray>;

} // namespace ovrel::test
