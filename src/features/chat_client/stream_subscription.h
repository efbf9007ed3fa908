#pragma once

#include "core/async.h"
#include "core/event_stream.h"

#include <QCoro/QCoroTask>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace ovrel {

// A listener on one event stream, as a screen holds it: every event goes to `onEvent`, then the
// stream's failure, or none at its clean end, to `onDone`. Once cancelled, neither is called again.
template <typename Event> class StreamSubscription
{
public:
    using EventHandler = std::function<void(const Event &)>;
    using DoneHandler = std::function<void(std::exception_ptr)>;

    // Starts listening at once.
    static std::shared_ptr<StreamSubscription> follow(std::unique_ptr<EventStream<Event>> stream,
                                                      EventHandler onEvent, DoneHandler onDone)
    {
        auto subscription = std::shared_ptr<StreamSubscription>(new StreamSubscription(std::move(stream)));
        fireAndForget(listen(subscription, std::move(onEvent), std::move(onDone)));
        return subscription;
    }

    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        m_stream->cancel();
    }
    bool isCancelled() const { return m_cancelled; }

private:
    explicit StreamSubscription(std::unique_ptr<EventStream<Event>> stream) : m_stream(std::move(stream)) {}

    static QCoro::Task<void> listen(std::shared_ptr<StreamSubscription> self, EventHandler onEvent,
                                    DoneHandler onDone)
    {
        std::exception_ptr failure;
        try {
            // This coroutine keeps the subscription alive while the handler can run.
            StreamSubscription *subscription = self.get();
            const EventHandler handler = [subscription, onEvent](const Event &event) {
                if (!subscription->m_cancelled)
                    onEvent(event);
            };
            auto listening = self->m_stream->listen(handler);
            co_await std::move(listening);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self->m_cancelled)
            onDone(failure);
    }

    std::unique_ptr<EventStream<Event>> m_stream;
    bool m_cancelled = false;
};

} // namespace ovrel
