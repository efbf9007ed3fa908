/*
 * Takes the program through a refused and an accepted sign-in, a chat message with its reply, and
 * the creation of an AI connection, then searches the captured log for every secret used on the
 * way. The secrets are the constants below, the demo password and the two tokens read after
 * sign-in. The log is searched last, once all these steps have had their chance to write to it.
 */
#include "core/json.h"
#include "e2e_fixture.h"
#include "features/auth/auth_controller.h"
#include "features/chat_client/http_chat_repository.h"
#include "support/log_capture.h"
#include "support/recording_auth_session.h"
#include "support/task_runner.h"

#include <QLineEdit>

namespace ovrel::test {
namespace {

// These values are distinctive, so finding one in the log means that it came from this test's
// input and not from ordinary log text.
const QString wrongPassword = QStringLiteral("wrong-Pass-9921");
const QString apiKey = QStringLiteral("sk-e2e-Secret-4417");
const QString messageText = QStringLiteral("灯塔在雾里闪了七次");

// Every ovrel category on, every line kept from before the program starts until after it ends.
class SecretLoggingFlow : public EndToEnd
{
protected:
    // As a fixture member it is built before SetUp and destroyed after TearDown.
    LogCapture log;

    void setText(const QString &key, const QString &text)
    {
        // The text is set directly, not typed. The focus matters for the sign-in steps, where the
        // Return that follows goes to the focused field. A failed ASSERT leaves only this helper,
        // not the test.
        auto *field = find<QLineEdit>(key);
        ASSERT_NE(field, nullptr) << key.toStdString();
        field->setFocus();
        field->setText(text);
    }

    QString conversationId(const QString &title)
    {
        // Reads through a client and session separate from the program's own. The first
        // conversation with the title wins, and a missing one throws, which fails the test.
        RecordingAuthSession auth;
        const std::unique_ptr<HttpChatRepository> repository = demoChatClient(service(), auth);
        for (const Conversation &conversation : run(repository->listConversations()))
            if (conversation.title == title)
                return conversation.id;
        throw std::runtime_error("no such conversation");
    }

    void open(const QString &path)
    {
        detail::observe(app()->router()->push(path), std::make_shared<Observed<std::any>>());
        ASSERT_TRUE(waitForLocation(path));
    }
};

TEST_F(SecretLoggingFlow, NoPasswordTokenKeyOrMessageReachesTheLog)
{
    // A refused sign-in first, so a failure is logged on the way.
    ASSERT_TRUE(waitForLocation(QStringLiteral("/auth/login")));
    ASSERT_NE(waitFor(QStringLiteral("login-email-field")), nullptr);
    setText(QStringLiteral("login-email-field"), QStringLiteral("demo@ovrelchat.example"));
    setText(QStringLiteral("login-password-field"), wrongPassword);
    press(Qt::Key_Return);
    // Waiting for the notice makes sure that the refusal has been handled before the password is
    // replaced; the email stays as entered.
    ASSERT_NE(waitFor(QStringLiteral("auth-error-notice")), nullptr);
    setText(QStringLiteral("login-password-field"), demoPassword);
    press(Qt::Key_Return);
    ASSERT_TRUE(waitForLocation(QStringLiteral("/home")));
    const std::optional<QString> accessToken = app()->authController()->accessToken();
    const std::optional<QString> refresh = refreshToken();
    // Both are dereferenced in the search at the end.
    ASSERT_TRUE(accessToken && refresh);

    // A message sent, its reply streamed to the end.
    open(QStringLiteral("/chat/") + conversationId(QStringLiteral("山口的早晨")));
    ASSERT_NE(waitFor(QStringLiteral("chat-composer-field")), nullptr);
    click(QStringLiteral("chat-composer-field"));
    typeText(messageText);
    click(QStringLiteral("send-message-button"));
    ASSERT_TRUE(waitUntil([&] {
        return service().getControl(QStringLiteral("turn-bodies")).at("items").as_array().size() == 1;
    }));
    // The send button being available again is the sign that the reply has finished.
    ASSERT_NE(waitFor(QStringLiteral("send-message-button"), std::chrono::seconds(20)), nullptr);

    // An AI connection created with its key.
    open(QStringLiteral("/me/ai-services"));
    ASSERT_NE(waitFor(QStringLiteral("add-connection-chat")), nullptr);
    click(QStringLiteral("add-connection-chat"));
    ASSERT_NE(waitFor(QStringLiteral("ai-service-add-form")), nullptr);
    setText(QStringLiteral("ai-service-name-field"), QStringLiteral("日志检查"));
    setText(QStringLiteral("ai-service-base-url-field"), QStringLiteral("https://api.example.com/v1"));
    setText(QStringLiteral("ai-service-api-key-field"), apiKey);
    setText(QStringLiteral("ai-service-model-field"), QStringLiteral("gpt-log"));
    click(QStringLiteral("ai-service-save-button"));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("ai-service-add-form")) == nullptr; }));
    EXPECT_TRUE(service().requests().contains(QStringLiteral("POST /v1/ai-connections")));

    // The log was on and heard the refused sign-in.
    const QString text = log.text();
    // Without this check an empty log would pass the search below for the wrong reason.
    EXPECT_FALSE(log.linesOf(QStringLiteral("ovrel.auth")).isEmpty()) << text.toStdString();
    for (const QString &secret : {wrongPassword, demoPassword, *accessToken, *refresh, apiKey, messageText})
        EXPECT_FALSE(text.contains(secret)) << secret.toStdString() << " in\n" << text.toStdString();
}

} // namespace
} // namespace ovrel::test
