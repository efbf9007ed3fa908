/*
 * Turns the services into the list of paths the router can show and into the frame around the four
 * tabs. Builders that need services capture only the RouteServices pointer and read it when a page
 * is built, so the struct must outlive the table, and a page gets the session and theme mode of
 * that moment. Further input comes from the match: path parameters, and an untyped extra that is
 * read by type and may be absent. Where a required service is missing, some builders return a
 * PlaceholderPage instead. The widgets are returned without a parent, for the caller to place.
 */
#include "app/route_table.h"

#include "app/app_shell.h"
#include "app/placeholder_page.h"
#include "features/account_security/account_security_page.h"
#include "features/account_security/data_privacy_page.h"
#include "features/account_security/device_management_page.h"
#include "features/ai_services/ai_services_page.h"
#include "features/app_update/about_version_page.h"
#include "features/auth/auth_controller.h"
#include "features/auth/login_page.h"
#include "features/auth/password_reset_page.h"
#include "features/auth/register_page.h"
#include "features/auth/startup_page.h"
#include "features/chat/chat_conversation_writer.h"
#include "features/chat/chat_page.h"
#include "features/chat/file_dialog_chat_attachment_picker.h"
#include "features/conversations/conversations_page.h"
#include "features/emoji/emoji_settings_page.h"
#include "features/home/home_page.h"
#include "features/moments/moments_page.h"
#include "features/new_chat/new_chat_page.h"
#include "features/new_chat/story_setup_page.h"
#include "features/personas/persona_editor_page.h"
#include "features/personas/persona_import_page.h"
#include "features/profile/profile_page.h"
#include "features/tutorial/tutorial_page.h"
#include "features/usage/usage_page.h"
#include "model/chat_models.h"
#include "platform/platform_persona_import_file_picker.h"

namespace ovrel {
namespace {

// Leaves the branch and the redirect at their defaults: tab() sets the first, and the story route
// below sets the second.
RouteDefinition route(QString pattern, std::function<QWidget *(const RouteMatch &)> build)
{
    RouteDefinition definition;
    definition.pattern = std::move(pattern);
    definition.build = std::move(build);
    return definition;
}

// The branch is the tab's index, 0 to 3 in the table below, and has to agree with the order of the
// shell's destinations.
RouteDefinition tab(int branch, QString pattern, std::function<QWidget *(const RouteMatch &)> build)
{
    RouteDefinition definition = route(std::move(pattern), std::move(build));
    definition.branch = branch;
    return definition;
}

// Lets only the one known text through to the login page. The pointer form of any_cast gives null
// for an empty extra or another type instead of throwing, so a Persona as well as any other string
// ends as nullopt.
std::optional<QString> notice(const std::any &extra)
{
    const auto *text = std::any_cast<QString>(&extra);
    if (text && *text == PasswordResetPage::successNotice)
        return *text;
    return std::nullopt;
}

} // namespace

QList<RouteDefinition> buildRouteTable(const RouteServices *services)
{
    QList<RouteDefinition> routes;
    routes.append(route(QStringLiteral("/startup"),
                        [services](const RouteMatch &) { return new StartupPage(services->controller); }));
    routes.append(route(QStringLiteral("/auth/login"), [services](const RouteMatch &match) {
        return new LoginPage(services->controller, match.navigator, notice(match.extra));
    }));
    routes.append(route(QStringLiteral("/auth/register"), [services](const RouteMatch &match) {
        return new RegisterPage(services->controller, match.navigator);
    }));
    routes.append(route(QStringLiteral("/auth/password-reset"), [services](const RouteMatch &match) {
        return new PasswordResetPage(services->controller, match.navigator);
    }));

    // The four tabs. HomePage: conversation and persona clients, AI-connection client, coordinator.
    // ConversationsPage: conversation client, coordinator, mutation writer.
    routes.append(tab(0, QStringLiteral("/home"), [services](const RouteMatch &match) {
        return new HomePage(services->chat.conversations, services->chat.personas, services->aiServices,
                            services->coordinator, match.navigator);
    }));
    // Without a sync service the coordinator and the writer are none: the list then does not follow
    // the sync and its changes fail with the page's own text.
    routes.append(tab(1, QStringLiteral("/conversations"), [services](const RouteMatch &match) {
        // Raw pointers here, unlike the shared ones HomePage gets: this page only borrows the
        // clients and must not outlive the services that own them.
        return new ConversationsPage(services->chat.conversations.get(), services->coordinator,
                                     services->mutationWriter.get(), match.navigator);
    }));
    routes.append(tab(2, QStringLiteral("/moments"), [](const RouteMatch &) { return new MomentsPage; }));
    routes.append(tab(3, QStringLiteral("/me"), [services](const RouteMatch &match) -> QWidget * {
        // The redirect guarantees a session on every path outside "/auth/" and "/startup".
        const std::optional<AuthSession> &session = services->controller->session();
        // A local copy, so that the callback below holds the theme controller itself. It may be
        // null: the page then starts as dark, and choosing a mode does nothing.
        ThemeController *theme = services->theme;
        auto *page = new ProfilePage(
            session ? session->account : AuthAccount{}, theme ? theme->mode() : ThemeMode::dark,
            [theme](ThemeMode mode) {
                if (theme)
                    theme->setMode(mode);
            },
            services->signOut, services->installedVersion, match.navigator);
        // The way back of the mode: a choice on the page calls setMode(), and modeChanged updates
        // the page, also when the change came from elsewhere. With the page as receiver, Qt drops
        // the connection when the page is deleted.
        if (theme)
            QObject::connect(theme, &ThemeController::modeChanged, page, &ProfilePage::setThemeMode);
        return page;
    }));

    routes.append(route(QStringLiteral("/new-chat"), [services](const RouteMatch &match) {
        return new NewChatPage(services->chat.personas, services->chat.conversations, services->aiServices,
                               match.navigator);
    }));
    // Without a sync service there is no writer: the editor then refuses edits with a message.
    routes.append(route(QStringLiteral("/new-chat/persona"), [services](const RouteMatch &match) {
        // The pointer leads into match.extra, so the persona is copied for the editor. An extra
        // that is empty or of another type gives nullopt.
        const auto *persona = std::any_cast<Persona>(&match.extra);
        return new PersonaEditorPage(services->chat.personas, services->mutationWriter,
                                     persona ? std::optional<Persona>(*persona) : std::nullopt,
                                     match.navigator);
    }));
    // PersonaImportPage: persona client, the persona import file picker.
    routes.append(
        route(QStringLiteral("/new-chat/persona-import"), [services](const RouteMatch &match) -> QWidget * {
            // Tested first because the client is dereferenced below; the page takes references and
            // cannot be built without it.
            if (!services->chat.personas)
                return new PlaceholderPage(QStringLiteral("导入人格"), match.navigator,
                                           QStringLiteral("/new-chat"));
            // The page owns its picker; the dialog is modal to the window the page is shown in.
            auto *picker = new PlatformPersonaImportFilePicker;
            // The order is forced: the page's constructor needs the picker, and the picker can
            // only be given its parent once the page exists. From then on the two are deleted
            // together.
            auto *page = new PersonaImportPage(*services->chat.personas, *picker, *match.navigator);
            picker->setParent(page);
            return page;
        }));
    // StorySetupPage: persona client and the StorySetupLaunch, which the route requires.
    RouteDefinition story =
        route(QStringLiteral("/new-chat/story"), [services](const RouteMatch &match) -> QWidget * {
            const auto *launch = std::any_cast<StorySetupLaunch>(&match.extra);
            // The redirect below already turns away a match without launch data, but it does not
            // look at the persona client. Testing both here keeps the two dereferences valid
            // whichever way the builder is reached.
            if (!services->chat.personas || !launch)
                return new PlaceholderPage(QStringLiteral("故事设定"), match.navigator,
                                           QStringLiteral("/new-chat"));
            return new StorySetupPage(*services->chat.personas, *launch, *match.navigator);
        });
    // Opening "/new-chat/story" with no extra, or with one of another type, leads to "/new-chat",
    // since the setup has nothing to work on.
    story.redirect = [](const RouteMatch &match) -> std::optional<QString> {
        if (!std::any_cast<StorySetupLaunch>(&match.extra))
            return QStringLiteral("/new-chat");
        return std::nullopt;
    };
    // Appended only now because the list stores a copy: a redirect set on `story` afterwards would
    // not reach it.
    routes.append(story);
    routes.append(
        route(QStringLiteral("/chat/:conversationId"), [services](const RouteMatch &match) -> QWidget * {
            // A root built without the clients (the shell's own tests) keeps the stand-in page.
            const ChatClients &chat = services->chat;
            // Only what the page cannot do without is tested. The usage client, the coordinator
            // and the mutation writer are not in the list and may be null.
            if (!chat.conversations || !chat.turns || !chat.attachments || !chat.emoji ||
                !services->aiServices)
                return new PlaceholderPage(QStringLiteral("聊天"), match.navigator,
                                           QStringLiteral("/conversations"));
            ChatPageArguments arguments;
            // The key must be spelled as in the pattern, without the colon. For "/chat/abc" the id
            // is "abc"; an unknown key would give an empty string rather than an error.
            arguments.conversationId = match.parameters.value(QStringLiteral("conversationId"));
            arguments.conversationRepository = chat.conversations;
            arguments.turnRepository = chat.turns;
            arguments.attachmentRepository = chat.attachments;
            arguments.emojiRepository = chat.emoji;
            arguments.aiServiceRepository = services->aiServices;
            // Without the sync service there is no writer: the page runs, only a branch switch cannot.
            if (services->mutationWriter)
                arguments.mutationWriter =
                    std::make_shared<OutboxChatConversationWriter>(services->mutationWriter);
            arguments.syncCoordinator = services->coordinator;
            arguments.usageRepository = services->usage;
            // Launch options are optional: a chat opened without them keeps the default of
            // ChatPageArguments.
            if (const auto *launch = std::any_cast<ChatLaunchOptions>(&match.extra))
                arguments.launchOptions = *launch;
            arguments.attachmentPicker = std::make_shared<FileDialogChatAttachmentPicker>();
            // Together with the attempts this bounds the polling: 30 attempts one second apart
            // make about 30 seconds, not counting the time of the requests themselves.
            arguments.attachmentPollInterval = std::chrono::seconds(1);
            arguments.attachmentPollAttempts = 30;
            arguments.navigator = match.navigator;
            return new ChatPage(std::move(arguments));
        }));
    routes.append(route(QStringLiteral("/me/ai-services"), [services](const RouteMatch &match) {
        return new AiServicesPage(services->aiServices, match.navigator);
    }));
    routes.append(route(QStringLiteral("/me/emoji-settings"), [services](const RouteMatch &match) {
        return new EmojiSettingsPage(*services->chat.emoji, *match.navigator);
    }));
    routes.append(route(QStringLiteral("/me/usage"), [services](const RouteMatch &match) {
        return new UsagePage(services->usage.get(), match.navigator);
    }));
    // AccountSecurityPage: the signed-in account.
    routes.append(route(QStringLiteral("/me/account-security"), [services](const RouteMatch &match) {
        // The account is read once, when the page is built, so a later change of the session does
        // not reach an open page through this builder. As on "/me", an empty account stands in
        // when there is no session.
        const std::optional<AuthSession> &session = services->controller->session();
        return new AccountSecurityPage(session ? session->account : AuthAccount{}, match.navigator);
    }));
    // DeviceManagementPage: account-security client.
    routes.append(route(QStringLiteral("/me/devices"), [services](const RouteMatch &match) {
        return new DeviceManagementPage(services->accountSecurity.get(), match.navigator);
    }));
    // DataPrivacyPage: account-security client, the account-deleted callback.
    routes.append(route(QStringLiteral("/me/data-privacy"), [services](const RouteMatch &match) {
        // The callback leads to OvrelChatApp::handleAccountDeleted(), which clears the account's
        // sync data before it ends the session. The page therefore gets this function and not the
        // controller, which knows nothing of that step here.
        return new DataPrivacyPage(services->accountSecurity.get(), services->accountDeleted,
                                   match.navigator);
    }));
    routes.append(route(QStringLiteral("/me/about"), [services](const RouteMatch &match) -> QWidget * {
        if (!services->updateEngine)
            return new PlaceholderPage(QStringLiteral("关于与版本"), match.navigator, QStringLiteral("/me"));
        return new AboutVersionPage(services->updateEngine.get(), match.navigator);
    }));
    routes.append(route(QStringLiteral("/me/tutorial"),
                        [](const RouteMatch &match) { return new TutorialPage(match.navigator); }));
    return routes;
}

// Reads services->sync when the shell is built, not when this function is called. The shell gets
// the SyncControl itself, while the pages get the coordinator behind it; both are null without a
// sync service.
Router::ShellBuilder buildShell(const RouteServices *services)
{
    return [services](NavigationShell *shell) -> QWidget * { return new AppShell(services->sync, shell); };
}

} // namespace ovrel
