#pragma once

#include "features/auth/auth_models.h"
#include "features/auth/auth_two_step_page.h"

#include <QCoro/QCoroTask>
#include <optional>

namespace ovrel {

// Sets a new password: the e-mail, to which the service sends a code; then the code and the new
// password. A completed reset returns to the login page with a success notice as the extra object.
class PasswordResetPage : public TwoStepAuthPage
{
    Q_OBJECT

public:
    PasswordResetPage(AuthController *controller, Navigator *navigator, QWidget *parent = nullptr);

    static inline const QString successNotice = QStringLiteral("密码已重置，请使用新密码登录。");

    const std::optional<PasswordResetChallenge> &challenge() const { return m_challenge; }
    static std::optional<QString> validatePassword(const QString &text);

private:
    bool hasChallenge() const override { return m_challenge.has_value(); }
    void dropChallenge() override { m_challenge.reset(); }
    void sendCode() override { startReset(); }
    void complete() override { completeReset(); }

    void startReset();
    void completeReset();
    QCoro::Task<void> requestChallenge(QString email);
    QCoro::Task<void> reset(ResetPasswordRequest request);

    std::optional<PasswordResetChallenge> m_challenge;
};

} // namespace ovrel
