#pragma once

#include "features/chat_client/generation_events.h"
#include "network/limit_timer.h"

#include <QObject>
#include <QString>
#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace ovrel {

// Follows the event stream of one generation run or story draft: opens it resuming after the last
// applied sequence number, drops repeats, and reopens a lost stream automatically after each of
// the delays in turn; an applied event or a resume by hand gives the delays back. A failure of
// another kind than connectivity waits for a resume by hand.
class RunStreamFollower : public QObject
{
    Q_OBJECT

public:
    using Delays = std::array<std::chrono::milliseconds, 3>;
    // Opens the stream after the given sequence number.
    using Open = std::function<std::unique_ptr<GenerationEventStream>(qint64 lastAppliedSeq)>;
    // Whether the stream is still wanted: checked before a reopening and on each loss.
    using Wanted = std::function<bool()>;

    RunStreamFollower(Delays delays, LimitTimerFactory timers, QObject *parent = nullptr);
    ~RunStreamFollower() override;

    // A new stream from its start.
    void follow(Open open, Wanted wanted);
    // Opens the stream again after the last applied event.
    void reopen();
    // The same with the automatic reconnections given back.
    void resume();
    // Stops listening, cancels a pending reconnection and forgets the stream; nothing is reported
    // after it.
    void stop();
    // Stops listening but keeps a pending reconnection, which checks `wanted` when it fires.
    void detach();

    qint64 lastEventSeq() const { return m_lastEventSeq; }
    int reconnectAttempts() const { return m_reconnectAttempts; }
    // From opening the stream or scheduling a reconnection until an event, a loss or a stop.
    bool isConnecting() const { return m_connecting; }
    bool isListening() const { return m_stream != nullptr; }
    bool isReconnectPending() const { return m_reconnectPending; }

Q_SIGNALS:
    // An event above the last applied sequence number, after the bookkeeping.
    void eventApplied(const ovrel::RunEvent &event);
    // The connecting flag or a pending reconnection changed.
    void connectionChanged();
    // The stream failed in a way that reconnecting would repeat: the failure's own message.
    void refused(const QString &message);
    // The stream was lost once more after every automatic reconnection was used.
    void exhausted();

private:
    void handleEvent(int generation, const RunEvent &event);
    void handleEnd(int generation, std::exception_ptr error);
    void cancelTimer();
    void cancelStream();

    Delays m_delays;
    LimitTimerFactory m_timers;
    std::unique_ptr<LimitTimer> m_reconnectTimer;
    Open m_open;
    Wanted m_wanted;
    std::unique_ptr<GenerationEventStream> m_stream;
    int m_generation = 0; // raised by every opening and stop, so older callbacks do nothing
    qint64 m_lastEventSeq = 0;
    int m_reconnectAttempts = 0;
    bool m_connecting = false;
    bool m_reconnectPending = false;
};

} // namespace ovrel
