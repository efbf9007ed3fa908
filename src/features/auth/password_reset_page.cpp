#include "features/auth/password_reset_page.h"

#include "core/async.h"
#include "core/failure_log.h"
#include "core/log_categories.h"
#include "core/settle.h"
#include "features/auth/auth_controller.h"
#include "features/auth/auth_password_field.h"
#include "navigation/navigator.h"
#include "widgets/form.h"

namespace ovrel {
namespace {

TwoStepPageTexts resetTexts()
{
    TwoStepPageTexts texts;
    texts.emailTitle = QStringLiteral("找回密码");
    texts.emailSubtitle = QStringLiteral("输入注册邮箱，我们会发送用于重置密码的验证码。");
    texts.codeTitle = QStringLiteral("设置新密码");
    texts.codeSubtitlePrefix = QStringLiteral("如果该邮箱已注册，验证码会发送至 ");
    texts.backToLogin = QStringLiteral("返回登录");
    texts.passwordLabel = QStringLiteral("新密码");
    texts.confirmationLabel = QStringLiteral("确认新密码");
    texts.completeLabel = QStringLiteral("重置密码");
    texts.passwordRule = PasswordResetPage::validatePassword;
    texts.emailKey = QStringLiteral("password-reset-email-field");
    texts.startKey = QStringLiteral("password-reset-start-button");
    texts.codeKey = QStringLiteral("password-reset-code-field");
    texts.passwordKey = QStringLiteral("password-reset-password-field");
    texts.confirmationKey = QStringLiteral("password-reset-confirmation-field");
    texts.completeKey = QStringLiteral("password-reset-complete-button");
    return texts;
}

} // namespace

PasswordResetPage::PasswordResetPage(AuthController *controller, Navigator *navigator, QWidget *parent)
    : TwoStepAuthPage(controller, navigator, resetTexts(), parent)
{
    render();
}

std::optional<QString> PasswordResetPage::validatePassword(const QString &text)
{
    // UTF-16 code units, before any trimming.
    if (text.size() < 10)
        return QStringLiteral("密码至少 10 位");
    if (text.size() > 128)
        return QStringLiteral("密码不能超过 128 位");
    return std::nullopt;
}

void PasswordResetPage::startReset()
{
    if (!beginRequest(m_emailForm))
        return;
    fireAndForget(lcAuth(), requestChallenge(m_email->text()));
}

QCoro::Task<void> PasswordResetPage::requestChallenge(QString email)
{
    QPointer<PasswordResetPage> self(this);
    QCoro::Task<Settled<PasswordResetChallenge>> call = settle(m_controller->startPasswordReset(email));
    Settled<PasswordResetChallenge> outcome = co_await std::move(call);
    if (!self)
        co_return;
    if (outcome.failure) {
        logFailure(lcAuth(), "password reset challenge failed", outcome.failure);
        self->endRequest(userTextOf(outcome.failure, QStringLiteral("验证码发送失败，请稍后重试。")));
        co_return;
    }
    self->m_challenge = std::move(outcome.value);
    self->endRequest(std::nullopt);
}

void PasswordResetPage::completeReset()
{
    if (!m_challenge)
        return;
    if (!beginRequest(m_codeForm))
        return;
    fireAndForget(lcAuth(), reset(ResetPasswordRequest{*m_challenge, m_password->text(), m_code->text()}));
}

QCoro::Task<void> PasswordResetPage::reset(ResetPasswordRequest request)
{
    QPointer<PasswordResetPage> self(this);
    QCoro::Task<Settled<void>> call = settle(m_controller->resetPassword(request));
    const Settled<void> outcome = co_await std::move(call);
    if (!self)
        co_return;
    if (outcome.failure) {
        logFailure(lcAuth(), "password reset failed", outcome.failure);
        self->endRequest(userTextOf(outcome.failure, QStringLiteral("密码重置未能完成，请稍后重试。")));
        co_return;
    }
    self->emptySecretFields();
    self->endRequest(std::nullopt);
    // Last: the router may replace this page at once.
    if (self->m_navigator)
        self->m_navigator->go(QStringLiteral("/auth/login"), std::any(successNotice));
}

} // namespace ovrel

#include "moc_password_reset_page.cpp"
