#include "features/app_update/native_update_engine.h"

#include "core/async.h"

#include <QPointer>
#include <QTimer>
#include <utility>

namespace ovrel {
namespace {

const QString serviceUnavailable = QStringLiteral("更新服务暂时不可用，请稍后重试。");

UpdateEngineException normalize(std::exception_ptr error, const QString &operation)
{
    try {
        std::rethrow_exception(error);
    } catch (const UpdateEngineException &known) {
        return known;
    } catch (...) {
        return UpdateEngineException(UpdateEngineErrorCode::transportFailure, operation, serviceUnavailable);
    }
}

UpdateFailureCode failureCodeOf(const UpdateEngineException &error)
{
    return error.code() == UpdateEngineErrorCode::transportFailure ? UpdateFailureCode::network
                                                                   : UpdateFailureCode::unknown;
}

UpdateEngineException invalidConfirmation()
{
    return UpdateEngineException(UpdateEngineErrorCode::releaseChanged,
                                 QStringLiteral("download-confirmation"),
                                 QStringLiteral("更新组件返回了无效的安装确认，请重新检查并下载。"));
}

bool sameRelease(const ReleaseDescriptor &a, const ReleaseDescriptor &b)
{
    return a.packageId == b.packageId && a.version == b.version && a.fileName == b.fileName &&
           a.sha256 == b.sha256 && a.nativeSize == b.nativeSize;
}

} // namespace

// One native download as the engine follows it: the token it carried, how it ended, and the silence
// timer that every event restarts. Awaited by every download of the engine that joined it.
struct NativeRun
{
    std::optional<QString> token;
    std::exception_ptr error;
    bool ended = false;
    std::vector<std::coroutine_handle<>> waiters;
    std::shared_ptr<ReleaseDownloadSubscription> subscription;
    QTimer silence;
    ReleaseDescriptor descriptor;

    void finish(std::exception_ptr failure)
    {
        if (ended)
            return;
        ended = true;
        error = std::move(failure);
        silence.stop();
        if (subscription)
            subscription->cancel();
        // Resumed from the event loop, not from inside the client's handler that ended the run.
        for (std::coroutine_handle<> handle : std::exchange(waiters, {}))
            QTimer::singleShot(0, [handle] { handle.resume(); });
    }
};

namespace {

struct NativeRunAwaiter
{
    NativeRun *run;
    bool await_ready() const noexcept { return run->ended; }
    void await_suspend(std::coroutine_handle<> handle) { run->waiters.push_back(handle); }
    void await_resume() const noexcept {}
};

struct NextTurn
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QTimer::singleShot(0, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace

NativeUpdateEngine::NativeUpdateEngine(std::shared_ptr<UpdateLibraryClient> client,
                                       InstalledApplication application, Options options, QObject *parent)
    : UpdateEngine(UpdateState{UpdatePhase::idle, application, nullptr, std::nullopt, std::nullopt,
                               std::nullopt, false},
                   parent),
      m_client(std::move(client)), m_application(std::move(application)), m_options(std::move(options))
{
}

NativeUpdateEngine::NativeUpdateEngine(std::shared_ptr<UpdateLibraryClient> client,
                                       InstalledApplication application, QObject *parent)
    : NativeUpdateEngine(std::move(client), std::move(application), Options{}, parent)
{
}

UpdateReleasePtr NativeUpdateEngine::mapRelease(const ReleaseDescriptor &descriptor,
                                                const QDateTime &checkedAt)
{
    const QString version = descriptor.version.trimmed();
    if (version.isEmpty() || descriptor.size <= 0)
        throw UpdateEngineException(UpdateEngineErrorCode::invalidReleaseMetadata, QStringLiteral("check"),
                                    QStringLiteral("更新服务返回了无效的版本或包大小。"));
    QStringList notes;
    const QString markdown = descriptor.notesMarkdown.trimmed();
    if (!markdown.isEmpty()) {
        QString text = markdown;
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        for (const QString &line : text.split(QLatin1Char('\n'))) {
            const QString trimmed = line.trimmed();
            if (!trimmed.isEmpty())
                notes.append(trimmed);
        }
    }
    auto release = std::make_shared<UpdateRelease>();
    release->version = version;
    release->buildNumber = buildNumberOf(version);
    release->sizeBytes = descriptor.size;
    release->notes = notes;
    release->discoveredAt = checkedAt;
    return release;
}

const NativeUpdateEngine::ReleaseBinding &
NativeUpdateEngine::requireCheckedBinding(const UpdateReleasePtr &release, const QString &operation) const
{
    if (!m_binding || !release || m_binding->release != release)
        throw UpdateEngineException(UpdateEngineErrorCode::releaseNotBound, operation,
                                    QStringLiteral("该版本不是本次检查确认的更新，请重新检查更新。"));
    return *m_binding;
}

UpdateState NativeUpdateEngine::stateFromResult(const UpdateCheckResult &result) const
{
    return UpdateState{phaseOf(result.disposition),
                       m_application,
                       result.release,
                       std::nullopt,
                       result.checkedAt,
                       std::nullopt,
                       false};
}

UpdateState NativeUpdateEngine::stateFromStep(const UpdateDownloadState &step) const
{
    return UpdateState{phaseOf(step.phase),          m_application, step.release, step.totalBytes,
                       currentState().lastCheckedAt, step.failure,  false};
}

void NativeUpdateEngine::emitFailure(const UpdateEngineException &error, UpdateReleasePtr release)
{
    const UpdateState &current = currentState();
    emitState(UpdateState{UpdatePhase::failed, m_application, release ? release : current.release,
                          current.totalBytes, current.lastCheckedAt, UpdateFailure{failureCodeOf(error)},
                          false});
}

QCoro::Task<UpdateCheckResult> NativeUpdateEngine::check()
{
    QPointer<NativeUpdateEngine> self(this);
    m_confirmation.reset();
    emitState(UpdateState{UpdatePhase::checking, m_application, nullptr, std::nullopt,
                          currentState().lastCheckedAt, std::nullopt, false});
    const QDateTime checkedAt = m_options.clock->now();
    const QString channel = channelName(m_application.channel);
    std::shared_ptr<UpdateLibraryClient> client = m_client;
    std::optional<ReleaseDescriptor> descriptor;
    UpdateReleasePtr release;
    std::exception_ptr failure;
    try {
        descriptor = co_await client->latestRelease(channel);
        if (descriptor)
            release = mapRelease(*descriptor, checkedAt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        throw UpdateEngineException(UpdateEngineErrorCode::transportFailure, QStringLiteral("check"),
                                    serviceUnavailable);
    if (failure) {
        const UpdateEngineException error = normalize(failure, QStringLiteral("check"));
        emitFailure(error, nullptr);
        throw error;
    }
    UpdateCheckResult result;
    result.checkedAt = checkedAt;
    if (descriptor) {
        m_binding = ReleaseBinding{release, *descriptor};
        result.disposition = UpdateCheckDisposition::available;
        result.release = release;
    } else {
        m_binding.reset();
        result.disposition = UpdateCheckDisposition::upToDate;
    }
    emitState(stateFromResult(result));
    co_return result;
}

std::shared_ptr<UpdateDownload> NativeUpdateEngine::download(UpdateReleasePtr release,
                                                             UpdateDownloadListener listener)
{
    auto handle = std::make_shared<UpdateDownload>(std::move(listener));
    fireAndForget(runDownload(handle, std::move(release)));
    return handle;
}

QCoro::Task<void> NativeUpdateEngine::runDownload(std::shared_ptr<UpdateDownload> handle,
                                                  UpdateReleasePtr release)
{
    QPointer<NativeUpdateEngine> self(this);
    co_await NextTurn();
    if (!self || !handle->isListening()) {
        handle->end();
        co_return;
    }
    const qint64 total = release ? release->sizeBytes : 0;
    std::optional<UpdateEngineException> failure;
    std::optional<ReleaseDescriptor> descriptor;
    bool stale = false;
    try {
        descriptor = requireCheckedBinding(release, QStringLiteral("download")).descriptor;
    } catch (const UpdateEngineException &error) {
        failure = error;
    }
    if (descriptor) {
        const UpdateState before = currentState();
        const UpdateDownloadState first{UpdateDownloadPhase::downloading, release, total, std::nullopt};
        emitState(stateFromStep(first));
        handle->deliver(first);
        if (!handle->isListening()) {
            // Nothing native has started: the engine is where it was, token included.
            emitState(before);
            handle->end();
            co_return;
        }
        m_confirmation.reset();
        std::optional<QString> token;
        try {
            token = co_await followNativeDownload(*descriptor);
        } catch (...) {
            failure = normalize(std::current_exception(), QStringLiteral("download"));
        }
        if (!self) {
            handle->end();
            co_return;
        }
        if (m_nativeRun && m_nativeRun->ended)
            m_nativeRun.reset();
        // A check since this download began bound a new release: the engine's state and token are
        // for that one now (a download of it joined this run), and this listener hears the end alone.
        stale = !m_binding || m_binding->release != release;
        if (!failure) {
            const UpdateDownloadState ready{UpdateDownloadPhase::readyToInstall, release, total,
                                            std::nullopt};
            if (!stale) {
                m_confirmation = Confirmation{release, *token};
                emitState(stateFromStep(ready));
            }
            handle->deliver(ready);
            handle->end();
            co_return;
        }
    }
    const UpdateDownloadState failed{UpdateDownloadPhase::failed, release, total,
                                     UpdateFailure{failureCodeOf(*failure)}};
    if (!stale) {
        m_confirmation.reset();
        emitState(stateFromStep(failed));
    }
    handle->deliver(failed);
    handle->end();
}

QCoro::Task<std::optional<QString>> NativeUpdateEngine::followNativeDownload(ReleaseDescriptor descriptor)
{
    // The library cannot cancel a download: one of the same release still under way (a check came in
    // between) is joined rather than waited for or started again beside it.
    if (m_nativeRun && !m_nativeRun->ended && sameRelease(m_nativeRun->descriptor, descriptor)) {
        std::shared_ptr<NativeRun> joined = m_nativeRun;
        NativeRunAwaiter awaiter{joined.get()};
        co_await awaiter;
        if (joined->error)
            std::rethrow_exception(joined->error);
        // A copy: the run's token is read by every download that awaited it.
        co_return std::optional<QString>(joined->token);
    }
    auto run = std::make_shared<NativeRun>();
    run->descriptor = descriptor;
    m_nativeRun = run;
    std::weak_ptr<NativeRun> weak = run;
    run->silence.setSingleShot(true);
    run->silence.setTimerType(Qt::PreciseTimer);
    run->silence.setInterval(m_options.silenceLimit);
    NativeRun *raw = run.get();
    QObject::connect(&run->silence, &QTimer::timeout, [raw] {
        raw->finish(std::make_exception_ptr(
            UpdateEngineException(UpdateEngineErrorCode::transportFailure, QStringLiteral("download-timeout"),
                                  QStringLiteral("更新下载长时间没有响应，请检查网络后重试。"))));
    });
    ReleaseDownloadHandlers handlers;
    handlers.onEvent = [weak](ReleaseDownloadEvent event) {
        auto run = weak.lock();
        if (!run || run->ended)
            return;
        run->silence.start();
        if (!event.token)
            return;
        if (event.token->isEmpty() || run->token)
            run->finish(std::make_exception_ptr(invalidConfirmation()));
        else
            run->token = event.token;
    };
    handlers.onError = [weak](std::exception_ptr error) {
        if (auto run = weak.lock())
            run->finish(error);
    };
    handlers.onDone = [weak] {
        auto run = weak.lock();
        if (!run)
            return;
        if (run->token)
            run->finish(nullptr);
        else
            run->finish(std::make_exception_ptr(UpdateEngineException(
                UpdateEngineErrorCode::releaseChanged, QStringLiteral("download-confirmation"),
                QStringLiteral("更新下载未返回安装确认，请重新检查并下载。"))));
    };
    run->silence.start();
    try {
        run->subscription = m_client->downloadReleaseWithPercentage(
            channelName(m_application.channel), std::move(descriptor), std::move(handlers));
    } catch (...) {
        run->finish(std::current_exception());
    }
    if (run->ended && run->subscription)
        run->subscription->cancel();
    NativeRunAwaiter awaiter{run.get()};
    co_await awaiter;
    if (run->error)
        std::rethrow_exception(run->error);
    co_return std::optional<QString>(run->token);
}

QCoro::Task<void> NativeUpdateEngine::pauseDownload()
{
    throw UpdateEngineException(UpdateEngineErrorCode::unsupportedCapability,
                                QStringLiteral("pause-download"),
                                QStringLiteral("当前更新组件不支持暂停下载。"));
    co_return;
}

QCoro::Task<void> NativeUpdateEngine::resumeDownload()
{
    throw UpdateEngineException(UpdateEngineErrorCode::unsupportedCapability,
                                QStringLiteral("resume-download"),
                                QStringLiteral("当前更新组件不支持恢复下载；失败后只能重新检查。"));
    co_return;
}

QCoro::Task<void> NativeUpdateEngine::cancelDownload()
{
    throw UpdateEngineException(UpdateEngineErrorCode::unsupportedCapability,
                                QStringLiteral("cancel-download"),
                                QStringLiteral("当前更新组件不支持可靠取消下载。"));
    co_return;
}

QCoro::Task<void> NativeUpdateEngine::applyOnRestart()
{
    throw UpdateEngineException(
        UpdateEngineErrorCode::unsupportedCapability, QStringLiteral("apply-on-restart"),
        QStringLiteral("当前更新组件不能精确绑定并延后安装已确认版本，只支持重新检查后立即重启更新。"));
    co_return;
}

QCoro::Task<void> NativeUpdateEngine::relaunchAndApply(UpdateReleasePtr release)
{
    QPointer<NativeUpdateEngine> self(this);
    const QString operation = QStringLiteral("recheck-and-restart");
    const ReleaseDescriptor descriptor = requireCheckedBinding(release, operation).descriptor;
    // The token must come from a download of this very release: one that ended after a newer check
    // belongs to another release.
    if (!m_confirmation || m_confirmation->release != release)
        throw UpdateEngineException(UpdateEngineErrorCode::releaseNotDownloaded, operation,
                                    QStringLiteral("该版本尚未完成下载，请重新检查后再重启更新。"));
    const QString token = m_confirmation->token;
    emitState(UpdateState{UpdatePhase::installing, m_application, release, std::nullopt,
                          currentState().lastCheckedAt, std::nullopt, false});
    std::shared_ptr<UpdateLibraryClient> client = m_client;
    std::exception_ptr failure;
    try {
        co_await client->applyDownloadedAndRestart(channelName(m_application.channel), token, descriptor);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    const UpdateEngineException error = normalize(failure, operation);
    if (self)
        emitFailure(error, release);
    throw error;
}

} // namespace ovrel

#include "moc_native_update_engine.cpp"
