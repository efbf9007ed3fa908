#pragma once

#include "features/chat/chat_texts.h"
#include "features/chat/reload_coalescer.h"
#include "features/chat_client/generation_events.h"
#include "features/chat_client/run_stream_follower.h"
#include "network/limit_timer.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <map>
#include <memory>
#include <optional>

namespace ovrel {

class TurnRepository;

// What the screen shows of the run it follows.
struct GenerationRunState
{
    std::optional<QString> runId; // none when idle
    std::optional<QString> outputTurnId;
    // The live reply, bubble by bubble; kept after the run's end until its turns are reloaded.
    std::map<qint64, QString> bubbles;
    bool connecting = false;
    bool stopping = false;
    // The reply that the run recommended for a generated sticker.
    std::optional<QString> suggestedEmojiTurnId;
    // How the last run ended; none while it runs.
    std::optional<run_events::RunEnding> ending;
};

// One generation run from its start to its end: follows its event stream (resumed after the last
// applied event, reconnected automatically three times), builds the live reply, stops the run on
// request, and at its end reloads the turns once through the screen's reloads. The screen applies
// `state()` whenever `changed` is emitted.
class GenerationRun : public QObject
{
    Q_OBJECT

public:
    GenerationRun(std::shared_ptr<TurnRepository> turns, std::shared_ptr<ReloadCoalescer> reloads,
                  RunStreamFollower::Delays reconnectDelays, LimitTimerFactory timers,
                  QObject *parent = nullptr);

    const GenerationRunState &state() const { return m_state; }
    bool isActive() const { return m_state.runId.has_value(); }
    qint64 lastEventSeq() const { return m_follower->lastEventSeq(); }
    int reconnectAttempts() const { return m_follower->reconnectAttempts(); }
    bool isReconnectPending() const { return m_follower->isReconnectPending(); }
    bool isListening() const { return m_follower->isListening(); }

    // Follows a run that has just started, from its first event.
    void begin(QString runId, QString outputTurnId);
    // Reads the stream again after the last applied event, with three automatic reconnections.
    void resume();
    // Asks the service to stop the run; its stream then ends it, and one is opened for that when
    // none is (after a lost stream).
    QCoro::Task<void> stop();
    // Stops following without a reload, as when the screen goes.
    void abandon();

Q_SIGNALS:
    // The state changed.
    void changed();
    // An event was applied (after `changed`).
    void eventApplied();
    // The run sets the banner, or clears it (none).
    void statusMessage(const std::optional<QString> &text);
    void emojiSent();
    void emojiGenerationQueued(const QString &jobId, const QString &turnId);
    // The run has ended and its turns are reloaded; `stickerCandidate` is the reply offered a
    // generated sticker when the run ended with its emoji step. Not emitted when another run
    // started meanwhile.
    void finished(const std::optional<QString> &stickerCandidate);

private:
    void apply(const RunEvent &event);
    QCoro::Task<void> finish(run_events::RunEnded ended);

    std::shared_ptr<TurnRepository> m_turns;
    std::shared_ptr<ReloadCoalescer> m_reloads;
    RunStreamFollower *m_follower;
    GenerationRunState m_state;
};

} // namespace ovrel
