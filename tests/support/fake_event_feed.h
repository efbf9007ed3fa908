#pragma once

#include "core/event_stream.h"

#include <QCoro/QCoroTask>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace ovrel::test {

// The far end of one fake event stream: the test pushes events, ends the stream or breaks it with
// any exception; the reader resumes inside those calls. Cancelling wakes a waiting read with none.
template <typename Event> class FakeEventFeed : public std::enable_shared_from_this<FakeEventFeed<Event>>
{
public:
    void push(Event event) { deliver(Item{std::move(event), nullptr}); }
    void end() { deliver(Item{std::nullopt, nullptr}); }
    template <typename E> void fail(E error)
    {
        deliver(Item{std::nullopt, std::make_exception_ptr(std::move(error))});
    }

    bool isCancelled() const { return m_cancelled; }
    // A read waits for the next push, end or failure.
    bool isWaiting() const { return static_cast<bool>(m_waiter); }
    // Something has read from the stream.
    bool wasRead() const { return m_read; }
    // Called when the reader cancels (the harness writes it to its journal).
    std::function<void()> onCancel;

    // The reading side, as EventSource.
    QCoro::Task<std::optional<Event>> next()
    {
        const std::shared_ptr<FakeEventFeed> self = this->shared_from_this();
        self->m_read = true;
        Awaiter awaiter{self.get()};
        co_await awaiter;
        if (self->m_cancelled || self->m_items.empty())
            co_return std::nullopt;
        Item item = std::move(self->m_items.front());
        self->m_items.pop_front();
        if (item.error)
            std::rethrow_exception(item.error);
        co_return item.event;
    }
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        if (onCancel)
            onCancel();
        if (auto waiter = std::exchange(m_waiter, {}))
            waiter.resume();
    }

    // A stream over this feed.
    std::unique_ptr<EventStream<Event>> stream()
    {
        return std::make_unique<EventStream<Event>>(std::make_unique<Source>(this->shared_from_this()));
    }

private:
    struct Item
    {
        std::optional<Event> event; // none with no error: the end
        std::exception_ptr error;
    };
    struct Awaiter
    {
        FakeEventFeed *feed;
        bool await_ready() const noexcept { return feed->m_cancelled || !feed->m_items.empty(); }
        void await_suspend(std::coroutine_handle<> handle) { feed->m_waiter = handle; }
        void await_resume() const noexcept {}
    };
    struct Source final : EventSource<Event>
    {
        explicit Source(std::shared_ptr<FakeEventFeed> feed) : feed(std::move(feed)) {}
        QCoro::Task<std::optional<Event>> next() override { return feed->next(); }
        void cancel() override { feed->cancel(); }
        std::shared_ptr<FakeEventFeed> feed;
    };

    void deliver(Item item)
    {
        m_items.push_back(std::move(item));
        if (auto waiter = std::exchange(m_waiter, {}))
            waiter.resume();
    }

    std::deque<Item> m_items;
    std::coroutine_handle<> m_waiter;
    bool m_cancelled = false;
    bool m_read = false;
};

} // namespace ovrel::test
