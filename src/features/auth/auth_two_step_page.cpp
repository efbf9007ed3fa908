#include "features/auth/auth_two_step_page.h"

#include "features/auth/auth_controller.h"
#include "features/auth/auth_error_notice.h"
#include "features/auth/auth_page_frame.h"
#include "features/auth/auth_password_field.h"
#include "features/auth/email_rule.h"
#include "navigation/navigator.h"
#include "widgets/buttons.h"
#include "widgets/column_layout.h"
#include "widgets/focus.h"
#include "widgets/form.h"

#include <QVBoxLayout>

namespace ovrel {
namespace {

constexpr int codeMaxLength = 12;
constexpr int codeMinLength = 6;

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

QString TwoStepAuthPage::filterCode(const QString &text)
{
    return CharacterFilter(isAsciiDigit, codeMaxLength).apply(text);
}

std::optional<QString> TwoStepAuthPage::validateCode(const QString &text)
{
    if (trimWhitespace(text).size() < codeMinLength)
        return QStringLiteral("请输入至少 6 位验证码");
    return std::nullopt;
}

std::optional<QString> TwoStepAuthPage::validateConfirmation(const QString &confirmation,
                                                             const QString &password)
{
    if (confirmation != password)
        return QStringLiteral("两次输入的密码不一致");
    return std::nullopt;
}

TwoStepAuthPage::TwoStepAuthPage(AuthController *controller, Navigator *navigator, TwoStepPageTexts texts,
                                 QWidget *parent)
    : QWidget(parent), m_controller(controller), m_navigator(navigator), m_texts(std::move(texts)),
      m_emailForm(new Form(this)), m_codeForm(new Form(this))
{
    auto *content = new QWidget;
    QVBoxLayout *layout = column(content);
    m_errorNotice = new AuthErrorNotice(QString(), content);
    layout->addWidget(m_errorNotice);
    m_errorGap = new QWidget(content);
    m_errorGap->setFixedHeight(16);
    layout->addWidget(m_errorGap);

    // Step 1: the e-mail.
    m_emailStep = new QWidget(content);
    QVBoxLayout *emailColumn = column(m_emailStep);
    m_email = new TextField(QStringLiteral("邮箱"), m_emailStep);
    m_email->setKey(m_texts.emailKey);
    m_email->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText |
                                             Qt::ImhNoAutoUppercase);
    m_email->setValidator(validateEmail);
    m_email->setTextInputAction(TextInputAction::done, [this] { sendCode(); });
    m_emailForm->add(m_email);
    emailColumn->addWidget(m_email);
    emailColumn->addSpacing(20);
    m_start = new OvrelButton(ButtonKind::filled, QStringLiteral("发送验证码"), m_emailStep);
    m_start->setObjectName(m_texts.startKey);
    emailColumn->addWidget(m_start);
    emailColumn->addSpacing(8);
    m_backToLogin = new OvrelButton(ButtonKind::text, m_texts.backToLogin, m_emailStep);
    emailColumn->addWidget(m_backToLogin, 0, Qt::AlignHCenter);
    layout->addWidget(m_emailStep);

    // Step 2: the code and the new password.
    m_codeStep = new QWidget(content);
    QVBoxLayout *codeColumn = column(m_codeStep);
    m_code = new TextField(QStringLiteral("邮箱验证码"), m_codeStep);
    m_code->setKey(m_texts.codeKey);
    m_code->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
    m_code->setInputFilter(new CharacterFilter(isAsciiDigit, codeMaxLength));
    m_code->setValidator(validateCode);
    m_code->setTextInputAction(TextInputAction::next);
    m_codeForm->add(m_code);
    codeColumn->addWidget(m_code);
    codeColumn->addSpacing(16);

    m_password = new AuthPasswordField(m_texts.passwordLabel, m_texts.passwordRule, TextInputAction::next, {},
                                       m_texts.passwordKey, m_codeStep);
    m_codeForm->add(m_password);
    codeColumn->addWidget(m_password);
    codeColumn->addSpacing(16);

    FieldValidator confirmationRule = [this](const QString &text) {
        return validateConfirmation(text, m_password->text());
    };
    m_confirmation = new AuthPasswordField(
        m_texts.confirmationLabel, confirmationRule, TextInputAction::done, [this] { complete(); },
        m_texts.confirmationKey, m_codeStep);
    m_codeForm->add(m_confirmation);
    codeColumn->addWidget(m_confirmation);
    codeColumn->addSpacing(20);

    m_complete = new OvrelButton(ButtonKind::filled, m_texts.completeLabel, m_codeStep);
    m_complete->setObjectName(m_texts.completeKey);
    codeColumn->addWidget(m_complete);
    codeColumn->addSpacing(8);
    m_editEmail = new OvrelButton(ButtonKind::text, QStringLiteral("返回修改邮箱"), m_codeStep);
    codeColumn->addWidget(m_editEmail, 0, Qt::AlignHCenter);
    layout->addWidget(m_codeStep);

    m_frame = new AuthPageFrame(m_texts.emailTitle, m_texts.emailSubtitle, content, this);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(m_frame);

    connect(m_start, &QPushButton::clicked, this, [this] { sendCode(); });
    connect(m_complete, &QPushButton::clicked, this, [this] { complete(); });
    connect(m_editEmail, &QPushButton::clicked, this, &TwoStepAuthPage::editEmail);
    connect(m_backToLogin, &QPushButton::clicked, this, [this] {
        if (!m_busy && m_navigator)
            m_navigator->go(QStringLiteral("/auth/login"));
    });
}

void TwoStepAuthPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    focusFirstField(this, hasChallenge() ? static_cast<QWidget *>(m_code) : m_email);
}

bool TwoStepAuthPage::beginRequest(Form *form)
{
    if (m_busy || !m_controller)
        return false;
    if (!form->validate())
        return false;
    dropFocusWithin(this);
    m_busy = true;
    m_errorText.reset();
    render();
    return true;
}

void TwoStepAuthPage::endRequest(std::optional<QString> error)
{
    if (error)
        m_errorText = std::move(error);
    m_busy = false;
    render();
    // The request took the focus away: it comes back to the first field of the step on screen.
    if (isVisible())
        focusFirstField(this, hasChallenge() ? static_cast<QWidget *>(m_code) : m_email);
}

void TwoStepAuthPage::setErrorText(std::optional<QString> error)
{
    m_errorText = std::move(error);
    render();
}

void TwoStepAuthPage::emptySecretFields()
{
    m_code->clear();
    m_password->clear();
    m_confirmation->clear();
}

void TwoStepAuthPage::editEmail()
{
    if (m_busy)
        return;
    dropChallenge();
    m_errorText.reset();
    emptySecretFields();
    render();
}

void TwoStepAuthPage::render()
{
    const bool codeStep = hasChallenge();
    if (codeStep) {
        m_frame->setTitle(m_texts.codeTitle);
        m_frame->setSubtitle(m_texts.codeSubtitlePrefix + trimWhitespace(m_email->text()) +
                             QStringLiteral("。"));
    } else {
        m_frame->setTitle(m_texts.emailTitle);
        m_frame->setSubtitle(m_texts.emailSubtitle);
    }
    // A step that is left starts afresh when it shows again: no error lines from before.
    const bool stepChanged =
        codeStep != m_codeStep->isVisibleTo(this) || codeStep == m_emailStep->isVisibleTo(this);
    if (stepChanged) {
        m_emailForm->clearErrors();
        m_codeForm->clearErrors();
    }
    m_emailStep->setVisible(!codeStep);
    m_codeStep->setVisible(codeStep);
    // The step that now shows takes the focus with its first field: the code once it was sent, the
    // e-mail when the user goes back to change it. A hidden page leaves this to its show.
    if (stepChanged && isVisible())
        (codeStep ? m_code : m_email)->setFocus(Qt::OtherFocusReason);

    m_errorNotice->setMessage(m_errorText.value_or(QString()));
    m_errorNotice->setVisible(m_errorText.has_value());
    m_errorGap->setVisible(m_errorText.has_value());

    m_start->setBusy(m_busy && !codeStep);
    m_complete->setBusy(m_busy && codeStep);
    m_start->setEnabled(!m_busy);
    m_complete->setEnabled(!m_busy);
    m_backToLogin->setEnabled(!m_busy);
    m_editEmail->setEnabled(!m_busy);
}

} // namespace ovrel

#include "moc_auth_two_step_page.cpp"
