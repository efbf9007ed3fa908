#pragma once

#include "features/chat/chat_models.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

namespace ovrel {

// Where the events of one stream come from: the chat client's HTTP reply, or a test's fake.
class GenerationEventSource
{
public:
    virtual ~GenerationEventSource() = default;
    // The next event, none at the clean end of the body. The first call sends the request.
    // Fails with ChatRepositoryException (or whatever else broke); called one at a time.
    virtual QCoro::Task<std::optional<GenerationEvent>> next() = 0;
    // Stops at once: the reply is aborted and a pending next() ends with none.
    virtual void cancel() = 0;
};

// One subscription to the events of a generation run or story draft, in the order they came.
// Lazy: nothing is sent until listen() or next() is first called. Cancelling (also from inside the
// event handler, and by destroying the object) aborts the reply, and nothing more is delivered,
// even when the chunk at hand holds more events. A broken stream is not retried here: the caller
// opens a new one after its highest applied sequence number.
class GenerationEventStream
{
public:
    using Handler = std::function<void(const GenerationEvent &)>;

    explicit GenerationEventStream(std::unique_ptr<GenerationEventSource> source);
    ~GenerationEventStream();
    GenerationEventStream(const GenerationEventStream &) = delete;
    GenerationEventStream &operator=(const GenerationEventStream &) = delete;

    // Hands every event to `onEvent`, one at a time; completes at the end of the body or once
    // cancelled, and fails with the stream's failure (an exception of the handler cancels the
    // stream and passes through). Listen once; the task may outlive this object.
    QCoro::Task<void> listen(Handler onEvent);
    // The pull form: the next event, none at the end or once cancelled.
    QCoro::Task<std::optional<GenerationEvent>> next();

    void cancel();
    bool isCancelled() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace ovrel
