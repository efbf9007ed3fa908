/*
 * Links an engine to those who follow it: a download handle passes steps and errors to one
 * listener until it is muted, and the engine base stores each state before announcing it.
 */
#include "features/app_update/update_engine.h"

namespace ovrel {

QCoro::Task<void> UpdateDownload::stopListening()
{
    // Muting comes before the wait, so steps arriving meanwhile are dropped.
    m_listening = false;
    EndAwaiter awaiter{this};
    co_await awaiter;
}

void UpdateDownload::deliver(const UpdateDownloadState &step)
{
    if (m_listening && m_listener.onStep)
        m_listener.onStep(step);
}

void UpdateDownload::deliverError(const UpdateEngineException &error)
{
    if (m_listening && m_listener.onError)
        m_listener.onError(error);
}

void UpdateDownload::end()
{
    if (m_ended)
        return;
    m_ended = true;
    // The list is moved out first, so the loop no longer touches this object, which a resumed
    // coroutine may release.
    auto waiters = std::move(m_waiters);
    for (auto handle : waiters)
        handle.resume();
}

UpdateEngine::UpdateEngine(UpdateState initial, QObject *parent)
    : QObject(parent), m_current(std::move(initial))
{
}

void UpdateEngine::emitState(UpdateState state)
{
    m_current = std::move(state);
    // A copy: a listener may emit again before the others have seen this one.
    const UpdateState snapshot = m_current;
    Q_EMIT stateChanged(snapshot);
}

} // namespace ovrel

#include "moc_update_engine.cpp"
