#pragma once

#include "core/clock.h"
#include "features/app_update/update_engine.h"

#include <memory>

namespace ovrel {

// Stands in when in-app updating is off or this copy is not an installed one: it stays `unsupported`
// and refuses every operation with its own code and message.
class UnsupportedUpdateEngine final : public UpdateEngine
{
    Q_OBJECT

public:
    UnsupportedUpdateEngine(UpdateEngineErrorCode code, InstalledApplication application, QString message,
                            std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>(),
                            QObject *parent = nullptr);

    const InstalledApplication &installedApplication() const override { return m_application; }
    UpdateEngineErrorCode code() const { return m_code; }
    const QString &message() const { return m_message; }

    QCoro::Task<UpdateCheckResult> check() override;
    std::shared_ptr<UpdateDownload> download(UpdateReleasePtr release,
                                             UpdateDownloadListener listener) override;
    QCoro::Task<void> pauseDownload() override;
    QCoro::Task<void> resumeDownload() override;
    QCoro::Task<void> cancelDownload() override;
    QCoro::Task<void> applyOnRestart() override;
    QCoro::Task<void> relaunchAndApply(UpdateReleasePtr release) override;

private:
    UpdateEngineException unsupportedError(const QString &operation) const;

    InstalledApplication m_application;
    UpdateEngineErrorCode m_code;
    QString m_message;
    std::shared_ptr<const Clock> m_clock;
};

} // namespace ovrel
