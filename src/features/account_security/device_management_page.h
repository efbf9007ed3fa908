#pragma once

#include "features/account_security/account_security_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class QVBoxLayout;

namespace ovrel {

class AccountSecurityRepository;
class Navigator;
class SnackBarHost;

// The account's signed-in devices, with remote sign-out of one device or of all other devices.
class DeviceManagementPage : public QWidget
{
    Q_OBJECT

public:
    DeviceManagementPage(AccountSecurityRepository *repository, Navigator *navigator,
                         QWidget *parent = nullptr);

    // Sessions neither current nor revoked.
    static int otherSignedInCount(const QList<DeviceSession> &sessions);

    const QList<DeviceSession> &sessions() const { return m_sessions; }
    bool isLoading() const { return m_loading; }
    bool isRevokingOthers() const { return m_revokingOthers; }
    const std::optional<QString> &revokingDeviceId() const { return m_revokingDeviceId; }
    const std::optional<QString> &errorMessage() const { return m_error; }
    SnackBarHost *snackBars() const { return m_snackBars; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<void> load();
    QCoro::Task<void> revoke(DeviceSession session);
    QCoro::Task<void> revokeOthers();
    void rebuild();
    QWidget *buildList();

    AccountSecurityRepository *m_repository;
    Navigator *m_navigator;
    QList<DeviceSession> m_sessions;
    bool m_loading = true;
    bool m_revokingOthers = false;
    std::optional<QString> m_revokingDeviceId;
    std::optional<QString> m_error;
    bool m_started = false;

    QVBoxLayout *m_bodyLayout;
    QPointer<QWidget> m_body;
    QWidget *m_scroll = nullptr; // the first focus: the list is read first, its actions revoke
    SnackBarHost *m_snackBars;
};

} // namespace ovrel
