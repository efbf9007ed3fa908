#include "features/chat/generation_event_stream.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace ovrel {

struct GenerationEventStream::State
{
    std::unique_ptr<GenerationEventSource> source;
    bool cancelled = false;
    bool ended = false;
    bool reading = false;
    bool listened = false;

    void cancel()
    {
        if (cancelled)
            return;
        cancelled = true;
        source->cancel();
    }
};

namespace {

using State = GenerationEventStream::State;

// Free coroutines over the shared state: they may run on after the stream object is gone.
QCoro::Task<std::optional<GenerationEvent>> nextEvent(std::shared_ptr<State> state)
{
    if (state->cancelled || state->ended)
        co_return std::nullopt;
    if (state->reading)
        throw std::logic_error("GenerationEventStream: one read at a time");
    state->reading = true;
    std::optional<GenerationEvent> event;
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

QCoro::Task<void> listenTo(std::shared_ptr<State> state, GenerationEventStream::Handler onEvent)
{
    for (;;) {
        auto read = nextEvent(state);
        std::optional<GenerationEvent> event = co_await std::move(read);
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

} // namespace

GenerationEventStream::GenerationEventStream(std::unique_ptr<GenerationEventSource> source)
    : m_state(std::make_shared<State>())
{
    m_state->source = std::move(source);
}

GenerationEventStream::~GenerationEventStream()
{
    m_state->cancel();
}

QCoro::Task<void> GenerationEventStream::listen(Handler onEvent)
{
    if (m_state->listened)
        throw std::logic_error("GenerationEventStream: listened to twice");
    m_state->listened = true;
    return listenTo(m_state, std::move(onEvent));
}

QCoro::Task<std::optional<GenerationEvent>> GenerationEventStream::next()
{
    return nextEvent(m_state);
}

void GenerationEventStream::cancel()
{
    m_state->cancel();
}

bool GenerationEventStream::isCancelled() const
{
    return m_state->cancelled;
}

} // namespace ovrel
