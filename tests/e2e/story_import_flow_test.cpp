/*
 * Runs two flows that end by handing a result back to whoever opened their route: setting up a
 * story and importing a persona from a file. Each test keeps the pending push, works through the
 * page as a user would, then waits for the push to finish and unpacks its typed result. A second
 * client on the same session then confirms that the service holds what the page returned. The
 * suite's service is started so that story streams break once, which makes the first test cover
 * resuming as well.
 */
#include "e2e_fixture.h"
#include "features/auth/auth_controller.h"
#include "features/chat_client/http_chat_repository.h"
#include "support/task_runner.h"

#include <QAbstractButton>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>

namespace ovrel::test {
namespace {

// Story setup and persona import against the stand-in, whose story streams break once after
// "draft.started".
class StoryAndImportFlow : public EndToEnd
{
protected:
    static void SetUpTestSuite()
    {
        // Set only around the base setup, so the service started there sees it and suites run
        // later in this process do not. This function hides the base one, which must therefore be
        // called explicitly.
        qputenv("OVRELCHAT_STANDIN_DROP_STORY_STREAM", "1");
        EndToEnd::SetUpTestSuite();
        qunsetenv("OVRELCHAT_STANDIN_DROP_STORY_STREAM");
    }

    // A client of the test's own on the signed-in session, to read what the service holds.
    std::unique_ptr<HttpChatRepository> client()
    {
        AuthCallbacks callbacks;
        AuthController *controller = app()->authController();
        // The token is asked for at each call, so the client follows the program's current
        // session. It holds a bare pointer to the controller and must not be used after the
        // program is gone.
        callbacks.accessToken = [controller] { return controller->accessToken(); };
        callbacks.onAuthenticationExpired = []() -> QCoro::Task<void> { co_return; };
        // Returns no new token: this client leaves renewing the session to the program.
        callbacks.recoverAccessToken = [](QString) -> QCoro::Task<std::optional<QString>> {
            co_return std::nullopt;
        };
        return std::make_unique<HttpChatRepository>(
            callbacks, service().baseUrl(),
            HttpClientSettings{std::chrono::seconds(20), service().sslConfiguration()});
    }

    QFileDialog *openDialog()
    {
        // Polls the visible top-level widgets, as the dialog opens some time after the click. It
        // returns null if none appears, which the caller checks.
        QFileDialog *found = nullptr;
        waitUntil([&] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
                    found = dialog;
            return found != nullptr;
        });
        return found;
    }
};

TEST_F(StoryAndImportFlow, StorySetupSurvivesADroppedStreamAndConfirmsTheEditedScene)
{
    signInAsDemo();
    auto chat = client();
    const QList<Persona> personas = run(chat->listPersonas());
    std::optional<Persona> withoutScene;
    // There is no break, so the last persona without a scene is used. One that has a scene would
    // not suit this flow.
    for (const Persona &persona : personas)
        if (!persona.currentVersion.content.hasInitialScene())
            withoutScene = persona;
    ASSERT_TRUE(withoutScene.has_value());

    StorySetupLaunch launch{*withoutScene, QStringLiteral("conn-e2e"), QStringLiteral("model-e2e")};
    // The push stays pending while the page is open; done turns true when the page closes with its
    // result.
    auto pushed = start(app()->router()->push(QStringLiteral("/new-chat/story"), std::any(launch)));
    ASSERT_TRUE(waitForLocation(QStringLiteral("/new-chat/story")));
    auto *scene = qobject_cast<QPlainTextEdit *>(
        waitFor(QStringLiteral("story-opening-scene-field"), std::chrono::seconds(20)));
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->toPlainText(), QStringLiteral("营地的篝火刚刚点起，远处传来归鸟的叫声。"));
    // The first stream broke after "draft.started"; the second resumed after it.
    int streams = 0;
    for (const QString &request : service().requests())
        streams += request.startsWith(QStringLiteral("GET /v1/story-drafts/")) &&
                   request.endsWith(QStringLiteral("/events"));
    // Exactly two: the broken stream and one resumption. More would mean that the page had to
    // connect again.
    EXPECT_EQ(streams, 2);

    scene->setFocus();
    // With everything selected, the typed text replaces the generated scene.
    scene->selectAll();
    typeText(QStringLiteral("雨后的营地，灯塔在远处闪了一下。"));
    EXPECT_EQ(scene->toPlainText(), QStringLiteral("雨后的营地，灯塔在远处闪了一下。"));
    click(QStringLiteral("confirm-story-button"));
    ASSERT_TRUE(waitUntil([&] { return pushed->done; }, std::chrono::seconds(15)));
    const std::any result = pushed->get();
    // The pointer form of any_cast gives null for a wrong type instead of throwing. It points into
    // result, which must outlive it.
    const auto *confirmed = std::any_cast<StoryBibleVersion>(&result);
    ASSERT_NE(confirmed, nullptr);
    EXPECT_EQ(confirmed->content.openingScene, QStringLiteral("雨后的营地，灯塔在远处闪了一下。"));
    EXPECT_EQ(confirmed->version, 3);
    EXPECT_NE(location(), QStringLiteral("/new-chat/story"));

    // The version is one a conversation can start from.
    const Conversation conversation = run(chat->createConversation(*withoutScene, confirmed->id));
    app()->router()->go(QStringLiteral("/chat/") + conversation.id);
    EXPECT_TRUE(waitForLocation(QStringLiteral("/chat/") + conversation.id));
}

TEST_F(StoryAndImportFlow, ImportsAJsonFileAndReportsItsUnknownField)
{
    signInAsDemo();
    // The directory and its file are deleted when the test ends, so both exist for the whole
    // import.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("night-poet.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        QStringLiteral("{\"name\": \"夜航诗人\", \"personality\": \"安静，喜欢星星。\", \"mood\": \"calm\"}")
            .toUtf8());
    // Closing writes out buffered data, so the import finds the complete file.
    file.close();

    auto pushed = start(app()->router()->push(QStringLiteral("/new-chat/persona-import")));
    ASSERT_TRUE(waitForLocation(QStringLiteral("/new-chat/persona-import")));
    click(QStringLiteral("persona-import-pick-button"));
    QFileDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("选择人格文件"));
    // The dialog's file-name field has the focus here, and selectFile() leaves a focused field as
    // it is: the path is typed into it, as a user would.
    auto *fileName = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(fileName, nullptr) << "not Qt's own file dialog";
    fileName->setFocus();
    ASSERT_TRUE(waitUntil([&] { return fileName->hasFocus(); }));
    fileName->clear();
    typeText(path);
    ASSERT_EQ(fileName->text(), path);
    // accept() is protected in QFileDialog, so it is invoked by name through the meta-object.
    QMetaObject::invokeMethod(dialog, "accept");

    QWidget *warnings = waitFor(QStringLiteral("persona-import-warnings"), std::chrono::seconds(15));
    // Looked up only to explain a failure: if no warnings appear, the message carries the page's
    // own error text.
    auto *error = qobject_cast<QLabel *>(find(QStringLiteral("persona-import-error-text")));
    ASSERT_NE(warnings, nullptr) << (error ? error->text().toStdString() : std::string("no error shown"));
    QStringList lines;
    for (QLabel *label : warnings->findChildren<QLabel *>())
        lines << label->text();
    // The file's "mood" field is the unknown one. It is reported by its path, $.mood, and does not
    // stop the import.
    EXPECT_TRUE(lines.contains(QStringLiteral("• 已忽略不支持的字段（$.mood）")))
        << lines.join(QLatin1Char('|')).toStdString();
    auto *selected = qobject_cast<QLabel *>(find(QStringLiteral("persona-import-selected-file")));
    ASSERT_NE(selected, nullptr);
    // Only the name and separator are compared, not what follows them.
    EXPECT_TRUE(selected->text().startsWith(QStringLiteral("night-poet.json · ")));

    click(QStringLiteral("persona-import-confirm-button"));
    ASSERT_TRUE(waitUntil([&] { return pushed->done; }, std::chrono::seconds(15)));
    const std::any result = pushed->get();
    const auto *persona = std::any_cast<Persona>(&result);
    ASSERT_NE(persona, nullptr);
    EXPECT_EQ(persona->currentVersion.content.name, QStringLiteral("夜航诗人"));
    EXPECT_EQ(persona->currentVersion.content.personality, QStringLiteral("安静，喜欢星星。"));

    // The new persona is among the account's personas.
    bool listed = false;
    // Read from the service by a fresh client, so this shows that the persona was stored and not
    // just returned by the page.
    for (const Persona &p : run(client()->listPersonas()))
        listed = listed || p.id == persona->id;
    EXPECT_TRUE(listed);
}

} // namespace
} // namespace ovrel::test
