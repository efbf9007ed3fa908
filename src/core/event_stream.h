#pragma once

#include "core/async.h"

#include <QCoro/QCoroTask>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace ovrel {

// Where the events of one stream come from: the chat client's HTTP reply, or a test's fake.
template <typename Event> class EventSource
{
public:
    virtual ~EventSource() = default;
    // The next event, none at the clean end of the body. The first call sends the request.
    // Fails with ChatRepositoryException (or whatever else broke); called one at a time.
    virtual QCoro::Task<std::optional<Event>> next() = 0;
    // Stops at once: the reply is aborted and a pending next() ends with none.
    virtual void cancel() = 0;
};

// One subscription to the events of a stream (a generation run, a story draft, an image job), in
// the order they came. Lazy: nothing is sent until listen(), follow() or next() is first called.
// Cancelling (also from inside the event handler, and by destroying the object) aborts the reply,
// and nothing more is delivered, even when the chunk at hand holds more events. A broken stream is
// not retried here: the caller opens a new one.
template <typename Event> class EventStream
{
public:
    using Handler = std::function<void(const Event &)>;
    using DoneHandler = std::function<void(std::exception_ptr)>;

    explicit EventStream(std::unique_ptr<EventSource<Event>> source) : m_state(std::make_shared<State>())
    {
        m_state->source = std::move(source);
    }
    ~EventStream()
    {
        // Dropped by the end handler: the reply is let go once that handler has returned.
        if (m_state->ending)
            m_state->cancelAfterEnd = true;
        else
            m_state->cancel();
    }
    EventStream(const EventStream &) = delete;
    EventStream &operator=(const EventStream &) = delete;

    // Hands every event to `onEvent`, one at a time; completes at the end of the body or once
    // cancelled, and fails with the stream's failure (an exception of the handler cancels the
    // stream and passes through). Listen once; the task may outlive this object.
    QCoro::Task<void> listen(Handler onEvent)
    {
        if (m_state->listened)
            throw std::logic_error("EventStream: listened to twice");
        m_state->listened = true;
        return listenTo(m_state, std::move(onEvent));
    }
    // Listens in the background, as a screen holds a stream: every event goes to `onEvent`, then
    // the stream's failure, or none at its clean end, to `onDone`. Once cancelled, neither is
    // called again. Instead of listen().
    void follow(Handler onEvent, DoneHandler onDone)
    {
        if (m_state->listened)
            throw std::logic_error("EventStream: listened to twice");
        m_state->listened = true;
        fireAndForget(followTo(m_state, std::move(onEvent), std::move(onDone)));
    }
    // The pull form: the next event, none at the end or once cancelled.
    QCoro::Task<std::optional<Event>> next() { return nextEvent(m_state); }

    void cancel() { m_state->cancel(); }
    bool isCancelled() const { return m_state->cancelled; }

private:
    struct State
    {
        std::unique_ptr<EventSource<Event>> source;
        bool cancelled = false;
        bool ended = false;
        bool reading = false;
        bool listened = false;
        bool ending = false;         // follow()'s end handler runs
        bool cancelAfterEnd = false; // the stream object went meanwhile

        void cancel()
        {
            if (cancelled)
                return;
            cancelled = true;
            source->cancel();
        }
    };

    // Static coroutines over the shared state: they may run on after the stream object is gone.
    static QCoro::Task<std::optional<Event>> nextEvent(std::shared_ptr<State> state)
    {
        if (state->cancelled || state->ended)
            co_return std::nullopt;
        if (state->reading)
            throw std::logic_error("EventStream: one read at a time");
        state->reading = true;
        std::optional<Event> event;
        std::exception_ptr failure;
        try {
            auto read = state->source->next();
            event = co_await std::move(read);
        } catch (...) {
            failure = std::current_exception();
        }
        state->reading = false;
        if (state->cancelled)
            co_return std::nullopt;
        if (failure) {
            state->ended = true;
            state->source->cancel();
            std::rethrow_exception(failure);
        }
        if (!event)
            state->ended = true;
        co_return event;
    }

    static QCoro::Task<void> listenTo(std::shared_ptr<State> state, Handler onEvent)
    {
        for (;;) {
            auto read = nextEvent(state);
            std::optional<Event> event = co_await std::move(read);
            if (!event)
                co_return;
            try {
                onEvent(*event);
            } catch (...) {
                state->cancel();
                throw;
            }
        }
    }

    static QCoro::Task<void> followTo(std::shared_ptr<State> state, Handler onEvent, DoneHandler onDone)
    {
        std::exception_ptr failure;
        bool handlerFailed = false;
        try {
            for (;;) {
                auto read = nextEvent(state);
                std::optional<Event> event = co_await std::move(read);
                if (!event)
                    break;
                try {
                    onEvent(*event);
                } catch (...) {
                    handlerFailed = true;
                    throw;
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (state->cancelled)
            co_return;
        // The handler's exception stops the stream and is the stream's failure.
        if (handlerFailed)
            state->cancel();
        state->ending = true;
        onDone(failure);
        state->ending = false;
        if (state->cancelAfterEnd)
            state->cancel();
    }

    std::shared_ptr<State> m_state;
};

} // namespace ovrel
