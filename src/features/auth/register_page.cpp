#include "features/auth/register_page.h"

#include "core/async.h"
#include "core/failure_log.h"
#include "core/log_categories.h"
#include "core/settle.h"
#include "features/auth/auth_controller.h"
#include "features/auth/auth_password_field.h"
#include "widgets/focus.h"
#include "widgets/form.h"

namespace ovrel {
namespace {

TwoStepPageTexts registrationTexts()
{
    TwoStepPageTexts texts;
    texts.emailTitle = QStringLiteral("创建账号");
    texts.emailSubtitle = QStringLiteral("使用常用邮箱注册，验证码用于确认邮箱归属。");
    texts.codeTitle = QStringLiteral("验证邮箱");
    texts.codeSubtitlePrefix = QStringLiteral("验证码已发送至 ");
    texts.backToLogin = QStringLiteral("已有账号？登录");
    texts.passwordLabel = QStringLiteral("设置密码");
    texts.confirmationLabel = QStringLiteral("确认密码");
    texts.completeLabel = QStringLiteral("完成注册");
    texts.passwordRule = RegisterPage::validatePassword;
    texts.emailKey = QStringLiteral("register-email-field");
    texts.startKey = QStringLiteral("registration-start-button");
    texts.codeKey = QStringLiteral("registration-code-field");
    texts.passwordKey = QStringLiteral("registration-password-field");
    texts.confirmationKey = QStringLiteral("registration-confirmation-field");
    texts.completeKey = QStringLiteral("registration-complete-button");
    return texts;
}

} // namespace

RegisterPage::RegisterPage(AuthController *controller, Navigator *navigator,
                           std::shared_ptr<const Clock> clock, QWidget *parent)
    : TwoStepAuthPage(controller, navigator, registrationTexts(), parent), m_clock(std::move(clock))
{
    render();
}

std::optional<QString> RegisterPage::validatePassword(const QString &text)
{
    // UTF-16 code units, before any trimming; no upper bound on this page.
    if (text.size() < 10)
        return QStringLiteral("密码至少 10 位");
    return std::nullopt;
}

bool RegisterPage::isExpired(const RegistrationChallenge &challenge, const QDateTime &now)
{
    return now > challenge.expiresAt;
}

void RegisterPage::startRegistration()
{
    if (!beginRequest(m_emailForm))
        return;
    fireAndForget(lcAuth(), requestChallenge(m_email->text()));
}

QCoro::Task<void> RegisterPage::requestChallenge(QString email)
{
    QPointer<RegisterPage> self(this);
    QCoro::Task<Settled<RegistrationChallenge>> call = settle(m_controller->startRegistration(email));
    Settled<RegistrationChallenge> outcome = co_await std::move(call);
    if (!self)
        co_return;
    if (outcome.failure) {
        logFailure(lcAuth(), "registration challenge failed", outcome.failure);
        self->endRequest(userTextOf(outcome.failure, QStringLiteral("验证码发送失败，请稍后重试。")));
        co_return;
    }
    self->m_challenge = std::move(outcome.value);
    self->endRequest(std::nullopt);
}

void RegisterPage::completeRegistration()
{
    if (m_busy || !m_challenge || !m_controller)
        return;
    if (!m_codeForm->validate())
        return;
    if (isExpired(*m_challenge, m_clock->now())) {
        setErrorText(QStringLiteral("验证码已过期，请返回重新发送。"));
        return;
    }
    dropFocusWithin(this);
    m_busy = true;
    m_errorText.reset();
    render();
    fireAndForget(lcAuth(),
                  verify(VerifyRegistrationRequest{*m_challenge, m_password->text(), m_code->text()}));
}

QCoro::Task<void> RegisterPage::verify(VerifyRegistrationRequest request)
{
    QPointer<RegisterPage> self(this);
    QCoro::Task<Settled<void>> call = settle(m_controller->completeRegistration(request));
    const Settled<void> outcome = co_await std::move(call);
    if (!self)
        co_return;
    if (outcome.failure) {
        logFailure(lcAuth(), "registration failed", outcome.failure);
        self->endRequest(userTextOf(outcome.failure, QStringLiteral("注册未能完成，请稍后重试。")));
        co_return;
    }
    self->emptySecretFields();
    self->endRequest(std::nullopt);
}

} // namespace ovrel

#include "moc_register_page.cpp"
