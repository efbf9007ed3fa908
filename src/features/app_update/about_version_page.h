#pragma once

#include "features/app_update/update_engine.h"
#include "navigation/navigator.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>

class QLabel;
class QVBoxLayout;

namespace ovrel {

class KeptFocus;
class PageFrame;

// "/me/about": the installed version and channel, the updater's state with the actions it allows, and
// the notes of the release in question. It follows the engine's states, so work started before the
// page opened shows too; every check starts with the user's button.
class AboutVersionPage : public QWidget
{
    Q_OBJECT

public:
    AboutVersionPage(UpdateEngine *engine, Navigator *navigator, QWidget *parent = nullptr);
    ~AboutVersionPage() override;

    // Follows another engine from its current state; a running download's listener is not taken along.
    void setEngine(UpdateEngine *engine);

    const UpdateState &shownState() const { return m_state; }

    // Narrower than this, the channel label goes under the version.
    static constexpr int oneRowMinimumWidth = 560;
    static bool channelBelowVersion(int availableWidth) { return availableWidth < oneRowMinimumWidth; }

    static QString phaseTitle(const UpdateState &state);
    static QString phaseMessage(const UpdateState &state);
    static QString failureMessage(const std::optional<UpdateFailure> &failure);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void follow(UpdateEngine *engine);
    void stopFollowing();
    void present(UpdateState state);
    UpdateState built(UpdatePhase phase) const;
    void showActionFailure(UpdateFailureCode code);
    void setDownloadState(const UpdateDownloadState &step);
    void render();
    QWidget *buildStatus();
    QWidget *buildReleaseNotes(const UpdateRelease &release);
    QWidget *buildActions();
    void goBack();

    QCoro::Task<void> check();
    QCoro::Task<void> startDownload(UpdateReleasePtr release);
    QCoro::Task<void> pauseDownload();
    QCoro::Task<void> cancelDownload();
    void retry();
    QCoro::Task<void> scheduleInstall();
    QCoro::Task<void> relaunchAndApply();
    QCoro::Task<void> stopListeningToDownload();

    QPointer<UpdateEngine> m_engine;
    Navigator *m_navigator;
    UpdateState m_state;
    QMetaObject::Connection m_states;
    std::shared_ptr<UpdateDownload> m_download;
    bool m_following = false;

    PageFrame *m_frame = nullptr;
    QVBoxLayout *m_column = nullptr;
    class InstalledVersionSummary *m_summary = nullptr;
    QWidget *m_status = nullptr;
    QString m_announcedStatus;              // the status words last read out
    std::shared_ptr<KeptFocus> m_keptFocus; // widgets/focus.h
    QWidget *m_notes = nullptr;
};

} // namespace ovrel
