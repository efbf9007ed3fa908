#pragma once

#include "widgets/text_field.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

namespace ovrel {

class AuthController;
class AuthErrorNotice;
class AuthPageFrame;
class AuthPasswordField;
class Form;
class Navigator;
class OvrelButton;

// What tells the registration page and the password-reset page apart on screen.
struct TwoStepPageTexts
{
    QString emailTitle;
    QString emailSubtitle;
    QString codeTitle;
    QString codeSubtitlePrefix; // followed by the trimmed e-mail and "。"
    QString backToLogin;
    QString passwordLabel;
    QString confirmationLabel;
    QString completeLabel;
    FieldValidator passwordRule;
    QString emailKey;
    QString startKey;
    QString codeKey;
    QString passwordKey;
    QString confirmationKey;
    QString completeKey;
};

// The two steps of a sign-in screen that mails a verification code: step 1 asks for the e-mail,
// step 2 (while a challenge is held) for the code and a new password twice. One error text serves
// both steps; it is cleared when a request starts and by going back to the e-mail.
class TwoStepAuthPage : public QWidget
{
    Q_OBJECT

public:
    bool isBusy() const { return m_busy; }
    const std::optional<QString> &errorText() const { return m_errorText; }

    // The code field's rule: ASCII digits only, at most 12, typed or pasted.
    static QString filterCode(const QString &text);
    static std::optional<QString> validateCode(const QString &text);
    static std::optional<QString> validateConfirmation(const QString &confirmation, const QString &password);

protected:
    TwoStepAuthPage(AuthController *controller, Navigator *navigator, TwoStepPageTexts texts,
                    QWidget *parent = nullptr);

    virtual bool hasChallenge() const = 0;
    virtual void dropChallenge() = 0;
    virtual void sendCode() = 0;
    virtual void complete() = 0;

    // Steps shared by every submit: nothing while busy; the form's check; focus away; busy, no error.
    bool beginRequest(Form *form);
    // After a request, while the page is shown: the error text (or none) and busy cleared.
    void endRequest(std::optional<QString> error);
    void setErrorText(std::optional<QString> error);
    void emptySecretFields();
    void editEmail();
    void render();
    // The first field of the step on screen takes the focus when the page shows.
    void showEvent(QShowEvent *event) override;

    QPointer<AuthController> m_controller;
    Navigator *m_navigator;
    TwoStepPageTexts m_texts;
    bool m_busy = false;
    std::optional<QString> m_errorText;

    AuthPageFrame *m_frame;
    AuthErrorNotice *m_errorNotice;
    QWidget *m_errorGap;
    QWidget *m_emailStep;
    QWidget *m_codeStep;
    Form *m_emailForm;
    Form *m_codeForm;
    TextField *m_email;
    OvrelButton *m_start;
    OvrelButton *m_backToLogin;
    TextField *m_code;
    AuthPasswordField *m_password;
    AuthPasswordField *m_confirmation;
    OvrelButton *m_complete;
    OvrelButton *m_editEmail;
};

} // namespace ovrel
