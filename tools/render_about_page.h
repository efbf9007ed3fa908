#pragma once

// The about page in each phase the engines reach, for render_page: about-idle, about-checking,
// about-upToDate, about-available, about-downloading, about-readyToInstall, about-installing,
// about-succeeded, about-failed-check, about-failed-download, about-unsupported.

#include "features/app_update/about_version_page.h"
#include "features/app_update/update_engine.h"
#include "navigation/navigator.h"

#include <QString>

namespace ovrel::render {

// An engine that only holds the state it is given.
class SampleUpdateEngine final : public UpdateEngine
{
public:
    explicit SampleUpdateEngine(UpdateState state, QObject *parent)
        : UpdateEngine(state, parent), m_application(state.application)
    {
    }
    const InstalledApplication &installedApplication() const override { return m_application; }
    QCoro::Task<UpdateCheckResult> check() override { co_return UpdateCheckResult{}; }
    std::shared_ptr<UpdateDownload> download(UpdateReleasePtr, UpdateDownloadListener listener) override
    {
        return std::make_shared<UpdateDownload>(std::move(listener));
    }
    QCoro::Task<void> pauseDownload() override { co_return; }
    QCoro::Task<void> resumeDownload() override { co_return; }
    QCoro::Task<void> cancelDownload() override { co_return; }
    QCoro::Task<void> applyOnRestart() override { co_return; }
    QCoro::Task<void> relaunchAndApply(UpdateReleasePtr) override { co_return; }

private:
    InstalledApplication m_application;
};

// The page for `name`, or nullptr when the name is not one of these.
inline QWidget *makeAboutPage(const QString &name, Navigator *navigator)
{
    if (!name.startsWith(QLatin1String("about-")))
        return nullptr;
    const QString phase = name.mid(6);
    UpdateState state;
    state.application = InstalledApplication{QStringLiteral("0.9.0+3"), 3, UpdateChannel::stable};
    auto release = std::make_shared<UpdateRelease>();
    release->version = QStringLiteral("1.0.0+4");
    release->buildNumber = 4;
    release->sizeBytes = 48234496;
    release->notes = {
        QStringLiteral("会话列表支持按标题搜索"),
        QStringLiteral("修复长回复偶尔重复显示的问题，流式输出断线后会从最后一条已显示的事件继续"),
        QStringLiteral("更新页显示下载总大小")};
    release->discoveredAt = QDateTime(QDate(2024, 5, 6), QTime(9, 30));
    const QDateTime checked = release->discoveredAt;
    const std::pair<const char *, UpdatePhase> phases[] = {
        {"idle", UpdatePhase::idle},
        {"checking", UpdatePhase::checking},
        {"upToDate", UpdatePhase::upToDate},
        {"available", UpdatePhase::available},
        {"downloading", UpdatePhase::downloading},
        {"readyToInstall", UpdatePhase::readyToInstall},
        {"installing", UpdatePhase::installing},
        {"succeeded", UpdatePhase::succeeded},
        {"failed-check", UpdatePhase::failed},
        {"failed-download", UpdatePhase::failed},
        {"unsupported", UpdatePhase::unsupported},
    };
    bool known = false;
    for (const auto &[key, value] : phases)
        if (phase == QLatin1String(key)) {
            state.phase = value;
            known = true;
        }
    if (!known)
        return nullptr;
    if (phase == QLatin1String("unsupported")) {
        state.application = InstalledApplication{QStringLiteral("0.1.0"), 1, UpdateChannel::stable};
    } else if (phase != QLatin1String("idle") && phase != QLatin1String("checking") &&
               phase != QLatin1String("failed-check")) {
        state.lastCheckedAt = checked;
        if (phase != QLatin1String("upToDate"))
            state.release = release;
        if (state.phase == UpdatePhase::downloading || state.phase == UpdatePhase::readyToInstall ||
            state.phase == UpdatePhase::failed)
            state.totalBytes = release->sizeBytes;
    }
    if (state.phase == UpdatePhase::failed)
        state.failure = UpdateFailure{UpdateFailureCode::network};
    auto *holder = new QObject;
    auto *engine = new SampleUpdateEngine(state, holder);
    auto *page = new AboutVersionPage(engine, navigator);
    QObject::connect(page, &QObject::destroyed, holder, &QObject::deleteLater);
    return page;
}

} // namespace ovrel::render
