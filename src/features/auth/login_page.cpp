#include "features/auth/login_page.h"

#include "core/async.h"
#include "core/failure_log.h"
#include "core/log_categories.h"
#include "core/settle.h"
#include "features/auth/auth_controller.h"
#include "features/auth/auth_error_notice.h"
#include "features/auth/auth_page_frame.h"
#include "features/auth/auth_password_field.h"
#include "features/auth/auth_success_notice.h"
#include "features/auth/email_rule.h"
#include "navigation/navigator.h"
#include "widgets/buttons.h"
#include "widgets/focus.h"
#include "widgets/form.h"
#include "widgets/text_field.h"

#include <QApplication>
#include <QVBoxLayout>

namespace ovrel {

LoginPage::LoginPage(AuthController *controller, Navigator *navigator, std::optional<QString> notice,
                     QWidget *parent)
    : QWidget(parent), m_controller(controller), m_navigator(navigator), m_form(new Form(this))
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    if (notice) {
        m_successNotice = new AuthSuccessNotice(*notice, content);
        layout->addWidget(m_successNotice);
        layout->addSpacing(16);
    }
    m_errorNotice = new AuthErrorNotice(QString(), content);
    layout->addWidget(m_errorNotice);
    m_errorGap = new QWidget(content);
    m_errorGap->setFixedHeight(16);
    layout->addWidget(m_errorGap);

    m_email = new TextField(QStringLiteral("邮箱"), content);
    m_email->setKey(QStringLiteral("login-email-field"));
    m_email->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText |
                                             Qt::ImhNoAutoUppercase);
    m_email->setValidator(validateEmail);
    m_email->setTextInputAction(TextInputAction::next);
    m_form->add(m_email);
    layout->addWidget(m_email);
    layout->addSpacing(16);

    FieldValidator passwordRule = [](const QString &text) -> std::optional<QString> {
        if (text.isEmpty())
            return QStringLiteral("请输入密码");
        return std::nullopt;
    };
    m_password = new AuthPasswordField(
        QStringLiteral("密码"), passwordRule, TextInputAction::done, [this] { submit(); },
        QStringLiteral("login-password-field"), content);
    m_form->add(m_password);
    layout->addWidget(m_password);
    layout->addSpacing(4);

    m_forgot = new OvrelButton(ButtonKind::text, QStringLiteral("忘记密码？"), content);
    m_forgot->setObjectName(QStringLiteral("forgot-password-button"));
    layout->addWidget(m_forgot, 0, Qt::AlignRight);
    layout->addSpacing(12);

    m_submit = new OvrelButton(ButtonKind::filled, QStringLiteral("登录"), content);
    m_submit->setObjectName(QStringLiteral("login-submit-button"));
    layout->addWidget(m_submit);
    layout->addSpacing(8);

    m_register = new OvrelButton(ButtonKind::text, QStringLiteral("还没有账号？注册"), content);
    layout->addWidget(m_register, 0, Qt::AlignHCenter);

    m_frame = new AuthPageFrame(QStringLiteral("欢迎回来"),
                                QStringLiteral("登录后继续使用你的会话、设置与 AI 服务。"), content, this);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(m_frame);

    connect(m_submit, &QPushButton::clicked, this, &LoginPage::submit);
    connect(m_forgot, &QPushButton::clicked, this, [this] {
        if (!m_busy && m_navigator)
            m_navigator->go(QStringLiteral("/auth/password-reset"));
    });
    connect(m_register, &QPushButton::clicked, this, [this] {
        if (!m_busy && m_navigator)
            m_navigator->go(QStringLiteral("/auth/register"));
    });
    render();
}

void LoginPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    focusFirstField(this, m_email);
}

void LoginPage::submit()
{
    if (m_busy || !m_controller)
        return;
    if (!m_form->validate())
        return;
    QWidget *focused = QApplication::focusWidget();
    m_focusBeforeSubmit = focused && isAncestorOf(focused) ? focused : nullptr;
    dropFocusWithin(this);
    m_busy = true;
    m_errorText.reset();
    render();
    fireAndForget(lcAuth(), signIn(m_email->text(), m_password->text()));
}

QCoro::Task<void> LoginPage::signIn(QString email, QString password)
{
    QPointer<LoginPage> self(this);
    QCoro::Task<Settled<void>> call = settle(m_controller->signIn(SignInRequest{email, password}));
    const Settled<void> outcome = co_await std::move(call);
    if (!self)
        co_return;
    if (outcome.failure) {
        logFailure(lcAuth(), "sign-in failed", outcome.failure);
        self->m_errorText = userTextOf(outcome.failure, QStringLiteral("登录未能完成，请稍后重试。"));
    } else
        self->m_password->clear();
    self->m_busy = false;
    self->render();
    // The user tries again from where they were (the password field when nothing had the focus):
    // given after the notice shows, so a screen reader reads the notice and then the field.
    if (outcome.failure) {
        QWidget *back = self->m_focusBeforeSubmit && self->m_focusBeforeSubmit->isEnabled()
                            ? self->m_focusBeforeSubmit.data()
                            : self->m_password;
        focusFirstField(self, back);
    }
}

void LoginPage::render()
{
    m_errorNotice->setMessage(m_errorText.value_or(QString()));
    m_errorNotice->setVisible(m_errorText.has_value());
    m_errorGap->setVisible(m_errorText.has_value());
    m_submit->setBusy(m_busy);
    m_forgot->setEnabled(!m_busy);
    m_register->setEnabled(!m_busy);
}

} // namespace ovrel

#include "moc_login_page.cpp"
