#include "features/auth/password_reset_page.h"

#include "core/async.h"
#include "features/auth/auth_call.h"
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
    fireAndForget(requestChallenge(m_email->text()));
}

QCoro::Task<void> PasswordResetPage::requestChallenge(QString email)
{
    QPointer<PasswordResetPage> self(this);
    QCoro::Task<AuthCallOutcome<PasswordResetChallenge>> call =
        outcomeOf(m_controller->startPasswordReset(email), QStringLiteral("验证码发送失败，请稍后重试。"));
    AuthCallOutcome<PasswordResetChallenge> outcome = co_await std::move(call);
    if (!self)
        co_return;
    if (outcome.value)
        self->m_challenge = std::move(outcome.value);
    self->endRequest(std::move(outcome.failure));
}

void PasswordResetPage::completeReset()
{
    if (!m_challenge)
        return;
    if (!beginRequest(m_codeForm))
        return;
    fireAndForget(reset(ResetPasswordRequest{*m_challenge, m_password->text(), m_code->text()}));
}

QCoro::Task<void> PasswordResetPage::reset(ResetPasswordRequest request)
{
    QPointer<PasswordResetPage> self(this);
    QCoro::Task<std::optional<QString>> call =
        failureTextOf(m_controller->resetPassword(request), QStringLiteral("密码重置未能完成，请稍后重试。"));
    std::optional<QString> failure = co_await std::move(call);
    if (!self)
        co_return;
    if (failure) {
        self->endRequest(std::move(failure));
        co_return;
    }
    self->emptySecretFields();
    self->endRequest(std::nullopt);
    // Last: the router may replace this page at once.
    if (self->m_navigator)
        self->m_navigator->go(QStringLiteral("/auth/login"), std::any(successNotice));
}

} // namespace ovrel
