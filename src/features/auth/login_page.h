#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

namespace ovrel {

class AuthController;
class AuthErrorNotice;
class AuthPageFrame;
class AuthPasswordField;
class AuthSuccessNotice;
class Form;
class Navigator;
class OvrelButton;
class TextField;

// Sign-in with e-mail and password. Moving on after a successful sign-in is the router's redirect.
class LoginPage : public QWidget
{
    Q_OBJECT

public:
    // `notice` is given after a completed password reset.
    LoginPage(AuthController *controller, Navigator *navigator, std::optional<QString> notice,
              QWidget *parent = nullptr);

    bool isBusy() const { return m_busy; }
    const std::optional<QString> &errorText() const { return m_errorText; }

protected:
    // The e-mail field takes the focus when the page shows.
    void showEvent(QShowEvent *event) override;

private:
    void submit();
    QCoro::Task<void> signIn(QString email, QString password);
    void render();

    QPointer<AuthController> m_controller;
    Navigator *m_navigator;
    bool m_busy = false;
    // What had the focus when the sign-in began: a failure gives it back there.
    QPointer<QWidget> m_focusBeforeSubmit;
    std::optional<QString> m_errorText;

    AuthPageFrame *m_frame;
    Form *m_form;
    AuthSuccessNotice *m_successNotice = nullptr;
    AuthErrorNotice *m_errorNotice;
    QWidget *m_errorGap;
    TextField *m_email;
    AuthPasswordField *m_password;
    OvrelButton *m_forgot;
    OvrelButton *m_submit;
    OvrelButton *m_register;
};

} // namespace ovrel
