#pragma once

#include "features/account_security/account_security_models.h"
#include "features/account_security/export_save_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace ovrel {

// The deletion request: the challenge answered and the phrase as the user typed it.
struct AccountDeletionAnswer
{
    AccountDeletionChallenge challenge;
    QString confirmationPhrase;
};

// The account-control service: signed-in devices, data exports and the deletion of the account.
// Every failure is an AccountSecurityException.
class AccountSecurityRepository
{
public:
    virtual ~AccountSecurityRepository() = default;

    virtual QCoro::Task<QList<DeviceSession>> listDeviceSessions() = 0;
    virtual QCoro::Task<void> revokeDeviceSession(QString deviceId) = 0;
    // Every session of the account but the current one.
    virtual QCoro::Task<void> revokeOtherDeviceSessions() = 0;
    virtual QCoro::Task<AccountExportJob> createExport() = 0;
    virtual QCoro::Task<AccountExportJob> getExport(QString jobId) = 0;
    // Only a succeeded job: a new single-use ticket, then the file saved to disk, off the UI thread;
    // `progress` (when set) hears how much of it is in the file.
    virtual QCoro::Task<ExportSaveReceipt> downloadExport(AccountExportJob job,
                                                          ExportSaveProgressFunction progress) = 0;
    QCoro::Task<ExportSaveReceipt> downloadExport(AccountExportJob job)
    {
        return downloadExport(std::move(job), ExportSaveProgressFunction());
    }
    virtual QCoro::Task<AccountDeletionChallenge> createDeletionChallenge() = 0;
    virtual QCoro::Task<AccountDeletionRequest> createDeletionRequest(AccountDeletionAnswer answer) = 0;
};

} // namespace ovrel
