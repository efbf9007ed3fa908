/*
 * Keeps one event stream running across connection losses. reopen() cancels what is running,
 * raises the generation and opens a stream after the last applied sequence number; its callbacks
 * lead to handleEvent and handleEnd, which ignore a call whose generation is no longer current. A
 * lost stream starts the timer, which calls reopen() again. Signals go out after the state is
 * updated, since a slot may call back into this object.
 */
#include "features/chat_client/run_stream_follower.h"

#include "features/chat_client/chat_repository_exception.h"

#include <QPointer>
#include <optional>
#include <utility>

namespace ovrel {

RunStreamFollower::RunStreamFollower(Delays delays, LimitTimerFactory timers, QObject *parent)
    : QObject(parent), m_delays(delays),
      m_timers(timers ? std::move(timers) : LimitTimerFactory(makeQtLimitTimer))
{
}

RunStreamFollower::~RunStreamFollower()
{
    // Raised before the stream is cancelled, so an end reported by the cancelling is ignored and
    // emits no signal from a dying object.
    ++m_generation;
    cancelTimer();
    cancelStream();
}

void RunStreamFollower::follow(Open open, Wanted wanted)
{
    stop();
    m_open = std::move(open);
    m_wanted = std::move(wanted);
    m_lastEventSeq = 0;
    m_reconnectAttempts = 0;
    reopen();
}

void RunStreamFollower::reopen()
{
    // An empty `wanted` counts as wanted. After stop() there is no opener, so the call does
    // nothing until the next follow().
    if (!m_open || (m_wanted && !m_wanted()))
        return;
    cancelTimer();
    cancelStream();
    // Both callbacks carry this number, and a later opening, stop or detach makes it stale.
    const int generation = ++m_generation;
    m_connecting = true;
    QPointer<RunStreamFollower> self(this);
    std::unique_ptr<GenerationEventStream> stream = m_open(m_lastEventSeq);
    stream->follow(
        [self, generation](const RunEvent &event) {
            if (self)
                self->handleEvent(generation, event);
        },
        [self, generation](std::exception_ptr error) {
            if (self)
                self->handleEnd(generation, std::move(error));
        });
    // A stream that delivers at once may have led to another opening meanwhile.
    if (!m_stream)
        m_stream = std::move(stream);
    Q_EMIT connectionChanged();
}

void RunStreamFollower::resume()
{
    // The sequence number is kept, so the stream continues where it was with the full set of
    // delays.
    m_reconnectAttempts = 0;
    reopen();
}

void RunStreamFollower::stop()
{
    ++m_generation;
    m_open = nullptr;
    m_wanted = nullptr;
    cancelTimer();
    cancelStream();
    m_lastEventSeq = 0;
    m_reconnectAttempts = 0;
    m_connecting = false;
}

void RunStreamFollower::detach()
{
    // The raised generation keeps the cancelled stream's end from scheduling a reconnection.
    // Opener and sequence number stay, so reopen() can pick the stream up again.
    ++m_generation;
    cancelStream();
    m_connecting = false;
}

void RunStreamFollower::handleEvent(int generation, const RunEvent &event)
{
    // With 5 applied last, a 4 or a second 5 is dropped, while a 7 is accepted: numbers must rise
    // but need not be consecutive.
    if (generation != m_generation || event.seq <= m_lastEventSeq)
        return;
    // Stored before the signal, so a slot that reopens the stream resumes after this event and not
    // at it.
    m_lastEventSeq = event.seq;
    m_reconnectAttempts = 0;
    m_connecting = false;
    Q_EMIT eventApplied(event);
}

void RunStreamFollower::handleEnd(int generation, std::exception_ptr error)
{
    if (generation != m_generation)
        return;
    m_stream.reset();
    if (m_wanted && !m_wanted())
        return;
    m_connecting = false;

    // Any failure but a refusal of the service counts as a lost connection.
    const std::optional<FailureKind> kind = failureKindOf(error);
    if (kind && *kind != FailureKind::connectivity) {
        Q_EMIT connectionChanged();
        Q_EMIT refused(userTextOf(error, QString()));
        return;
    }
    // With three delays, losses at 0, 1 and 2 attempts each schedule a reopening; a fourth without
    // an applied event between them ends here.
    if (m_reconnectAttempts >= static_cast<int>(m_delays.size())) {
        Q_EMIT connectionChanged();
        Q_EMIT exhausted();
        return;
    }
    const std::chrono::milliseconds delay = m_delays[static_cast<std::size_t>(m_reconnectAttempts)];
    ++m_reconnectAttempts;
    m_connecting = true;
    // The timer is made on the first loss and reused afterwards.
    if (!m_reconnectTimer)
        m_reconnectTimer = m_timers();
    m_reconnectPending = true;
    QPointer<RunStreamFollower> self(this);
    // A stop or a new opening cancels the timer; a detach leaves it to find the stream unwanted.
    m_reconnectTimer->start(delay, [self] {
        if (!self)
            return;
        self->m_reconnectPending = false;
        // Asked again because the answer may have changed during the delay. The flag is cleared
        // here, as no opening follows that would settle it.
        if (self->m_wanted && !self->m_wanted()) {
            self->m_connecting = false;
            Q_EMIT self->connectionChanged();
            return;
        }
        self->reopen();
    });
    Q_EMIT connectionChanged();
}

void RunStreamFollower::cancelTimer()
{
    m_reconnectPending = false;
    if (m_reconnectTimer)
        m_reconnectTimer->stop();
}

void RunStreamFollower::cancelStream()
{
    // Out of the member first: cancelling can reach this object again.
    std::unique_ptr<GenerationEventStream> stream = std::exchange(m_stream, nullptr);
    if (stream)
        stream->cancel();
}

} // namespace ovrel

#include "moc_run_stream_follower.cpp"
