/*
 * Fills the update engine's role when updates cannot run: no operation here does any updating.
 * Checks succeed with an `unsupported` result, a download handle reports one error and ends, and
 * the remaining operations fail through their task. Those errors share one builder, so they differ
 * only in the operation name.
 */
#include "features/app_update/unsupported_update_engine.h"

#include <QPointer>
#include <QTimer>

namespace ovrel {

// The base is initialised before the members, so it gets a copy of `application`; moving it there
// would leave m_application empty.
UnsupportedUpdateEngine::UnsupportedUpdateEngine(UpdateEngineErrorCode code, InstalledApplication application,
                                                 QString message, std::shared_ptr<const Clock> clock,
                                                 QObject *parent)
    : UpdateEngine(UpdateState{UpdatePhase::unsupported, application, nullptr, std::nullopt, std::nullopt,
                               std::nullopt, false},
                   parent),
      m_application(std::move(application)), m_code(code), m_message(std::move(message)),
      m_clock(std::move(clock))
{
}

UpdateEngineException UnsupportedUpdateEngine::unsupportedError(const QString &operation) const
{
    return UpdateEngineException(m_code, operation, m_message);
}

QCoro::Task<UpdateCheckResult> UnsupportedUpdateEngine::check()
{
    // Read once, so the emitted state and the returned result carry the same time.
    const QDateTime now = m_clock->now();
    emitState(UpdateState{UpdatePhase::unsupported, m_application, nullptr, std::nullopt, now, std::nullopt,
                          false});
    co_return UpdateCheckResult{UpdateCheckDisposition::unsupported, now, nullptr};
}

std::shared_ptr<UpdateDownload> UnsupportedUpdateEngine::download(UpdateReleasePtr,
                                                                  UpdateDownloadListener listener)
{
    auto handle = std::make_shared<UpdateDownload>(std::move(listener));
    QPointer<UnsupportedUpdateEngine> self(this);
    // The timer has no context object, so it fires even if the engine is gone. Then the error is
    // skipped, but end() still runs and resumes whoever awaits stopListening().
    QTimer::singleShot(0, [self, handle] {
        if (self)
            handle->deliverError(self->unsupportedError(QStringLiteral("download")));
        handle->end();
    });
    return handle;
}

QCoro::Task<void> UnsupportedUpdateEngine::pauseDownload()
{
    throw unsupportedError(QStringLiteral("pause-download"));
    // Makes this function a coroutine, so the exception is stored in the task and surfaces when it
    // is awaited.
    co_return;
}

QCoro::Task<void> UnsupportedUpdateEngine::resumeDownload()
{
    throw unsupportedError(QStringLiteral("resume-download"));
    co_return;
}

QCoro::Task<void> UnsupportedUpdateEngine::cancelDownload()
{
    throw unsupportedError(QStringLiteral("cancel-download"));
    co_return;
}

QCoro::Task<void> UnsupportedUpdateEngine::applyOnRestart()
{
    throw unsupportedError(QStringLiteral("apply-on-restart"));
    co_return;
}

QCoro::Task<void> UnsupportedUpdateEngine::relaunchAndApply(UpdateReleasePtr)
{
    throw unsupportedError(QStringLiteral("relaunch-and-apply"));
    co_return;
}

} // namespace ovrel

#include "moc_unsupported_update_engine.cpp"
