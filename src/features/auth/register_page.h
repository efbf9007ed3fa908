#pragma once

#include "core/clock.h"
#include "features/auth/auth_models.h"
#include "features/auth/auth_two_step_page.h"

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

namespace ovrel {

// Creates an account: the e-mail, to which the service sends a code; then the code and the password.
// A completed registration signs the user in, and the router's redirect leads on.
class RegisterPage : public TwoStepAuthPage
{
    Q_OBJECT

public:
    RegisterPage(AuthController *controller, Navigator *navigator,
                 std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>(),
                 QWidget *parent = nullptr);

    const std::optional<RegistrationChallenge> &challenge() const { return m_challenge; }

    static std::optional<QString> validatePassword(const QString &text);
    // Later than the expiry instant only: a completion at that very instant still proceeds.
    static bool isExpired(const RegistrationChallenge &challenge, const QDateTime &now);

private:
    bool hasChallenge() const override { return m_challenge.has_value(); }
    void dropChallenge() override { m_challenge.reset(); }
    void sendCode() override { startRegistration(); }
    void complete() override { completeRegistration(); }

    void startRegistration();
    void completeRegistration();
    QCoro::Task<void> requestChallenge(QString email);
    QCoro::Task<void> verify(VerifyRegistrationRequest request);

    std::shared_ptr<const Clock> m_clock;
    std::optional<RegistrationChallenge> m_challenge;
};

} // namespace ovrel
