#pragma once

#include "core/async.h"
#include "features/account_security/account_security_models.h"
#include "features/account_security/export_save_models.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace ovrel {

class AccountSecurityRepository;
class Navigator;
class SnackBarHost;
class WorkingButton;

// Export of the account's data as a ZIP file, and the deletion of the account.
class DataPrivacyPage : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds pollInterval{1};
    static constexpr int maxPolls = 120;

    // `onAccountDeleted` runs after the accepted deletion has been shown; `pause` waits between the
    // status queries of an export (a real one-shot delay when none is given).
    DataPrivacyPage(AccountSecurityRepository *repository,
                    std::function<QCoro::Task<void>()> onAccountDeleted, Navigator *navigator,
                    DelayFunction pause = {}, QWidget *parent = nullptr);

    const std::optional<AccountExportJob> &job() const { return m_job; }
    const std::optional<ExportSaveReceipt> &receipt() const { return m_receipt; }
    bool isCreatingExport() const { return m_creatingExport; }
    bool isDownloadingExport() const { return m_downloadingExport; }
    bool isDeletingAccount() const { return m_deletingAccount; }
    const std::optional<QString> &exportError() const { return m_exportError; }
    SnackBarHost *snackBars() const { return m_snackBars; }

    // "真实状态：" and the label of the job's status ("正在创建" without a job).
    static QString statusLabel(const std::optional<AccountExportJob> &job);
    // "已保存 12.3 MB / 200.0 MB", without the total when the download announced none.
    static QString progressLabel(const ExportSaveProgress &progress);

private:
    QCoro::Task<void> createExport();
    QCoro::Task<void> downloadExport();
    QCoro::Task<void> deleteAccount();
    void rebuildPanel();
    void updateDeleteButton();
    void showDownloadProgress(const ExportSaveProgress &progress);

protected:
    // The export's first button takes the focus rather than the back button.
    void showEvent(QShowEvent *event) override;

private:
    AccountSecurityRepository *m_repository;
    std::function<QCoro::Task<void>()> m_onAccountDeleted;
    Navigator *m_navigator;
    DelayFunction m_pause;

    std::optional<AccountExportJob> m_job;
    QString m_announcedExportStatus; // the export status last read out
    std::optional<ExportSaveReceipt> m_receipt;
    bool m_creatingExport = false;
    bool m_downloadingExport = false;
    bool m_deletingAccount = false;
    std::optional<QString> m_exportError;
    std::optional<ExportSaveProgress> m_downloadProgress;

    QVBoxLayout *m_panelLayout;
    QPointer<QWidget> m_panel;
    QPointer<QLabel> m_progressLabel;
    WorkingButton *m_deleteButton;
    QWidget *m_scroll;
    SnackBarHost *m_snackBars;
};

} // namespace ovrel
