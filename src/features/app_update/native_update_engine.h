#pragma once

#include "core/clock.h"
#include "features/app_update/update_engine.h"
#include "features/app_update/update_library_client.h"

#include <chrono>
#include <memory>
#include <optional>

namespace ovrel {

struct NativeRun;

// The engine over the native update library: checks the feed, downloads a release that the last
// check returned and applies it with a restart. It cannot pause, resume, cancel or defer.
class NativeUpdateEngine final : public UpdateEngine
{
    Q_OBJECT

public:
    struct Options
    {
        std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
        // A download fails when the library stays silent this long.
        std::chrono::milliseconds silenceLimit = std::chrono::seconds(120);
    };

    NativeUpdateEngine(std::shared_ptr<UpdateLibraryClient> client, InstalledApplication application,
                       Options options, QObject *parent = nullptr);
    NativeUpdateEngine(std::shared_ptr<UpdateLibraryClient> client, InstalledApplication application,
                       QObject *parent = nullptr);

    const InstalledApplication &installedApplication() const override { return m_application; }

    QCoro::Task<UpdateCheckResult> check() override;
    std::shared_ptr<UpdateDownload> download(UpdateReleasePtr release,
                                             UpdateDownloadListener listener) override;
    QCoro::Task<void> pauseDownload() override;
    QCoro::Task<void> resumeDownload() override;
    QCoro::Task<void> cancelDownload() override;
    QCoro::Task<void> applyOnRestart() override;
    QCoro::Task<void> relaunchAndApply(UpdateReleasePtr release) override;

    // Turns a feed release into the engine's release; throws invalidReleaseMetadata.
    static UpdateReleasePtr mapRelease(const ReleaseDescriptor &descriptor, const QDateTime &checkedAt);

private:
    struct ReleaseBinding
    {
        UpdateReleasePtr release;
        ReleaseDescriptor descriptor;
    };
    // The confirmation of a completed download, kept with the release it belongs to.
    struct Confirmation
    {
        UpdateReleasePtr release;
        QString token;
    };

    const ReleaseBinding &requireCheckedBinding(const UpdateReleasePtr &release,
                                                const QString &operation) const;
    UpdateState stateFromResult(const UpdateCheckResult &result) const;
    UpdateState stateFromStep(const UpdateDownloadState &step) const;
    void emitFailure(const UpdateEngineException &error, UpdateReleasePtr release);
    QCoro::Task<void> runDownload(std::shared_ptr<UpdateDownload> handle, UpdateReleasePtr release);
    QCoro::Task<std::optional<QString>> followNativeDownload(ReleaseDescriptor descriptor);

    std::shared_ptr<UpdateLibraryClient> m_client;
    InstalledApplication m_application;
    Options m_options;
    std::optional<ReleaseBinding> m_binding;
    std::optional<Confirmation> m_confirmation;
    // The native download under way, if any.
    std::shared_ptr<NativeRun> m_nativeRun;
};

} // namespace ovrel
