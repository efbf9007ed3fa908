#pragma once

#include "features/account_security/account_security_repository.h"
#include "support/pending_call.h"

#include <QStringList>

namespace ovrel::test {

// Every call waits until the test answers it; the arguments are recorded.
class FakeAccountSecurityRepository final : public AccountSecurityRepository
{
public:
    CallLog<QList<DeviceSession>> listCalls;
    CallLog<void> revokeCalls;
    QStringList revokedIds;
    CallLog<void> revokeOthersCalls;
    CallLog<AccountExportJob> createExportCalls;
    CallLog<AccountExportJob> getExportCalls;
    QStringList queriedJobIds;
    CallLog<ExportSaveReceipt> downloadCalls;
    QList<AccountExportJob> downloadedJobs;
    // The progress function of the last download, for the test to report through.
    ExportSaveProgressFunction downloadProgress;
    CallLog<AccountDeletionChallenge> challengeCalls;
    CallLog<AccountDeletionRequest> deletionCalls;
    QList<AccountDeletionAnswer> deletionAnswers;

    QCoro::Task<QList<DeviceSession>> listDeviceSessions() override { return awaitNewCall(listCalls); }
    QCoro::Task<void> revokeDeviceSession(QString deviceId) override
    {
        revokedIds.append(deviceId);
        return awaitNewCall(revokeCalls);
    }
    QCoro::Task<void> revokeOtherDeviceSessions() override { return awaitNewCall(revokeOthersCalls); }
    QCoro::Task<AccountExportJob> createExport() override { return awaitNewCall(createExportCalls); }
    QCoro::Task<AccountExportJob> getExport(QString jobId) override
    {
        queriedJobIds.append(jobId);
        return awaitNewCall(getExportCalls);
    }
    using AccountSecurityRepository::downloadExport;
    QCoro::Task<ExportSaveReceipt> downloadExport(AccountExportJob job,
                                                  ExportSaveProgressFunction progress) override
    {
        downloadedJobs.append(job);
        downloadProgress = std::move(progress);
        return awaitNewCall(downloadCalls);
    }
    QCoro::Task<AccountDeletionChallenge> createDeletionChallenge() override
    {
        return awaitNewCall(challengeCalls);
    }
    QCoro::Task<AccountDeletionRequest> createDeletionRequest(AccountDeletionAnswer answer) override
    {
        deletionAnswers.append(answer);
        return awaitNewCall(deletionCalls);
    }
};

} // namespace ovrel::test
