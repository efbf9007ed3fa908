#pragma once

// The account screens for render_page, with a repository that answers at once from sample data.
// Pages: account-security; devices-current (only this device), devices-many (three others and a
// signed-out one), devices-failed; privacy-idle, privacy-creating, privacy-saved, privacy-failed and
// privacy-delete-dialog (the confirmation with the phrase half typed), privacy-deleting (the deletion
// button busy) and privacy-accepted (the accepted request with its backup date).

#include "features/account_security/account_security_exception.h"
#include "features/account_security/account_security_page.h"
#include "features/account_security/account_security_repository.h"
#include "features/account_security/data_privacy_page.h"
#include "features/account_security/device_management_page.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTimer>
#include <coroutine>

namespace ovrel::render {

class SampleAccountSecurityRepository final : public AccountSecurityRepository
{
public:
    QString mode;

    struct Never
    {
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<>) const noexcept {}
        void await_resume() const noexcept {}
    };

    static QDateTime at(int day, int hour, int minute)
    {
        return QDateTime(QDate(2026, 3, day), QTime(hour, minute), Qt::LocalTime).toUTC();
    }
    static DeviceSession device(const char *id, DeviceSessionPlatform platform, const char *name,
                                const char *version, bool current, QDateTime seen, bool revoked)
    {
        return {QString::fromLatin1(id),
                platform,
                QString::fromUtf8(name),
                QString::fromLatin1(version),
                current,
                seen,
                revoked};
    }

    QCoro::Task<QList<DeviceSession>> listDeviceSessions() override
    {
        if (mode == QLatin1String("devices-failed"))
            throw AccountSecurityException(FailureKind::connectivity,
                                           QStringLiteral("无法连接 OvrelChat 服务，请检查网络后重试。"));
        QList<DeviceSession> sessions{
            device("this", DeviceSessionPlatform::windows, "这台电脑", "1.0.0", true, at(15, 9, 41), false)};
        if (mode == QLatin1String("devices-many")) {
            sessions.append(device("pixel", DeviceSessionPlatform::android, "Pixel 8", "0.9.4", false,
                                   at(15, 8, 5), false));
            sessions.append(device("web", DeviceSessionPlatform::web, "办公室浏览器", "web-2026.03", false,
                                   at(14, 18, 30), false));
            sessions.append(device("laptop", DeviceSessionPlatform::windows, "家里的笔记本", "1.0.0", false,
                                   at(12, 22, 7), false));
            sessions.append(
                device("old", DeviceSessionPlatform::windows, "旧笔记本", "0.8.0", false, at(3, 7, 0), true));
        }
        co_return sessions;
    }
    QCoro::Task<void> revokeDeviceSession(QString) override { co_return; }
    QCoro::Task<void> revokeOtherDeviceSessions() override { co_return; }
    QCoro::Task<AccountExportJob> createExport() override
    {
        if (mode == QLatin1String("privacy-creating"))
            co_await Never();
        co_return job(mode == QLatin1String("privacy-failed") ? AccountExportStatus::running
                                                              : AccountExportStatus::succeeded);
    }
    QCoro::Task<AccountExportJob> getExport(QString) override
    {
        throw AccountSecurityException(FailureKind::connectivity,
                                       QStringLiteral("连接超时，请检查网络后重试。"));
        co_return job(AccountExportStatus::running);
    }
    using AccountSecurityRepository::downloadExport;
    QCoro::Task<ExportSaveReceipt> downloadExport(AccountExportJob, ExportSaveProgressFunction) override
    {
        co_return ExportSaveReceipt{
            QStringLiteral("导出文件已保存。"),
            QStringLiteral("C:\\Users\\lin\\Downloads\\ovrelchat-export-2026-03-15.zip")};
    }
    QCoro::Task<AccountDeletionChallenge> createDeletionChallenge() override
    {
        if (mode == QLatin1String("privacy-deleting"))
            co_await Never();
        co_return AccountDeletionChallenge{QStringLiteral("c-1"), QStringLiteral("注销 演示账号")};
    }
    QCoro::Task<AccountDeletionRequest> createDeletionRequest(AccountDeletionAnswer) override
    {
        co_return AccountDeletionRequest{at(31, 12, 0)};
    }

    static AccountExportJob job(AccountExportStatus status)
    {
        return {QStringLiteral("job-1"), status, at(15, 9, 30), at(22, 9, 30)};
    }
};

inline void clickKey(QWidget *page, const char *key)
{
    for (auto *button : page->findChildren<QAbstractButton *>(QString::fromLatin1(key)))
        if (button->isVisible() && button->isEnabled()) {
            button->click();
            return;
        }
}

// The page for one of the names above, or none. What the picture needs pressed runs once it is shown.
inline QWidget *accountRender(const QString &name, Navigator *navigator)
{
    static SampleAccountSecurityRepository repository;
    repository.mode = name;
    if (name == QLatin1String("account-security"))
        return new AccountSecurityPage(
            AuthAccount{QStringLiteral("5f0c2a4e-8d1b-4c7a-9e36-2b7d4a1c9f80"), QStringLiteral("演示账号")},
            navigator);
    if (name.startsWith(QLatin1String("devices-")))
        return new DeviceManagementPage(&repository, navigator);
    if (!name.startsWith(QLatin1String("privacy-")))
        return nullptr;
    const DelayFunction noPause = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; };
    const std::function<QCoro::Task<void>()> deleted = []() -> QCoro::Task<void> { co_return; };
    auto *page = new DataPrivacyPage(&repository, deleted, navigator, noPause);
    QTimer::singleShot(0, page, [page, name] {
        if (name == QLatin1String("privacy-idle"))
            return;
        if (name == QLatin1String("privacy-deleting")) {
            clickKey(page, "delete-account-button");
            return;
        }
        if (name == QLatin1String("privacy-accepted")) {
            clickKey(page, "delete-account-button");
            QTimer::singleShot(50, page, [page] {
                if (auto *field = page->findChild<QLineEdit *>(QStringLiteral("delete-confirmation-field")))
                    field->setText(QStringLiteral("注销 演示账号"));
                clickKey(page, "confirm-delete-account-button");
            });
            return;
        }
        if (name == QLatin1String("privacy-delete-dialog")) {
            clickKey(page, "delete-account-button");
            QTimer::singleShot(50, page, [page] {
                if (auto *field = page->findChild<QLineEdit *>(QStringLiteral("delete-confirmation-field")))
                    field->setText(QStringLiteral("注销 演"));
            });
            return;
        }
        clickKey(page, "create-export-button");
        if (name == QLatin1String("privacy-saved"))
            QTimer::singleShot(50, page, [page] { clickKey(page, "download-export-button"); });
    });
    return page;
}

} // namespace ovrel::render
