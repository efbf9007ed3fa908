#include "features/chat/generation_run.h"

#include "core/async.h"
#include "core/failure.h"
#include "core/log_categories.h"
#include "features/chat_client/turn_repository.h"

#include <QPointer>
#include <utility>
#include <variant>

namespace ovrel {
namespace {

// The banner a terminal event leaves, if any.
std::optional<QString> terminalBanner(const run_events::RunEnded &ended)
{
    switch (ended.ending) {
    case run_events::RunEnding::stopped:
        return chat_texts::runStopped();
    case run_events::RunEnding::interrupted:
        return chat_texts::runInterrupted();
    case run_events::RunEnding::unknown:
        return chat_texts::runUnknown();
    case run_events::RunEnding::failed:
        return ended.errorTitle ? *ended.errorTitle : chat_texts::runFailed();
    case run_events::RunEnding::completed:
    case run_events::RunEnding::emojiCompleted:
        break;
    }
    return std::nullopt;
}

} // namespace

GenerationRun::GenerationRun(std::shared_ptr<TurnRepository> turns, std::shared_ptr<ReloadCoalescer> reloads,
                             RunStreamFollower::Delays reconnectDelays, LimitTimerFactory timers,
                             QObject *parent)
    : QObject(parent), m_turns(std::move(turns)), m_reloads(std::move(reloads)),
      m_follower(new RunStreamFollower(reconnectDelays, std::move(timers), this))
{
    connect(m_follower, &RunStreamFollower::eventApplied, this, &GenerationRun::apply);
    connect(m_follower, &RunStreamFollower::connectionChanged, this, [this] {
        m_state.connecting = m_follower->isConnecting();
        Q_EMIT changed();
    });
    connect(m_follower, &RunStreamFollower::refused, this,
            [this](const QString &message) { Q_EMIT statusMessage(message); });
    connect(m_follower, &RunStreamFollower::exhausted, this,
            [this] { Q_EMIT statusMessage(chat_texts::streamBroken()); });
}

void GenerationRun::begin(QString runId, QString outputTurnId)
{
    m_state.runId = runId;
    m_state.outputTurnId = std::move(outputTurnId);
    m_state.suggestedEmojiTurnId.reset();
    m_state.bubbles.clear();
    m_state.stopping = false;
    m_state.ending.reset();
    const std::shared_ptr<TurnRepository> turns = m_turns;
    m_follower->follow([turns, runId](qint64 after) { return turns->streamGenerationEvents(runId, after); },
                       nullptr);
}

void GenerationRun::resume()
{
    if (!isActive())
        return;
    Q_EMIT statusMessage(std::nullopt);
    m_follower->resume();
}

void GenerationRun::abandon()
{
    m_follower->stop();
}

void GenerationRun::apply(const RunEvent &event)
{
    m_state.connecting = false;
    const RunEventKind kind = event.kind();
    if (const auto *started = std::get_if<run_events::BubbleStarted>(&kind))
        m_state.bubbles.try_emplace(started->bubbleIndex);
    else if (const auto *delta = std::get_if<run_events::TextDelta>(&kind))
        m_state.bubbles[delta->bubbleIndex] += delta->delta;
    else if (const auto *decision = std::get_if<run_events::EmojiDecision>(&kind);
             decision && decision->asksImageGeneration)
        m_state.suggestedEmojiTurnId = decision->assistantTurnId;
    Q_EMIT statusMessage(std::nullopt);
    Q_EMIT changed();
    Q_EMIT eventApplied();

    // "message.committed" and "usage.available" need no read of their own: the run's end reads the
    // finished reply once, with its usage.
    if (std::holds_alternative<run_events::EmojiSent>(kind))
        Q_EMIT emojiSent();
    else if (const auto *queued = std::get_if<run_events::EmojiGenerationQueued>(&kind))
        Q_EMIT emojiGenerationQueued(queued->imageGenerationJobId, queued->assistantTurnId);

    if (const auto *ended = std::get_if<run_events::RunEnded>(&kind))
        fireAndForget(lcChat(), finish(*ended));
}

QCoro::Task<void> GenerationRun::finish(run_events::RunEnded ended)
{
    QPointer<GenerationRun> self(this);
    if (!isActive())
        co_return;
    const std::optional<QString> candidate =
        ended.ending == run_events::RunEnding::emojiCompleted ? m_state.suggestedEmojiTurnId : std::nullopt;
    if (const std::optional<QString> banner = terminalBanner(ended))
        Q_EMIT statusMessage(banner);

    // Idle before anything is awaited, so the end of the stream that follows is ignored.
    m_follower->stop();
    m_state.runId.reset();
    m_state.outputTurnId.reset();
    m_state.suggestedEmojiTurnId.reset();
    m_state.connecting = false;
    m_state.stopping = false;
    m_state.ending = ended.ending;
    Q_EMIT changed();

    QCoro::Task<void> reloading = ReloadCoalescer::finished(m_reloads->request());
    co_await std::move(reloading);
    if (!self || isActive())
        co_return;
    m_state.bubbles.clear();
    Q_EMIT changed();
    Q_EMIT finished(candidate);
}

QCoro::Task<void> GenerationRun::stop()
{
    QPointer<GenerationRun> self(this);
    if (!isActive())
        co_return;
    const QString runId = *m_state.runId;
    m_state.stopping = true;
    Q_EMIT changed();
    const std::shared_ptr<TurnRepository> turns = m_turns;
    std::optional<QString> failure;
    try {
        auto cancelling = turns->cancelGeneration(runId);
        co_await std::move(cancelling);
    } catch (...) {
        // Whatever failed, the stop button must come back.
        failure = userTextOf(chat_texts::stopFailed());
    }
    if (!self || m_state.runId != runId)
        co_return;
    // Success changes nothing: the run's stream delivers "run.stopped". A lost stream is opened
    // again for it, or the stop would wait for a resume by hand.
    if (!failure) {
        if (!m_follower->isListening() && !m_follower->isReconnectPending())
            resume();
        co_return;
    }
    m_state.stopping = false;
    Q_EMIT statusMessage(failure);
    Q_EMIT changed();
}

} // namespace ovrel

#include "moc_generation_run.cpp"
