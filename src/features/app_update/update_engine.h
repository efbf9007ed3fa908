#pragma once

#include "features/app_update/update_models.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

namespace ovrel {

// What a download's listener receives: every step, and for an engine that cannot download at all,
// one error that ends it.
struct UpdateDownloadListener
{
    std::function<void(const UpdateDownloadState &)> onStep;
    std::function<void(const UpdateEngineException &)> onError;
};

// One download as its listener holds it. Steps start on the next turn of the event loop, so the
// handle is in the caller's hands before the first one.
class UpdateDownload
{
    struct EndAwaiter
    {
        UpdateDownload *download;
        bool await_ready() const noexcept { return download->m_ended; }
        void await_suspend(std::coroutine_handle<> handle) { download->m_waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };

public:
    explicit UpdateDownload(UpdateDownloadListener listener) : m_listener(std::move(listener)) {}
    UpdateDownload(const UpdateDownload &) = delete;
    UpdateDownload &operator=(const UpdateDownload &) = delete;

    bool isListening() const { return m_listening; }
    bool hasEnded() const { return m_ended; }

    // No further step reaches the listener. Completes when the download has ended: a native download
    // that has started runs to its end first.
    QCoro::Task<void> stopListening();

    // The engine's side.
    void deliver(const UpdateDownloadState &step);
    void deliverError(const UpdateEngineException &error);
    void end();

private:
    UpdateDownloadListener m_listener;
    bool m_listening = true;
    bool m_ended = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};

// The one object through which the program learns about and drives its own updates. stateChanged is
// sent synchronously, right after the state became currentState(); a late listener reads currentState().
class UpdateEngine : public QObject
{
    Q_OBJECT

public:
    explicit UpdateEngine(UpdateState initial, QObject *parent = nullptr);

    virtual const InstalledApplication &installedApplication() const = 0;
    const UpdateState &currentState() const { return m_current; }

    virtual QCoro::Task<UpdateCheckResult> check() = 0;
    // Downloads a release the last check returned.
    virtual std::shared_ptr<UpdateDownload> download(UpdateReleasePtr release,
                                                     UpdateDownloadListener listener) = 0;
    virtual QCoro::Task<void> pauseDownload() = 0;
    virtual QCoro::Task<void> resumeDownload() = 0;
    virtual QCoro::Task<void> cancelDownload() = 0;
    virtual QCoro::Task<void> applyOnRestart() = 0;
    virtual QCoro::Task<void> relaunchAndApply(UpdateReleasePtr release) = 0;

Q_SIGNALS:
    void stateChanged(const ovrel::UpdateState &state);

protected:
    void emitState(UpdateState state);

private:
    UpdateState m_current;
};

} // namespace ovrel
