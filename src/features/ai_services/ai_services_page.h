#pragma once

#include "core/async.h"
#include "features/ai_services/ai_service_connection.h"
#include "features/ai_services/ai_service_repository.h"
#include "widgets/focus.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;
class QScrollArea;

namespace ovrel {

class Navigator;
class SnackBarHost;
struct ConnectionEditDraft;
struct ModelEditDraft;

// The settings page "AI 服务": the user's connections in three groups by kind, their models, facts and
// the runs started here, with the add, edit and delete flows. It owns no timer: each poll wait is a
// one-shot delay, and a page that is gone makes every answer that arrives later count for nothing.
class AiServicesPage : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds pollInterval{500};
    static constexpr int maxPollFetches = 240;

    // `delay` makes the waits between the fetches of a run.
    AiServicesPage(std::shared_ptr<AiServiceRepository> repository, Navigator *navigator,
                   DelayFunction delay = realDelay(), QWidget *parent = nullptr);
    ~AiServicesPage() override;

    const QList<AiServiceConnection> &connections() const { return m_connections; }
    bool isLoading() const { return m_loading; }
    std::optional<AiServiceKind> addingKind() const { return m_addingKind; }
    const std::optional<QString> &busyConnectionId() const { return m_busyConnectionId; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    const QHash<QString, AiServiceRun> &verificationRuns() const { return m_verificationRuns; }
    const QHash<QString, AiServiceRun> &discoveryRuns() const { return m_discoveryRuns; }
    SnackBarHost *snackBars() const { return m_snackBars; }
    // The connections of `kind`, in list order.
    QList<AiServiceConnection> forKind(AiServiceKind kind) const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    using RunFetch = std::function<QCoro::Task<AiServiceRun>(QString)>;
    using RunUpdate = std::function<void(const AiServiceRun &)>;

    QCoro::Task<void> loadConnections();
    QCoro::Task<void> refreshConnectionsQuietly();
    QCoro::Task<void> startVerification(AiServiceConnection connection);
    QCoro::Task<void> startDiscovery(AiServiceConnection connection);
    // The last known run of the discovery.
    QCoro::Task<AiServiceRun> runDiscovery(AiServiceConnection connection);
    QCoro::Task<AiServiceRun> pollRun(AiServiceRun run, RunFetch fetch, RunUpdate update);

    // The forms stay open while their request runs: each step answers none when it went through,
    // else the message the form shows beside what was typed.
    QCoro::Task<void> openAddForm(AiServiceKind kind);
    QCoro::Task<std::optional<QString>> createConnection(AiServiceDraft draft);
    QCoro::Task<void> openEditConnection(AiServiceConnection connection);
    QCoro::Task<std::optional<QString>> saveConnection(AiServiceConnection connection,
                                                       ConnectionEditDraft draft);
    QCoro::Task<void> removeConnection(AiServiceConnection connection);
    QCoro::Task<void> openAddModel(AiServiceConnection connection);
    QCoro::Task<std::optional<QString>> addManualModel(AiServiceConnection connection, QString modelId);
    QCoro::Task<void> openEditModel(AiServiceConnection connection, AiServiceModel model);
    QCoro::Task<std::optional<QString>> saveModel(AiServiceConnection connection, AiServiceModel model,
                                                  ModelEditDraft draft);
    QCoro::Task<void> removeModel(AiServiceConnection connection, AiServiceModel model);
    // After a refused edit or delete: the full load, then the message.
    QCoro::Task<void> reloadThenShow(QString message);

    void showSnackBar(const QString &message);
    void render();

    std::shared_ptr<AiServiceRepository> m_repository;
    Navigator *m_navigator;
    DelayFunction m_delay;

    QList<AiServiceConnection> m_connections;
    bool m_loading = true;
    std::optional<AiServiceKind> m_addingKind;
    std::optional<QString> m_busyConnectionId;
    std::optional<QString> m_errorMessage;
    QHash<QString, AiServiceRun> m_verificationRuns;
    QHash<QString, AiServiceRun> m_discoveryRuns;
    bool m_loadStarted = false;
    QHash<QString, QString> m_announcedRunLines;

    QScrollArea *m_scroll;
    KeptFocus m_keptFocus;
    QVBoxLayout *m_bodyLayout;
    QWidget *m_body = nullptr;
    SnackBarHost *m_snackBars;
};

} // namespace ovrel
