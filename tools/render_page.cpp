// Renders one sign-in page into a PNG, with fake collaborators, so a person can look at it:
//   xvfb-run -a render_page <page> <width>x<height> <light|dark> <out.png>
// Pages: startup-checking, startup-failed, login, login-notice, login-errors, login-busy, register,
// register-code, register-errors, reset, reset-code; the about page's about-* (render_about_page.h).

#include "app/navigator.h"
#include "features/auth/auth_controller.h"
#include "features/auth/auth_failure.h"
#include "features/auth/login_page.h"
#include "features/auth/password_reset_page.h"
#include "features/auth/register_page.h"
#include "features/auth/startup_page.h"
#include "render_about_page.h"
#include "theme/theme_controller.h"
#include "widgets/text_field.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTextStream>
#include <coroutine>
#include <cstdio>

namespace {

using namespace ovrel;

// Never resumes: a request that is still on its way when the picture is taken.
struct Forever
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept {}
};

class SampleAuthRepository final : public AuthRepository
{
public:
    bool restoreFails = false;

    QCoro::Task<std::optional<AuthSession>> restoreSession() override
    {
        if (restoreFails)
            throw AuthFailure(AuthFailureKind::connectivity, QStringLiteral("连接超时，请检查网络后重试。"));
        co_await Forever{};
        co_return std::nullopt;
    }
    QCoro::Task<void> refreshAccessToken(StillCurrent) override { co_return; }
    QCoro::Task<AuthSession> signIn(SignInRequest) override
    {
        co_await Forever{};
        co_return AuthSession{};
    }
    QCoro::Task<RegistrationChallenge> startRegistration(QString) override
    {
        co_return RegistrationChallenge{QStringLiteral("challenge"),
                                        QDateTime::currentDateTimeUtc().addSecs(600)};
    }
    QCoro::Task<AuthSession> verifyRegistration(VerifyRegistrationRequest) override
    {
        throw AuthFailure(AuthFailureKind::rejected, QStringLiteral("验证码无效或已过期，请检查后重试。"),
                          422);
        co_return AuthSession{};
    }
    QCoro::Task<PasswordResetChallenge> startPasswordReset(QString) override
    {
        co_return PasswordResetChallenge{QStringLiteral("reset")};
    }
    QCoro::Task<void> resetPassword(ResetPasswordRequest) override { co_return; }
    QCoro::Task<void> signOut() override { co_return; }
    QCoro::Task<void> invalidateLocalSession() override { co_return; }
    std::optional<QString> accessToken() const override { return std::nullopt; }
    void close() override {}
};

class SilentNavigator final : public Navigator
{
public:
    void go(const QString &, std::any) override {}
    QCoro::Task<std::any> push(QString, std::any) override { co_return std::any(); }
    void pop(std::any) override {}
    bool canPop() const override { return false; }
    void pushReplacement(const QString &, std::any) override {}
};

void pump(int milliseconds = 150)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QLineEdit *edit(QWidget *page, const char *key)
{
    return page->findChild<QLineEdit *>(QString::fromLatin1(key));
}

QPushButton *button(QWidget *page, const char *key)
{
    return page->findChild<QPushButton *>(QString::fromLatin1(key));
}

int usage()
{
    std::fprintf(stderr, "usage: render_page <page> <width>x<height> <light|dark> <out.png>\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 5)
        return usage();
    const QString name = QString::fromLocal8Bit(argv[1]);
    const QStringList size = QString::fromLocal8Bit(argv[2]).split(QLatin1Char('x'));
    const QString themeName = QString::fromLocal8Bit(argv[3]);
    const QString out = QString::fromLocal8Bit(argv[4]);
    if (size.size() != 2)
        return usage();
    applyTheme(themeName == QLatin1String("light") ? OvrelTheme::light() : OvrelTheme::dark());

    auto repository = std::make_shared<SampleAuthRepository>();
    repository->restoreFails = name == QLatin1String("startup-failed");
    AuthController controller(repository);
    SilentNavigator navigator;
    fireAndForget(controller.bootstrap());

    QWidget *page = nullptr;
    if (QWidget *about = render::makeAboutPage(name, &navigator))
        page = about;
    else if (name.startsWith(QLatin1String("startup")))
        page = new StartupPage(&controller);
    else if (name == QLatin1String("login-notice"))
        page = new LoginPage(&controller, &navigator, PasswordResetPage::successNotice);
    else if (name.startsWith(QLatin1String("login")))
        page = new LoginPage(&controller, &navigator, std::nullopt);
    else if (name.startsWith(QLatin1String("register")))
        page = new RegisterPage(&controller, &navigator);
    else if (name.startsWith(QLatin1String("reset")))
        page = new PasswordResetPage(&controller, &navigator);
    else
        return usage();

    page->resize(size.at(0).toInt(), size.at(1).toInt());
    page->setWindowTitle(QStringLiteral("OvrelChat"));
    page->show();
    pump();

    if (name == QLatin1String("login-errors")) {
        edit(page, "login-email-field")->setText(QStringLiteral("someone@example"));
        button(page, "login-submit-button")->click();
    } else if (name == QLatin1String("login-busy")) {
        edit(page, "login-email-field")->setText(QStringLiteral("someone@example.com"));
        edit(page, "login-password-field")->setText(QStringLiteral("secret password"));
        button(page, "login-submit-button")->click();
    } else if (name == QLatin1String("register-code") || name == QLatin1String("register-errors")) {
        edit(page, "register-email-field")->setText(QStringLiteral("  Someone@Example.com "));
        button(page, "registration-start-button")->click();
        pump();
        if (name == QLatin1String("register-errors")) {
            edit(page, "registration-code-field")->setText(QStringLiteral("12345"));
            edit(page, "registration-password-field")->setText(QStringLiteral("short"));
            edit(page, "registration-confirmation-field")->setText(QStringLiteral("other"));
            button(page, "registration-complete-button")->click();
            pump();
            edit(page, "registration-code-field")->setText(QStringLiteral("123456"));
            edit(page, "registration-password-field")->setText(QStringLiteral("long enough password"));
            edit(page, "registration-confirmation-field")->setText(QStringLiteral("long enough password"));
            button(page, "registration-complete-button")->click();
            edit(page, "registration-confirmation-field")->setText(QStringLiteral("x"));
            edit(page, "registration-password-field")->setText(QStringLiteral("y"));
            button(page, "registration-complete-button")->click();
        }
    } else if (name == QLatin1String("reset-code")) {
        edit(page, "password-reset-email-field")->setText(QStringLiteral("someone@example.com"));
        button(page, "password-reset-start-button")->click();
    }
    pump(300);

    const QImage image = page->grab().toImage();
    if (!image.save(out)) {
        std::fprintf(stderr, "could not write %s\n", argv[4]);
        return 1;
    }
    delete page;
    return 0;
}
