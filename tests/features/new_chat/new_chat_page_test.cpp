#include "core/async.h"
#include "features/chat_client/chat_repository_exception.h"
#include "features/new_chat/new_chat_page.h"
#include "features/new_chat/persona_fixture.h"
#include "support/fake_ai_service_repository.h"
#include "support/pushed_page.h"
#include "support/recording_navigator.h"
#include "support/task_runner.h"
#include "support/wheel_rule.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace ovrel {
namespace {

using test::FakeAiServiceRepository;
using test::FakeConversationRepository;
using test::FakePersonaRepository;
using test::makePersona;
using test::NavigationCall;
using test::RecordingNavigator;
using Capability = AiServiceModelCapability;

AiServiceModel model(const QString &id, bool enabled = true, Capability capability = Capability::verified)
{
    AiServiceModel m;
    m.id = id;
    m.providerModelKey = id;
    m.displayName = QStringLiteral("模型 ") + id;
    m.enabled = enabled;
    m.capability = capability;
    return m;
}

AiServiceConnection connection(const QString &id, QList<AiServiceModel> models, bool enabled = true,
                               AiServiceKind kind = AiServiceKind::chat)
{
    AiServiceConnection c;
    c.id = id;
    c.kind = kind;
    c.name = QStringLiteral("连接 ") + id;
    c.models = std::move(models);
    c.enabled = enabled;
    return c;
}

Conversation conversation(const QString &id)
{
    Conversation c;
    c.id = id;
    return c;
}

bool shows(QWidget *root, const QString &text)
{
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->text() == text && label->isVisibleTo(root))
            return true;
    return false;
}

class NewChatPageTest : public ::testing::Test
{
protected:
    // Shows a page and answers its first load.
    std::unique_ptr<NewChatPage> makePage(QList<Persona> personas, QList<AiServiceConnection> connections)
    {
        auto page = std::make_unique<NewChatPage>(personaClient, conversationClient, ai, &navigator);
        page->resize(900, 900);
        page->show();
        answerLoad(std::move(personas), std::move(connections));
        return page;
    }

    void answerLoad(QList<Persona> personas, QList<AiServiceConnection> connections)
    {
        personaClient->listPersonasCalls.last().succeed(std::move(personas));
        ai->listCalls.last().succeed(std::move(connections));
    }

    QPushButton *button(QWidget *page, const QString &key) { return page->findChild<QPushButton *>(key); }

    std::shared_ptr<FakePersonaRepository> personaClient = std::make_shared<FakePersonaRepository>();
    std::shared_ptr<FakeConversationRepository> conversationClient =
        std::make_shared<FakeConversationRepository>();
    std::shared_ptr<FakeAiServiceRepository> ai = std::make_shared<FakeAiServiceRepository>();
    RecordingNavigator navigator;
    const Persona lin = makePersona(QStringLiteral("p-1"), QStringLiteral("林夏"));
    const Persona zhou = makePersona(QStringLiteral("p-2"), QStringLiteral("周游"), std::nullopt);
};

TEST_F(NewChatPageTest, LoadAsksForBothListsAtOnceAndEmptyListsShowBothNotices)
{
    NewChatPage page(personaClient, conversationClient, ai, &navigator);
    page.show();
    EXPECT_TRUE(page.isLoading());
    EXPECT_EQ(personaClient->listPersonasCalls.count(), 1u);
    EXPECT_EQ(ai->listCalls.count(), 1u);
    EXPECT_FALSE(page.findChild<QWidget *>(QStringLiteral("start-conversation-button"))->isVisible());

    answerLoad({},
               {connection(QStringLiteral("img"), {model(QStringLiteral("m"))}, true, AiServiceKind::vision),
                connection(QStringLiteral("off"), {model(QStringLiteral("m"))}, false)});
    EXPECT_FALSE(page.isLoading());
    EXPECT_TRUE(page.chatConnections().isEmpty()); // other kinds and disabled ones never appear
    EXPECT_TRUE(shows(&page, QStringLiteral("还没有人格")));
    EXPECT_TRUE(shows(&page, QStringLiteral("尚未配置聊天服务")));
    EXPECT_FALSE(button(&page, QStringLiteral("start-conversation-button"))->isEnabled());
    EXPECT_EQ(page.findChild<QWidget *>(QStringLiteral("edit-selected-persona-button")), nullptr);
}

TEST_F(NewChatPageTest, TheDropDownsTakeTheWheelOnlyWithTheFocus)
{
    QList<Persona> personas;
    for (int i = 0; i < 6; ++i)
        personas.append(makePersona(QStringLiteral("p-%1").arg(i), QStringLiteral("人格 %1").arg(i)));
    auto page = makePage(
        personas,
        {connection(QStringLiteral("c-1"), {model(QStringLiteral("a")), model(QStringLiteral("b"))}),
         connection(QStringLiteral("c-2"), {model(QStringLiteral("c")), model(QStringLiteral("d"))})});
    page->resize(900, 420);
    QApplication::setActiveWindow(page.get());
    test::settle();
    auto *connections = page->findChild<QComboBox *>(QStringLiteral("chat-connection-field"));
    ASSERT_NE(connections, nullptr);

    // A turn over the connection on the way down changes neither it nor the model box.
    test::bringToMiddle(connections);
    ASSERT_TRUE(test::isUnderThePointer(connections));
    test::turnWheelOver(connections, -1);
    EXPECT_EQ(page->selectedConnection()->id, QStringLiteral("c-1"));
    ASSERT_NE(page->findChild<QComboBox *>(QStringLiteral("c-1")), nullptr);

    // The model box first: a focused turn on the connection builds a new one.
    test::expectWheelRule(page->findChild<QComboBox *>(QStringLiteral("c-1")));
    test::settle(); // the choice built the body anew
    connections = page->findChild<QComboBox *>(QStringLiteral("chat-connection-field"));
    ASSERT_NE(connections, nullptr);
    test::expectWheelRule(connections);
}

TEST_F(NewChatPageTest, ConnectionWithoutUsableModelsShowsTheNoModelText)
{
    auto page = makePage(
        {lin}, {connection(QStringLiteral("c-1"), {model(QStringLiteral("a"), false),
                                                   model(QStringLiteral("b"), true, Capability::disabled)})});
    EXPECT_EQ(page->selectedConnection()->id, QStringLiteral("c-1"));
    EXPECT_FALSE(page->selectedModel());
    EXPECT_TRUE(shows(page.get(), QStringLiteral("此连接还没有可用模型，请先在 AI 服务中添加模型。")));
    EXPECT_FALSE(button(page.get(), QStringLiteral("start-conversation-button"))->isEnabled());
    auto *models = page->findChild<QComboBox *>(QStringLiteral("c-1"));
    ASSERT_NE(models, nullptr);
    EXPECT_EQ(models->count(), 0);
}

TEST_F(NewChatPageTest, SwitchingConnectionsKeepsAModelOfTheSameIdElseTheFirstUsable)
{
    auto page = makePage(
        {lin},
        {connection(QStringLiteral("c-1"), {model(QStringLiteral("shared")), model(QStringLiteral("x"))}),
         connection(QStringLiteral("c-2"), {model(QStringLiteral("off"), false), model(QStringLiteral("y")),
                                            model(QStringLiteral("shared"))}),
         connection(QStringLiteral("c-3"), {model(QStringLiteral("z"), true, Capability::degraded)})});
    EXPECT_EQ(page->selectedModel()->id, QStringLiteral("shared"));
    EXPECT_TRUE(button(page.get(), QStringLiteral("start-conversation-button"))->isEnabled());

    auto *connections = page->findChild<QComboBox *>(QStringLiteral("chat-connection-field"));
    ASSERT_NE(connections, nullptr);
    EXPECT_EQ(connections->count(), 3);
    connections->setCurrentIndex(1);
    Q_EMIT connections->activated(1);
    EXPECT_EQ(page->selectedConnection()->id, QStringLiteral("c-2"));
    EXPECT_EQ(page->selectedModel()->id, QStringLiteral("shared"));
    // The model box is built anew under the new connection's id.
    auto *models = page->findChild<QComboBox *>(QStringLiteral("c-2"));
    ASSERT_NE(models, nullptr);
    EXPECT_EQ(models->count(), 2);
    EXPECT_EQ(models->currentData().toString(), QStringLiteral("shared"));

    page->selectConnection(QStringLiteral("c-3"));
    EXPECT_EQ(page->selectedModel()->id, QStringLiteral("z"));
    page->selectConnection(QStringLiteral("c-1"));
    EXPECT_EQ(page->selectedModel()->id, QStringLiteral("shared"));
    page->selectModel(QStringLiteral("x"));
    EXPECT_EQ(page->selectedModel()->id, QStringLiteral("x"));
}

TEST_F(NewChatPageTest, ReloadKeepsSelectionsByIdElseTheFirst)
{
    const auto c1 = connection(QStringLiteral("c-1"), {model(QStringLiteral("a"))});
    const auto c2 =
        connection(QStringLiteral("c-2"), {model(QStringLiteral("b")), model(QStringLiteral("c"))});
    auto page = makePage({lin, zhou}, {c1, c2});
    page->selectPersona(zhou.id);
    page->selectConnection(c2.id);
    page->selectModel(QStringLiteral("c"));

    Persona renamed = zhou;
    renamed.currentVersion.content.name = QStringLiteral("周游二");
    fireAndForget(page->load());
    answerLoad({lin, renamed}, {c1, c2});
    EXPECT_EQ(page->selectedPersona(), renamed);
    EXPECT_EQ(page->selectedConnection()->id, c2.id);
    EXPECT_EQ(page->selectedModel()->id, QStringLiteral("c"));

    fireAndForget(page->load());
    answerLoad({lin}, {c1});
    EXPECT_EQ(page->selectedPersona()->id, lin.id);
    EXPECT_EQ(page->selectedConnection()->id, c1.id);
    EXPECT_EQ(page->selectedModel()->id, QStringLiteral("a"));
}

TEST_F(NewChatPageTest, FailedLoadsKeepWhatWasShownAndAddTheError)
{
    // The very first load fails: both empty notices and the error.
    NewChatPage first(personaClient, conversationClient, ai, &navigator);
    first.show();
    personaClient->listPersonasCalls.last().succeed({lin});
    ai->listCalls.last().fail(
        AiServiceRepositoryException(FailureKind::connectivity, QStringLiteral("连不上")));
    EXPECT_EQ(first.errorText(), QStringLiteral("连不上"));
    EXPECT_TRUE(first.personas().isEmpty());
    EXPECT_TRUE(shows(&first, QStringLiteral("还没有人格")));
    EXPECT_TRUE(shows(&first, QStringLiteral("尚未配置聊天服务")));
    EXPECT_TRUE(shows(&first, QStringLiteral("连不上")));

    // A reload fails: lists and selections stay. Retry loads again and clears the error.
    const auto c1 = connection(QStringLiteral("c-1"), {model(QStringLiteral("a"))});
    auto *retry = first.findChild<QToolButton *>(QStringLiteral("new-chat-retry-button"));
    ASSERT_NE(retry, nullptr);
    retry->click();
    EXPECT_FALSE(first.errorText());
    answerLoad({lin, zhou}, {c1});
    first.selectPersona(zhou.id);
    fireAndForget(first.load());
    personaClient->listPersonasCalls.last().fail(std::runtime_error("boom"));
    ai->listCalls.last().succeed({});
    EXPECT_EQ(first.errorText(), QStringLiteral("加载失败，请检查网络后重试。"));
    EXPECT_EQ(first.personas().size(), 2);
    EXPECT_EQ(first.selectedPersona()->id, zhou.id);
    EXPECT_EQ(first.selectedConnection()->id, c1.id);
    EXPECT_TRUE(shows(&first, QStringLiteral("林夏")));
}

TEST_F(NewChatPageTest, SecondLineOfAPersonaRow)
{
    const Persona spaces = makePersona(QStringLiteral("p-3"), QStringLiteral("甲"), QStringLiteral("场景"),
                                       QStringLiteral("   "));
    const Persona noScene =
        makePersona(QStringLiteral("p-4"), QStringLiteral("乙"), QStringLiteral("  "), QStringLiteral(" "));
    const Persona described = makePersona(QStringLiteral("p-5"), QStringLiteral("丙"), std::nullopt,
                                          QStringLiteral("  书店老板  "));
    auto page = makePage({spaces, noScene, described}, {});
    EXPECT_TRUE(shows(page->findChild<QWidget *>(QStringLiteral("new-chat-persona-p-3")),
                      QStringLiteral("初始场景已设置")));
    EXPECT_TRUE(shows(page->findChild<QWidget *>(QStringLiteral("new-chat-persona-p-4")),
                      QStringLiteral("初始场景待补充")));
    EXPECT_TRUE(shows(page->findChild<QWidget *>(QStringLiteral("new-chat-persona-p-5")),
                      QStringLiteral("书店老板")));

    // A row selects its persona; the first is selected after the load.
    EXPECT_EQ(page->selectedPersona()->id, spaces.id);
    page->findChild<QAbstractButton *>(QStringLiteral("new-chat-persona-p-4"))->click();
    EXPECT_EQ(page->selectedPersona()->id, noScene.id);
    EXPECT_TRUE(shows(page.get(), QStringLiteral("将生成故事设定")));
}

TEST_F(NewChatPageTest, StartWithASceneCreatesTheConversationAndReplacesThePage)
{
    auto page = makePage({lin}, {connection(QStringLiteral("c-1"), {model(QStringLiteral("a"))})});
    button(page.get(), QStringLiteral("start-conversation-button"))->click();
    EXPECT_TRUE(page->isStarting());
    EXPECT_FALSE(button(page.get(), QStringLiteral("start-conversation-button"))->isEnabled());
    EXPECT_EQ(button(page.get(), QStringLiteral("start-conversation-button"))->text(),
              QStringLiteral("正在创建"));
    EXPECT_FALSE(page->findChild<QToolButton *>(QStringLiteral("new-chat-back-button"))->isEnabled());
    // Only start and back wait for the start.
    EXPECT_TRUE(button(page.get(), QStringLiteral("create-persona-button"))->isEnabled());
    EXPECT_TRUE(page->findChild<QComboBox *>(QStringLiteral("chat-connection-field"))->isEnabled());

    // Choices changed meanwhile do not reach this start.
    page->selectPersona(lin.id);
    ASSERT_EQ(conversationClient->createConversationCalls.count(), 1u);
    EXPECT_EQ(conversationClient->createConversationCalls.args[0].first, lin);
    EXPECT_FALSE(conversationClient->createConversationCalls.args[0].second);
    conversationClient->createConversationCalls.last().succeed(conversation(QStringLiteral("conv-7")));
    ASSERT_EQ(navigator.calls.size(), 1u);
    EXPECT_EQ(navigator.calls[0].kind, NavigationCall::Kind::pushReplacement);
    EXPECT_EQ(navigator.calls[0].location, QStringLiteral("/chat/conv-7"));
    EXPECT_EQ(std::any_cast<ChatLaunchOptions>(navigator.calls[0].extra),
              (ChatLaunchOptions{QStringLiteral("c-1"), QStringLiteral("a")}));
    EXPECT_FALSE(page->isStarting());
}

TEST_F(NewChatPageTest, StartWithoutASceneGoesThroughStorySetup)
{
    const Persona spaces = makePersona(QStringLiteral("p-3"), QStringLiteral("甲"), QStringLiteral("   "));
    auto page = makePage({spaces}, {connection(QStringLiteral("c-1"), {model(QStringLiteral("a"))})});

    // Back from story setup: no conversation, no error, the flag off.
    fireAndForget(page->startConversation());
    ASSERT_EQ(navigator.calls.size(), 1u);
    EXPECT_EQ(navigator.calls[0].location, QStringLiteral("/new-chat/story"));
    EXPECT_EQ(std::any_cast<StorySetupLaunch>(navigator.calls[0].extra),
              (StorySetupLaunch{spaces, QStringLiteral("c-1"), QStringLiteral("a")}));
    navigator.completePush(0);
    EXPECT_FALSE(page->isStarting());
    EXPECT_FALSE(page->errorText());
    EXPECT_TRUE(conversationClient->createConversationCalls.args.empty());
    EXPECT_TRUE(button(page.get(), QStringLiteral("start-conversation-button"))->isEnabled());

    // Confirmed: created with the story bible version's id.
    fireAndForget(page->startConversation());
    StoryBibleVersion version;
    version.id = QStringLiteral("sbv-1");
    navigator.completePush(1, version);
    ASSERT_EQ(conversationClient->createConversationCalls.count(), 1u);
    EXPECT_EQ(conversationClient->createConversationCalls.args[0].second, QStringLiteral("sbv-1"));

    // A failure of the creation shows its message and gives the button back.
    conversationClient->createConversationCalls.last().fail(
        ChatRepositoryException(FailureKind::conflict, QStringLiteral("人格已更新")));
    EXPECT_EQ(page->errorText(), QStringLiteral("人格已更新"));
    EXPECT_FALSE(page->isStarting());
    EXPECT_TRUE(button(page.get(), QStringLiteral("start-conversation-button"))->isEnabled());

    fireAndForget(page->startConversation());
    navigator.completePush(2, version);
    conversationClient->createConversationCalls.last().fail(std::runtime_error("boom"));
    EXPECT_EQ(page->errorText(), QStringLiteral("创建会话失败，请稍后重试。"));
}

TEST_F(NewChatPageTest, PushedPagesResultsArePlacedWithoutAReload)
{
    const Persona other = makePersona(QStringLiteral("p-9"), QStringLiteral("新人"));
    auto page = makePage({lin, zhou}, {connection(QStringLiteral("c-1"), {model(QStringLiteral("a"))})});
    page->selectConnection(QStringLiteral("c-1"));

    button(page.get(), QStringLiteral("create-persona-button"))->click();
    EXPECT_EQ(navigator.calls.back().location, QStringLiteral("/new-chat/persona"));
    EXPECT_FALSE(navigator.calls.back().extra.has_value());
    navigator.completePush(0, other);
    EXPECT_EQ(page->personas().first(), other);
    EXPECT_EQ(page->selectedPersona(), other);

    // Edited: every entry of that id is replaced in place.
    page->selectPersona(zhou.id);
    button(page.get(), QStringLiteral("edit-selected-persona-button"))->click();
    EXPECT_EQ(std::any_cast<Persona>(navigator.calls.back().extra), zhou);
    Persona renamed = zhou;
    renamed.currentVersion.content.name = QStringLiteral("周游改");
    navigator.completePush(1, renamed);
    ASSERT_EQ(page->personas().size(), 3);
    EXPECT_EQ(page->personas()[2], renamed);
    EXPECT_EQ(page->selectedPersona(), renamed);

    // Imported: first, other entries of that id removed.
    button(page.get(), QStringLiteral("import-persona-button"))->click();
    EXPECT_EQ(navigator.calls.back().location, QStringLiteral("/new-chat/persona-import"));
    Persona imported = lin;
    imported.version = 9;
    navigator.completePush(2, imported);
    ASSERT_EQ(page->personas().size(), 3);
    EXPECT_EQ(page->personas()[0], imported);
    EXPECT_EQ(page->personas()[1], other);
    EXPECT_EQ(page->selectedPersona(), imported);

    // Nothing returned: nothing changes.
    button(page.get(), QStringLiteral("create-persona-button"))->click();
    navigator.completePush(3);
    EXPECT_EQ(page->personas().size(), 3);
    EXPECT_EQ(page->selectedConnection()->id, QStringLiteral("c-1"));
    EXPECT_EQ(personaClient->listPersonasCalls.count(), 1u);
}

TEST_F(NewChatPageTest, SettingsLoadAgainOnReturnAndPullOrF5Refresh)
{
    auto page = makePage({}, {});
    button(page.get(), QStringLiteral("open-ai-services-button"))->click();
    EXPECT_EQ(navigator.calls.back().location, QStringLiteral("/me/ai-services"));
    navigator.completePush(0);
    EXPECT_EQ(ai->listCalls.count(), 2u);
    answerLoad({}, {connection(QStringLiteral("c-1"), {model(QStringLiteral("a"))})});
    EXPECT_EQ(page->selectedModel()->id, QStringLiteral("a"));

    auto *content = page->findChild<QScrollArea *>(QStringLiteral("new-chat-content"));
    ASSERT_NE(content, nullptr);
    content->setFocus();
    QTest::keyClick(content, Qt::Key_F5);
    EXPECT_EQ(personaClient->listPersonasCalls.count(), 3u);
    answerLoad({}, {});
    // Two wheel notches up at the top.
    for (int i = 0; i < 2; ++i) {
        const QPointF at(10, 10);
        QWheelEvent wheel(at, content->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(content->viewport(), &wheel);
    }
    EXPECT_EQ(personaClient->listPersonasCalls.count(), 4u);
    // A load left waiting keeps its frame and the fakes alive past the test.
    answerLoad({}, {});
}

TEST_F(NewChatPageTest, PageDestroyedInEachAwait)
{
    {
        auto page = std::make_unique<NewChatPage>(personaClient, conversationClient, ai, &navigator);
        page->show();
        page.reset();
        answerLoad({lin}, {});
    }
    const auto c1 = connection(QStringLiteral("c-1"), {model(QStringLiteral("a"))});
    {
        auto page = makePage({zhou}, {c1});
        fireAndForget(page->startConversation());
        page.reset();
        navigator.completePush(navigator.calls.size() - 1, StoryBibleVersion{});
        EXPECT_TRUE(conversationClient->createConversationCalls.args.empty());
    }
    {
        auto page = makePage({lin}, {c1});
        fireAndForget(page->startConversation());
        page.reset();
        const std::size_t before = navigator.calls.size();
        conversationClient->createConversationCalls.last().succeed(conversation(QStringLiteral("c")));
        EXPECT_EQ(navigator.calls.size(), before);
    }
    {
        auto page = makePage({lin}, {c1});
        fireAndForget(page->openPersonaEditor(lin));
        page.reset();
        navigator.completePush(navigator.calls.size() - 1, lin);
    }
    {
        auto page = makePage({lin}, {c1});
        fireAndForget(page->openAiServices());
        page.reset();
        const std::size_t loads = ai->listCalls.count();
        navigator.completePush(navigator.calls.size() - 1);
        EXPECT_EQ(ai->listCalls.count(), loads);
    }
    test::runDeferredDeletes();
}

TEST_F(NewChatPageTest, PushedTheChosenPersonaTakesTheFocusOnceTheListsAreThere)
{
    test::PushedPage window;
    auto *page = window.push(new NewChatPage(personaClient, conversationClient, ai, &navigator));
    QWidget *back = page->findChild<QWidget *>(QStringLiteral("new-chat-back-button"));
    EXPECT_EQ(test::PushedPage::focused(), page->findChild<QWidget *>(QStringLiteral("new-chat-content")))
        << "the content holds the focus while the lists load";
    test::PushedPage::press(Qt::Key_Space);
    test::PushedPage::press(Qt::Key_Return);

    answerLoad({zhou, lin}, {connection(QStringLiteral("c"), {model(QStringLiteral("m"))})});
    test::settle();
    EXPECT_EQ(test::PushedPage::focused(),
              page->findChild<QWidget *>(QStringLiteral("new-chat-persona-p-2")));
    test::PushedPage::press(Qt::Key_Space);
    EXPECT_NE(test::PushedPage::focused(), back);
    EXPECT_TRUE(navigator.calls.empty()) << "no key left the page";
}

} // namespace
} // namespace ovrel
