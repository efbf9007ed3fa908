// Renders one page into a PNG, with fake collaborators, so a person can look at it:
//   xvfb-run -a render_page <page> <width>x<height> <light|dark> <out.png>
// Pages: startup-checking, startup-failed, login, login-notice, login-errors, login-busy, register,
// register-code, register-errors, reset, reset-code, ai-services (connections of all three kinds, with
// run lines and a result message), ai-services-add (the image form), ai-services-previewing,
// ai-services-edit, ai-services-edit-model, markdown-gallery; shell (the home tab), shell-me, shell-conflict,
// profile, tutorial, tutorial-<chapter 0..4>, moments, and the usage pages of render_usage.h; the about
// page's about-* (render_about_page.h), the emoji settings' emoji-* (render_emoji_settings.h), the account
// pages of render_account.h, the home page's home-* (render_home.h), the conversation list's conversations-*
// (render_conversations.h), story setup and persona import's story-* and import-* (render_story.h); the chat
// screen's chat-page-* (render_chat_page.h), its transcript-* views (render_transcript.h), composer-*
// (render_composer.h), attachments-strip and attachments-parts (render_attachments.h), and
// chat-emoji-stickers, chat-emoji-status, chat-emoji-grant (render_emoji_chat.h).

#include "app/app_shell.h"
#include "app/placeholder_page.h"
#include "app/router.h"
#include "app/sync_control.h"
#include "features/ai_services/ai_services_page.h"
#include "features/auth/auth_controller.h"
#include "features/auth/auth_failure.h"
#include "features/auth/login_page.h"
#include "features/auth/password_reset_page.h"
#include "features/auth/register_page.h"
#include "features/auth/startup_page.h"
#include "features/moments/moments_page.h"
#include "features/profile/profile_page.h"
#include "features/tutorial/tutorial_page.h"
#include "markdown_gallery.h"
#include "navigation/navigator.h"
#include "render_about_page.h"
#include "render_account.h"
#include "render_attachments.h"
#include "render_chat_page.h"
#include "render_composer.h"
#include "render_conversations.h"
#include "render_emoji_chat.h"
#include "render_emoji_settings.h"
#include "render_home.h"
#include "render_new_chat.h"
#include "render_story.h"
#include "render_transcript.h"
#include "render_usage.h"
#include "theme/theme_controller.h"
#include "widgets/text_field.h"

#include <QAbstractButton>
#include <QAction>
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

using Forever = render::NeverAnswered;

// Stands in for the account service without a network. Each call hangs, succeeds or is refused in
// a fixed way, and that choice decides which state the login, registration, reset and startup
// pages can be brought to.
class SampleAuthRepository final : public AuthRepository
{
public:
    // Read when restoreSession() runs, so it has to be set before the controller's bootstrap.
    bool restoreFails = false;

    QCoro::Task<std::optional<AuthSession>> restoreSession() override
    {
        if (restoreFails)
            throw AuthFailure(FailureKind::connectivity, QStringLiteral("连接超时，请检查网络后重试。"));
        // The open wait holds the restore in its checking state, as the startup-checking picture
        // needs.
        co_await Forever();
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> refreshAccessToken(StillCurrent) override { co_return std::nullopt; }
    QCoro::Task<AuthSession> signIn(SignInRequest) override
    {
        // A sign-in that never ends keeps the login page busy while its picture is taken.
        co_await Forever();
        co_return AuthSession{};
    }
    QCoro::Task<RegistrationChallenge> startRegistration(QString) override
    {
        // The challenge runs out ten minutes after the call, far longer than a render lasts, so it
        // is still valid in the picture.
        co_return RegistrationChallenge{QStringLiteral("challenge"),
                                        QDateTime::currentDateTimeUtc().addSecs(600)};
    }
    QCoro::Task<AuthSession> verifyRegistration(VerifyRegistrationRequest) override
    {
        // The co_return after the throw is never reached, but it makes this a coroutine: the
        // refusal then travels in the task to its awaiter and is not thrown at the caller.
        throw AuthFailure(FailureKind::rejected, QStringLiteral("验证码无效或已过期，请检查后重试。"), 422);
        co_return AuthSession{};
    }
    QCoro::Task<PasswordResetChallenge> startPasswordReset(QString) override
    {
        co_return PasswordResetChallenge{QStringLiteral("reset")};
    }
    QCoro::Task<void> resetPassword(ResetPasswordRequest) override { co_return; }
    QCoro::Task<void> signOut(std::optional<QString>) override { co_return; }
    QCoro::Task<void> invalidateLocalSession() override { co_return; }
    std::optional<QString> accessToken() const override { return std::nullopt; }
    void close() override {}
};

// A model of a sample connection.
AiServiceModel sampleModel(const char *id, const char *key, const char *name,
                           AiServiceModelCapability capability)
{
    // The values follow the order of the struct's fields. The flag and the closing number are the
    // same for each sample model; only ids, names and capability vary.
    return AiServiceModel{
        QString::fromUtf8(id), QString::fromUtf8(key), QString::fromUtf8(name), true, capability, 1};
}

// Connections of all three kinds (a verification stays running, a discovery ends at once).
QList<AiServiceConnection> sampleConnections()
{
    // Filled in completely, because the two connections below start as copies of it.
    AiServiceConnection chat;
    chat.id = QStringLiteral("chat-1");
    chat.kind = AiServiceKind::chat;
    chat.name = QStringLiteral("主力聊天服务（团队共享的长名称用于检查两行截断效果是否正常显示）");
    chat.baseUrl = QStringLiteral("https://api.provider.example/v1/openai/compatible/endpoint");
    chat.models = {sampleModel("m1", "gpt-4.1", "gpt-4.1", AiServiceModelCapability::verified),
                   sampleModel("m2", "deepseek-chat", "深度对话", AiServiceModelCapability::degraded)};
    chat.timeoutSeconds = 60;
    chat.apiKeyConfigured = true;
    chat.verificationStatus = AiServiceVerificationStatus::valid;
    chat.version = 3;
    chat.enabled = true;
    // Keeps the timeout of 60, the version and the configured key of the chat connection; only
    // what differs is set.
    AiServiceConnection vision = chat;
    vision.id = QStringLiteral("vision-1");
    vision.kind = AiServiceKind::vision;
    vision.name = QStringLiteral("看图");
    vision.baseUrl = QStringLiteral("https://vision.example/v1");
    // The copy brought the two chat models along, so they are cleared to get a connection without
    // models.
    vision.models = {};
    vision.verificationStatus = AiServiceVerificationStatus::notChecked;
    vision.enabled = false;
    // Copied from the chat connection, not from the vision one, so it stays enabled.
    AiServiceConnection image = chat;
    image.id = QStringLiteral("image-1");
    image.kind = AiServiceKind::imageGeneration;
    image.name = QStringLiteral("表情生成");
    image.baseUrl = QStringLiteral("https://images.example/v1");
    image.models = {sampleModel("m3", "image-1", "image-1", AiServiceModelCapability::unverified)};
    image.timeoutSeconds = 120;
    image.verificationStatus = AiServiceVerificationStatus::unavailable;
    // Set on this connection alone; the other two keep the default.
    image.imageSettings = ImageGenerationSettings{ImageSizePreset::portrait1024, ImageOutputFormat::webp};
    return {chat, vision, image};
}

// Swallows navigation, so a page that tries to leave stays where it is for its picture. A push
// ends at once with an empty value, as if the opened page had been closed without a result.
class SilentNavigator final : public Navigator
{
public:
    void go(const QString &, std::any) override {}
    QCoro::Task<std::any> push(QString, std::any) override { co_return std::any(); }
    void pop(std::any) override {}
    bool canPop() const override { return false; }
    void pushReplacement(const QString &, std::any) override {}
};

// A sync state that stays as set.
class FixedSyncControl final : public SyncControl
{
public:
    explicit FixedSyncControl(CloudSyncState state) : m_state(state) {}
    CloudSyncState state() const override { return m_state; }
    QCoro::Task<void> start(QString) override { co_return; }
    QCoro::Task<void> stop() override { co_return; }
    QCoro::Task<void> clearAccount(QString) override { co_return; }
    void dispose() override {}

private:
    CloudSyncState m_state;
};

// Serves as the profile page's sign-out action and finishes without touching any session.
QCoro::Task<void> noSignOut()
{
    co_return;
}

// The theme callback ignores its argument, so a choice made on the page does not change the theme
// being rendered. The navigator is a parameter because the shell passes that of its route, while
// the single page gets the silent one.
ProfilePage *sampleProfile(Navigator *navigator, ThemeMode mode)
{
    return new ProfilePage(
        AuthAccount{QStringLiteral("account-1"), QStringLiteral("林夕")}, mode, [](ThemeMode) {}, noSignOut,
        QStringLiteral("0.1.0"), navigator);
}

// Runs the event loop for at least the given time, so timers, layouts and resumed coroutines get
// their turn although main() never calls exec().
void pump(int milliseconds = 150)
{
    QElapsedTimer timer;
    timer.start();
    // The time is checked between rounds of about 10 ms, so a slow event handler can make the wait
    // longer than asked.
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Finds a field by its object name, or gives null. The callers use the result directly, so the
// field must already exist: a form that opens on a click needs a pump() first.
QLineEdit *edit(QWidget *page, const char *key)
{
    return page->findChild<QLineEdit *>(QString::fromLatin1(key));
}

// Finds push buttons only. Buttons of other classes are looked up in main() as QAbstractButton.
QPushButton *button(QWidget *page, const char *key)
{
    return page->findChild<QPushButton *>(QString::fromLatin1(key));
}

// Gives 2 as the exit code, which tells a wrong command line from a picture that could not be
// written, which gives 1.
int usage()
{
    std::fprintf(stderr, "usage: render_page <page> <width>x<height> <light|dark> <out.png>\n");
    return 2;
}

} // namespace

// Chooses the theme, builds the page for the name, shows it, lets it settle, plays the input its
// state needs, lets it settle again and saves the picture. The order matters, since the input
// looks for widgets that exist only once the page has been built and has had its first answers.
int main(int argc, char **argv)
{
    // Has to come before any widget. It also takes Qt's own options, such as -platform, out of
    // argc, so they do not count towards the five arguments tested next.
    QApplication app(argc, argv);
    if (argc != 5)
        return usage();
    const QString name = QString::fromLocal8Bit(argv[1]);
    // "800x600" gives two parts, while "800" gives one and ends in the usage text. The parts are
    // turned into numbers later, where text that is no number becomes 0.
    const QStringList size = QString::fromLocal8Bit(argv[2]).split(QLatin1Char('x'));
    const QString themeName = QString::fromLocal8Bit(argv[3]);
    const QString out = QString::fromLocal8Bit(argv[4]);
    if (size.size() != 2)
        return usage();
    // Set before any page is built, so that widgets reading the theme in their constructors get
    // the right one. Any word other than "light" gives the dark theme.
    applyTheme(themeName == QLatin1String("light") ? OvrelTheme::light() : OvrelTheme::dark());

    auto repository = std::make_shared<SampleAuthRepository>();
    // Must come before bootstrap() below, which sets off the restore that reads it.
    repository->restoreFails = name == QLatin1String("startup-failed");
    AuthController controller(repository);
    SilentNavigator navigator;
    fireAndForget(controller.bootstrap());

    const ThemeMode mode = themeName == QLatin1String("light") ? ThemeMode::light : ThemeMode::dark;
    // Declared before the router so that it is destroyed after it: the shell built by the router
    // holds a plain pointer to this control.
    std::unique_ptr<FixedSyncControl> sync;
    std::unique_ptr<Router> router;
    // From here on the factories are asked in turn, and the first that does not give null supplies
    // the page. A new factory must give null for names that are not its own, or it hides those
    // asked after it.
    QWidget *page = render::usageRender(name, &navigator);
    // Poll waits that never end: the picture shows the run as it stands.
    const DelayFunction waitForever = [](std::chrono::milliseconds) -> QCoro::Task<void> {
        co_await Forever();
    };
    if (!page)
        page = render::makeAboutPage(name, &navigator);
    if (!page)
        page = render::makeEmojiChatRender(name);
    if (!page)
        page = render::makeEmojiSettingsPage(name, &navigator);
    if (!page)
        page = render::makeTranscriptRender(name);
    if (!page)
        page = render::makeComposerRender(name);
    if (!page)
        page = render::accountRender(name, &navigator);
    if (!page)
        page = render::homeRender(name, &navigator);
    if (!page)
        page = render::conversationsRender(name, &navigator);
    if (!page)
        page = render::makeNewChatRender(name, &navigator);
    if (!page)
        page = render::storyRender(name, &navigator);
    if (!page)
        page = render::chatPageRender(name, &navigator);
    if (!page)
        page = render::makeAttachmentsRender(name);
    if (page) {
        // one of the usage or about renders
    } else if (name.startsWith(QLatin1String("ai-services"))) {
        auto services = std::make_shared<render::SampleAiServiceRepository>();
        services->connections = sampleConnections();
        // Only the previewing page leaves the preview request open; ai-services-add fills in the
        // same form and gets an answer.
        services->previewHangs = name == QLatin1String("ai-services-previewing");
        page = new AiServicesPage(services, &navigator, waitForever);
    } else if (name.startsWith(QLatin1String("shell"))) {
        sync = std::make_unique<FixedSyncControl>(
            name == QLatin1String("shell-conflict") ? CloudSyncState::conflict : CloudSyncState::synced);
        QList<RouteDefinition> routes;
        routes.append({QStringLiteral("/home"),
                       0,
                       [](const RouteMatch &) { return new PlaceholderPage(QStringLiteral("首页")); },
                       {}});
        routes.append({QStringLiteral("/conversations"),
                       1,
                       [](const RouteMatch &) { return new PlaceholderPage(QStringLiteral("会话")); },
                       {}});
        routes.append(
            {QStringLiteral("/moments"), 2, [](const RouteMatch &) { return new MomentsPage; }, {}});
        // The profile gets the navigator of its route, so within the shell its navigation goes
        // through the router and not to the silent navigator.
        routes.append({QStringLiteral("/me"),
                       3,
                       [mode](const RouteMatch &match) { return sampleProfile(match.navigator, mode); },
                       {}});
        // The lambda below takes a plain pointer, as a unique_ptr cannot be copied into it;
        // ownership stays with sync.
        FixedSyncControl *control = sync.get();
        router = std::make_unique<Router>(
            routes, [control](NavigationShell *shell) { return new AppShell(control, shell); }, nullptr,
            name == QLatin1String("shell-me") ? QStringLiteral("/me") : QStringLiteral("/home"));
        // This view belongs to the router, which is why the end of main() does not delete it.
        page = router->view();
    } else if (name == QLatin1String("profile")) {
        page = sampleProfile(&navigator, mode);
    } else if (name == QLatin1String("moments")) {
        page = new MomentsPage;
    } else if (name.startsWith(QLatin1String("tutorial"))) {
        auto *tutorial = new TutorialPage(&navigator);
        // The prefix is nine characters long, so "tutorial-3" leaves "3" and selects chapter 3.
        // Plain "tutorial" stays at the chapter the page opens with.
        if (name.startsWith(QLatin1String("tutorial-")))
            tutorial->select(name.mid(9).toInt());
        page = tutorial;
    } else if (name.startsWith(QLatin1String("startup")))
        page = new StartupPage(&controller);
    else if (name == QLatin1String("login-notice"))
        page = new LoginPage(&controller, &navigator, PasswordResetPage::successNotice);
    else if (name.startsWith(QLatin1String("login")))
        page = new LoginPage(&controller, &navigator, std::nullopt);
    else if (name.startsWith(QLatin1String("register")))
        page = new RegisterPage(&controller, &navigator);
    else if (name.startsWith(QLatin1String("reset")))
        page = new PasswordResetPage(&controller, &navigator);
    else if (name == QLatin1String("markdown-gallery"))
        page = gallery::makeGallery(size.at(0).toInt());
    else
        return usage();

    // Sized before it is shown, so the first layout already has the final width and height.
    page->resize(size.at(0).toInt(), size.at(1).toInt());
    page->setWindowTitle(QStringLiteral("OvrelChat"));
    page->show();
    // Gives the first layout, zero-delay timers and early answers time to finish before anything
    // is looked up or clicked.
    pump();

    // These five run for every page, whichever factory built it, and before the input that main()
    // itself plays below.
    render::prepareUsageRender(name, page);
    render::prepareTranscriptRender(name, page);
    render::prepareConversationsRender(name, page);
    render::prepareStoryRender(name, page);
    render::prepareChatPageRender(name, page);
    if (name == QLatin1String("login-errors")) {
        // The address has no dot in its domain and the password stays empty when the form is
        // submitted.
        edit(page, "login-email-field")->setText(QStringLiteral("someone@example"));
        button(page, "login-submit-button")->click();
    } else if (name == QLatin1String("login-busy")) {
        // Both fields are filled in properly, so that the submission gets as far as signIn(),
        // which never answers.
        edit(page, "login-email-field")->setText(QStringLiteral("someone@example.com"));
        edit(page, "login-password-field")->setText(QStringLiteral("secret password"));
        button(page, "login-submit-button")->click();
    } else if (name == QLatin1String("register-code") || name == QLatin1String("register-errors")) {
        edit(page, "register-email-field")->setText(QStringLiteral("  Someone@Example.com "));
        button(page, "registration-start-button")->click();
        // The code fields come with the second step, after startRegistration() has answered, so
        // they cannot be looked up before this wait.
        pump();
        if (name == QLatin1String("register-errors")) {
            // First round: a code of five digits, a short password and a confirmation that differs
            // from it.
            edit(page, "registration-code-field")->setText(QStringLiteral("12345"));
            edit(page, "registration-password-field")->setText(QStringLiteral("short"));
            edit(page, "registration-confirmation-field")->setText(QStringLiteral("other"));
            button(page, "registration-complete-button")->click();
            pump();
            // Second round: six digits and two equal passwords, so the form can reach
            // verifyRegistration(), which refuses every code.
            edit(page, "registration-code-field")->setText(QStringLiteral("123456"));
            edit(page, "registration-password-field")->setText(QStringLiteral("long enough password"));
            edit(page, "registration-confirmation-field")->setText(QStringLiteral("long enough password"));
            button(page, "registration-complete-button")->click();
            // Third round: the code stays as it was, but the passwords "y" and "x" are short and
            // no longer match.
            edit(page, "registration-confirmation-field")->setText(QStringLiteral("x"));
            edit(page, "registration-password-field")->setText(QStringLiteral("y"));
            button(page, "registration-complete-button")->click();
        }
    } else if (name == QLatin1String("markdown-gallery")) {
        gallery::selectAcross(page);
    } else if (name == QLatin1String("ai-services")) {
        // Both verifications are started and go on running, as the poll delay given to the page
        // never ends.
        page->findChild<QAbstractButton *>(QStringLiteral("verify-chat-1"))->click();
        page->findChild<QAbstractButton *>(QStringLiteral("verify-image-1"))->click();
        page->findChild<QAbstractButton *>(QStringLiteral("discover-chat-1"))->click();
    } else if (name == QLatin1String("ai-services-add") || name == QLatin1String("ai-services-previewing")) {
        // Opens the image form. Its fields are looked up only after the wait below, which gives
        // the form time to appear.
        page->findChild<QAbstractButton *>(QStringLiteral("add-connection-image-generation"))->click();
        pump();
        edit(page, "ai-service-name-field")->setText(QStringLiteral("表情生成"));
        edit(page, "ai-service-base-url-field")->setText(QStringLiteral("https://images.example/v1"));
        edit(page, "ai-service-api-key-field")->setText(QStringLiteral("sample-key"));
        // The same click leads to two pictures: a finished preview for ai-services-add, and one
        // still running for ai-services-previewing, where previewHangs is set.
        button(page, "ai-service-preview-button")->click();
    } else if (name == QLatin1String("ai-services-edit")) {
        // Editing is an action here and not a button, so it is triggered directly and no menu has
        // to be opened.
        page->findChild<QAction *>(QStringLiteral("edit-connection-chat-1"))->trigger();
    } else if (name == QLatin1String("ai-services-edit-model")) {
        page->findChild<QAbstractButton *>(QStringLiteral("edit-model-m1"))->click();
    } else if (name == QLatin1String("reset-code")) {
        edit(page, "password-reset-email-field")->setText(QStringLiteral("someone@example.com"));
        // The reset request is answered at once, so the code step can appear during the last wait.
        button(page, "password-reset-start-button")->click();
    }
    // Longer than the first wait, to cover what the input has set off and timers still running:
    // the grant dialog, for one, confirms 100 ms after it opens.
    pump(300);

    // Paints the page and its child widgets into a picture. A separate top-level window would not
    // be in it, so dialogs show only if they are children of the page.
    const QImage image = page->grab().toImage();
    // No format is given, so Qt takes it from the suffix of the path. A suffix it does not know
    // makes the save fail, just as a path that cannot be written does.
    if (!image.save(out)) {
        std::fprintf(stderr, "could not write %s\n", argv[4]);
        return 1;
    }
    // Without a router nothing else owns the page. It is deleted here, while the controller and
    // navigator it points to are still alive, since locals are destroyed only when main() returns.
    if (!router)
        delete page;
    return 0;
}
