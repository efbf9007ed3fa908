#include "features/ai_services/ai_service_repository.h"
#include "features/ai_services/ai_service_tiles.h"
#include "features/chat_client/chat_repository_exception.h"
#include "features/home/home_page.h"
#include "features/home/home_views.h"
#include "features/sync/sync_failures.h"
#include "home_fixture.h"
#include "widgets/buttons.h"
#include "widgets/empty_section.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QTest>
#include <QTimeZone>
#include <ctime>
#include <gtest/gtest.h>

namespace ovrel::test {
namespace {

using Kind = NavigationCall::Kind;

QDateTime shanghai(int day, int hour, int minute)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute), QTimeZone("Asia/Shanghai")).toUTC();
}

Conversation conversation(const char *id, bool pinned, std::optional<QDateTime> lastMessage,
                          QDateTime updated = shanghai(1, 12, 0))
{
    Conversation made;
    made.id = QString::fromLatin1(id);
    made.title = QStringLiteral("会话 ") + made.id;
    made.pinned = pinned;
    made.lastMessageAt = std::move(lastMessage);
    made.updatedAt = std::move(updated);
    made.createdAt = shanghai(1, 8, 0);
    return made;
}

Persona persona(int index, std::optional<QString> description)
{
    Persona made;
    made.id = QStringLiteral("p") + QString::number(index);
    made.currentVersion.id = made.id + QStringLiteral("-v1");
    made.currentVersion.content.name = QStringLiteral("人格 ") + QString::number(index);
    made.currentVersion.content.description = std::move(description);
    made.updatedAt = shanghai(1 + index, 10, 0);
    return made;
}

AiServiceConnection validChat()
{
    AiServiceConnection made;
    made.id = QStringLiteral("chat-1");
    made.kind = AiServiceKind::chat;
    made.enabled = true;
    made.apiKeyConfigured = true;
    made.verificationStatus = AiServiceVerificationStatus::valid;
    AiServiceModel model;
    model.id = QStringLiteral("m1");
    model.enabled = true;
    made.models = {model};
    return made;
}

std::function<SyncChangePage(const std::optional<QString> &)> changes(SyncChangePage page)
{
    return [page](const std::optional<QString> &) { return page; };
}

template <typename T> void drain(CallLog<T> &log, const T &answer)
{
    for (std::size_t i = 0; i < log.count(); ++i)
        if (!log.at(i).isDone())
            log.at(i).succeed(answer);
}

class HomePageTest : public SyncCoordinatorTest
{
protected:
    void SetUp() override
    {
        const char *old = std::getenv("TZ");
        m_oldZone = old ? std::optional<QByteArray>(old) : std::nullopt;
        qputenv("TZ", "Asia/Shanghai");
        tzset();
    }
    void TearDown() override
    {
        page.reset();
        runDeferredDeletes();
        // What is still waiting ends now, so no coroutine frame outlives the test.
        drain(conversationClient->listConversationsCalls.log, QList<Conversation>{});
        drain(personaClient->listPersonasCalls.log, QList<Persona>{});
        drain(aiClient->listCalls, QList<AiServiceConnection>{});
        std::size_t pushes = 0;
        for (const NavigationCall &call : navigator.calls)
            pushes += call.kind == Kind::push ? 1 : 0;
        for (std::size_t i = 0; i < pushes; ++i) {
            try {
                navigator.completePush(i);
            } catch (const std::logic_error &) {
                // completed by the test
            }
        }
        SyncCoordinatorTest::TearDown();
        if (m_oldZone)
            qputenv("TZ", *m_oldZone);
        else
            qunsetenv("TZ");
        tzset();
    }

    void showPage(SyncCoordinator *over)
    {
        page = std::make_unique<HomePage>(conversationClient, personaClient, aiClient, over, &navigator,
                                          homeClock);
        page->resize(1200, 900);
        page->show();
    }
    void showPage() { showPage(&sync()); }

    template <typename T = QWidget> T *find(const QString &key)
    {
        runDeferredDeletes();
        return page->findChild<T *>(key);
    }
    QString statusOf(const char *key) { return find<StatusItem>(QString::fromLatin1(key))->value().text; }
    void click(const QString &key)
    {
        auto *button = find<QAbstractButton>(key);
        ASSERT_NE(button, nullptr) << key.toStdString();
        button->click();
    }
    // Answers every list call still waiting with empty lists.
    void answerAllEmpty()
    {
        conversationClient->listConversationsCalls.last().succeed(QList<Conversation>{});
        personaClient->listPersonasCalls.last().succeed(QList<Persona>{});
        aiClient->listCalls.last().succeed(QList<AiServiceConnection>{});
    }
    std::array<std::size_t, 3> callCounts() const
    {
        return {conversationClient->listConversationsCalls.count(), personaClient->listPersonasCalls.count(),
                aiClient->listCalls.count()};
    }

    std::shared_ptr<FakeConversationRepository> conversationClient =
        std::make_shared<FakeConversationRepository>();
    std::shared_ptr<FakePersonaRepository> personaClient = std::make_shared<FakePersonaRepository>();
    std::shared_ptr<FakeAiServiceRepository> aiClient = std::make_shared<FakeAiServiceRepository>();
    RecordingNavigator navigator;
    std::shared_ptr<FakeClock> homeClock = std::make_shared<FakeClock>(shanghai(15, 18, 30));
    std::unique_ptr<HomePage> page;

private:
    std::optional<QByteArray> m_oldZone;
};

TEST_F(HomePageTest, ShowsPinnedThenRecentConversationsAndTheNewestPersonas)
{
    showPage();
    EXPECT_NE(find(QStringLiteral("home-conversations-loading")), nullptr);
    EXPECT_NE(find(QStringLiteral("home-personas-loading")), nullptr);
    EXPECT_EQ(statusOf("home-chat-provider-status"), QStringLiteral("正在读取"));
    EXPECT_EQ(statusOf("home-image-provider-status"), QStringLiteral("正在读取"));
    EXPECT_EQ(callCounts(), (std::array<std::size_t, 3>{1, 1, 1}));
    EXPECT_EQ(conversationClient->listConversationsCalls.args.back().search, std::nullopt);
    EXPECT_EQ(conversationClient->listConversationsCalls.args.back().status, ConversationStatus::active);

    conversationClient->listConversationsCalls.at(0).succeed(QList<Conversation>{
        conversation("old", false, shanghai(12, 9, 0)),
        conversation("pin-old", true, shanghai(2, 9, 0)),
        conversation("today", false, shanghai(15, 9, 7)),
        // No message: its update time counts, and shows.
        conversation("quiet", false, std::nullopt, shanghai(14, 21, 45)),
        conversation("pin-new", true, shanghai(10, 9, 0)),
        conversation("oldest", false, shanghai(3, 9, 0)),
        conversation("older", false, shanghai(11, 9, 0)),
    });
    QList<Persona> personas;
    for (int i = 1; i <= 10; ++i)
        personas.append(
            persona(i, i == 9 ? std::optional<QString>(QStringLiteral("   ")) : QStringLiteral(" 描述 ")));
    personaClient->listPersonasCalls.at(0).succeed(personas);

    ASSERT_NE(find(QStringLiteral("home-conversations-list")), nullptr);
    QStringList order;
    for (auto *card : find(QStringLiteral("home-conversations-list"))->findChildren<ConversationCard *>())
        order.append(card->objectName().mid(QStringLiteral("home-conversation-").size()));
    EXPECT_EQ(order, (QStringList{"pin-new", "pin-old", "today", "quiet", "old"}));
    const auto timeOf = [this](const char *id) {
        return find<ElidedText>(QStringLiteral("home-conversation-time-") + QString::fromLatin1(id))->text();
    };
    EXPECT_EQ(timeOf("today"), QStringLiteral("今天 09:07"));
    EXPECT_EQ(timeOf("quiet"), QStringLiteral("昨天 21:45"));
    EXPECT_EQ(timeOf("old"), QStringLiteral("12月12日"));
    EXPECT_NE(find(QStringLiteral("home-conversation-pin-pin-new")), nullptr);
    EXPECT_EQ(find(QStringLiteral("home-conversation-pin-today")), nullptr);

    QStringList shown;
    for (auto *card : find(QStringLiteral("home-personas-list"))->findChildren<PersonaCard *>())
        shown.append(card->objectName());
    EXPECT_EQ(shown, (QStringList{"home-persona-p10", "home-persona-p9", "home-persona-p8", "home-persona-p7",
                                  "home-persona-p6", "home-persona-p5"}));
    EXPECT_EQ(find<ElidedText>(QStringLiteral("home-persona-description-p9"))->text(),
              QStringLiteral("尚未填写描述"));
    EXPECT_EQ(find<ElidedText>(QStringLiteral("home-persona-description-p8"))->text(),
              QStringLiteral("描述"));
    // The connections are still loading: the other sections did not wait for them.
    EXPECT_EQ(statusOf("home-chat-provider-status"), QStringLiteral("正在读取"));
    aiClient->listCalls.at(0).succeed(QList<AiServiceConnection>{validChat()});
    EXPECT_EQ(statusOf("home-chat-provider-status"), QStringLiteral("1 个可用"));
    EXPECT_EQ(statusOf("home-image-provider-status"), QStringLiteral("未配置"));
    EXPECT_EQ(find(QStringLiteral("home-chat-provider-status"))->accessibleName(),
              QStringLiteral("聊天模型：1 个可用"));
}

TEST_F(HomePageTest, EachSectionFailsOnItsOwnAndItsRetryReloadsOnlyItself)
{
    showPage();
    conversationClient->listConversationsCalls.at(0).fail(ChatRepositoryException(
        FailureKind::connectivity, QStringLiteral("网络连接中断，请检查网络后重试。")));
    personaClient->listPersonasCalls.at(0).fail(std::runtime_error("boom"));
    aiClient->listCalls.at(0).fail(std::runtime_error("boom"));

    auto *conversationsError = find<EmptySection>(QStringLiteral("home-conversations-error"));
    ASSERT_NE(conversationsError, nullptr);
    EXPECT_EQ(conversationsError->titleLabel()->text(), QStringLiteral("最近会话暂时无法加载"));
    EXPECT_EQ(conversationsError->messageLabel()->text(), QStringLiteral("网络连接中断，请检查网络后重试。"));
    auto *personasError = find<EmptySection>(QStringLiteral("home-personas-error"));
    ASSERT_NE(personasError, nullptr);
    EXPECT_EQ(personasError->messageLabel()->text(), QStringLiteral("人格加载失败，请检查网络后重试。"));
    EXPECT_EQ(statusOf("home-chat-provider-status"), QStringLiteral("读取失败"));
    EXPECT_EQ(statusOf("home-image-provider-status"), QStringLiteral("读取失败"));
    ASSERT_NE(find(QStringLiteral("home-chat-provider-retry")), nullptr);
    ASSERT_NE(find(QStringLiteral("home-image-provider-retry")), nullptr);
    EXPECT_EQ(find(QStringLiteral("home-chat-provider-retry"))->toolTip(),
              QStringLiteral("重新读取 AI 服务状态"));

    click(QStringLiteral("home-image-provider-retry"));
    EXPECT_EQ(callCounts(), (std::array<std::size_t, 3>{1, 1, 2}));
    EXPECT_EQ(statusOf("home-chat-provider-status"), QStringLiteral("正在读取"));
    EXPECT_EQ(statusOf("home-image-provider-status"), QStringLiteral("正在读取"));
    EXPECT_EQ(find(QStringLiteral("home-chat-provider-retry")), nullptr);
    aiClient->listCalls.at(1).fail(
        AiServiceRepositoryException(FailureKind::rejected, QStringLiteral("拒绝了")));
    EXPECT_EQ(statusOf("home-chat-provider-status"), QStringLiteral("读取失败"));
    EXPECT_EQ(page->connections().error, QStringLiteral("拒绝了"));
    click(QStringLiteral("home-chat-provider-retry"));
    aiClient->listCalls.at(2).succeed(QList<AiServiceConnection>{validChat()});
    EXPECT_EQ(statusOf("home-chat-provider-status"), QStringLiteral("1 个可用"));
    EXPECT_EQ(find(QStringLiteral("home-chat-provider-retry")), nullptr);

    click(QStringLiteral("home-conversations-retry"));
    EXPECT_EQ(callCounts(), (std::array<std::size_t, 3>{2, 1, 3}));
    EXPECT_NE(find(QStringLiteral("home-conversations-loading")), nullptr);
    EXPECT_NE(find(QStringLiteral("home-personas-error")), nullptr);
    conversationClient->listConversationsCalls.at(1).succeed(QList<Conversation>{});
    EXPECT_NE(find(QStringLiteral("home-conversations-empty")), nullptr);

    click(QStringLiteral("home-personas-retry"));
    EXPECT_EQ(callCounts(), (std::array<std::size_t, 3>{2, 2, 3}));
    personaClient->listPersonasCalls.at(1).succeed(QList<Persona>{});
    EXPECT_NE(find(QStringLiteral("home-personas-empty")), nullptr);
}

TEST_F(HomePageTest, OfflineOffersTheSyncRetryAndOnlyAnEpochChangeReloads)
{
    startAndSettle();
    showPage();
    answerAllEmpty();
    EXPECT_EQ(statusOf("home-sync-status"), QStringLiteral("已同步"));
    EXPECT_EQ(find(QStringLiteral("home-sync-retry")), nullptr);

    // A run that fails: the state changes, the epoch does not.
    transport->statusScript.push_back(
        []() -> SyncStatus { throw SyncTransportException(SyncFailureKind::connectivity); });
    run(sync().retryNow());
    settle();
    EXPECT_EQ(statusOf("home-sync-status"), QStringLiteral("离线"));
    EXPECT_EQ(find(QStringLiteral("home-sync-status"))->accessibleName(), QStringLiteral("数据同步：离线"));
    EXPECT_EQ(callCounts(), (std::array<std::size_t, 3>{1, 1, 1}));
    ASSERT_NE(find(QStringLiteral("home-sync-retry")), nullptr);
    EXPECT_EQ(find(QStringLiteral("home-sync-retry"))->toolTip(), QStringLiteral("重新同步"));

    // The retry runs the coordinator now; that run brings changes, so everything reloads.
    transport->changeScript.push_back(changes(ovrel::test::page({1}, QStringLiteral("c1"))));
    const int statusCalls = transport->statusCalls;
    click(QStringLiteral("home-sync-retry"));
    ASSERT_TRUE(waitUntil([&] { return sync().state() == CloudSyncState::synced; }));
    settle();
    EXPECT_GT(transport->statusCalls, statusCalls);
    EXPECT_EQ(sync().syncEpoch(), 1);
    EXPECT_EQ(page->syncEpoch(), 1);
    EXPECT_EQ(statusOf("home-sync-status"), QStringLiteral("已同步"));
    EXPECT_EQ(find(QStringLiteral("home-sync-retry")), nullptr);
    EXPECT_EQ(callCounts(), (std::array<std::size_t, 3>{2, 2, 2}));
}

TEST_F(HomePageTest, AConflictShowsWithoutARetry)
{
    startAndSettle();
    showPage();
    answerAllEmpty();
    transport->applyScript.push_back([](const ApplyMutationsRequest &) -> SyncMutationBatchResult {
        throw SyncTransportException(
            SyncFailureKind::conflict, 409,
            PublicSyncProblem({409, QStringLiteral("VERSION_CONFLICT"), QStringLiteral("冲突"), false}));
    });
    auto writer = enqueue(pendingRecords({"m1"}, "batch-1"));
    ASSERT_TRUE(waitUntil([&] { return writer->done; }));
    settle();
    EXPECT_EQ(statusOf("home-sync-status"), QStringLiteral("有冲突"));
    EXPECT_EQ(find(QStringLiteral("home-sync-retry")), nullptr);
}

TEST_F(HomePageTest, WithoutASyncServiceTheSyncItemStaysOfflineWithoutARetry)
{
    showPage(nullptr);
    answerAllEmpty();
    EXPECT_EQ(statusOf("home-sync-status"), QStringLiteral("离线"));
    EXPECT_EQ(find(QStringLiteral("home-sync-retry")), nullptr);
    EXPECT_EQ(page->syncEpoch(), 0);
}

TEST_F(HomePageTest, ReturningFromSettingsReloadsEverythingAndFromAConversationNothing)
{
    showPage();
    conversationClient->listConversationsCalls.at(0).succeed(
        QList<Conversation>{conversation("a", false, shanghai(15, 9, 0))});
    personaClient->listPersonasCalls.at(0).succeed(QList<Persona>{});
    aiClient->listCalls.at(0).succeed(QList<AiServiceConnection>{});

    auto *card = find<ConversationCard>(QStringLiteral("home-conversation-a"));
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card, Qt::LeftButton);
    ASSERT_EQ(navigator.calls.size(), 1u);
    EXPECT_EQ(navigator.calls[0].kind, Kind::push);
    EXPECT_EQ(navigator.calls[0].location, QStringLiteral("/chat/a"));
    navigator.completePush(0);
    EXPECT_EQ(callCounts(), (std::array<std::size_t, 3>{1, 1, 1}));

    click(QStringLiteral("home-configure-ai-services"));
    EXPECT_EQ(navigator.calls.back().location, QStringLiteral("/me/ai-services"));
    EXPECT_EQ(callCounts(), (std::array<std::size_t, 3>{1, 1, 1}));
    navigator.completePush(1);
    EXPECT_EQ(callCounts(), (std::array<std::size_t, 3>{2, 2, 2}));
    answerAllEmpty();

    click(QStringLiteral("home-new-chat"));
    EXPECT_EQ(navigator.calls.back().location, QStringLiteral("/new-chat"));
    click(QStringLiteral("home-conversations-start"));
    EXPECT_EQ(navigator.calls.back().location, QStringLiteral("/new-chat"));
    click(QStringLiteral("home-personas-manage"));
    EXPECT_EQ(navigator.calls.back().kind, Kind::push);
    EXPECT_EQ(navigator.calls.back().location, QStringLiteral("/new-chat"));
    click(QStringLiteral("home-conversations-view-all"));
    EXPECT_EQ(navigator.goLocations(), (std::vector<QString>{QStringLiteral("/conversations")}));
    EXPECT_EQ(callCounts(), (std::array<std::size_t, 3>{2, 2, 2}));
}

TEST_F(HomePageTest, AnswersAndReturnsAfterThePageIsGoneChangeNothing)
{
    showPage();
    click(QStringLiteral("home-new-chat"));
    page.reset();
    runDeferredDeletes();
    navigator.completePush(0);
    conversationClient->listConversationsCalls.at(0).succeed(
        QList<Conversation>{conversation("a", true, std::nullopt)});
    personaClient->listPersonasCalls.at(0).fail(std::runtime_error("late"));
    aiClient->listCalls.at(0).succeed(QList<AiServiceConnection>{validChat()});
    EXPECT_EQ(callCounts(), (std::array<std::size_t, 3>{1, 1, 1}));
    // The coordinator's later notifications reach no page.
    startAndSettle();
    EXPECT_EQ(callCounts(), (std::array<std::size_t, 3>{1, 1, 1}));
}

TEST_F(HomePageTest, AnotherCoordinatorIsFollowedAndReloadsEverything)
{
    showPage();
    answerAllEmpty();
    std::unique_ptr<SyncCoordinator> other = makeCoordinator(store);
    page->replaceCollaborators(conversationClient, personaClient, aiClient, other.get());
    EXPECT_EQ(callCounts(), (std::array<std::size_t, 3>{2, 2, 2}));
    answerAllEmpty();
    // The old one is not listened to any more.
    startAndSettle();
    EXPECT_EQ(callCounts(), (std::array<std::size_t, 3>{2, 2, 2}));
    EXPECT_EQ(statusOf("home-sync-status"), QStringLiteral("离线"));
    // The same collaborators again change nothing.
    page->replaceCollaborators(conversationClient, personaClient, aiClient, other.get());
    EXPECT_EQ(callCounts(), (std::array<std::size_t, 3>{2, 2, 2}));
    page.reset();
    other.reset();
}

TEST(HomeViews, TheSyncRetryStaysThroughTheCoordinatorsOwnAttempts)
{
    StatusStrip strip;
    strip.show();
    int retries = 0;
    const auto inputsFor = [&retries](CloudSyncState state) {
        StatusStrip::Inputs inputs;
        inputs.loading = false;
        inputs.syncState = state;
        inputs.retrySync = [&retries] { ++retries; };
        return inputs;
    };
    const auto retry = [&strip] {
        return strip.findChild<QAbstractButton *>(QStringLiteral("home-sync-retry"));
    };
    strip.setInputs(inputsFor(CloudSyncState::synced));
    strip.setInputs(inputsFor(CloudSyncState::syncing));
    EXPECT_EQ(retry(), nullptr); // a run that did not start offline offers nothing

    // Offline, then the attempts every few seconds: one button the whole time, never made anew.
    strip.setInputs(inputsFor(CloudSyncState::offline));
    const QPointer<QAbstractButton> button = retry();
    ASSERT_NE(button, nullptr);
    QCoreApplication::processEvents(); // a widget added to a shown layout shows from the event loop
    for (int attempt = 0; attempt < 3; ++attempt) {
        strip.setInputs(inputsFor(CloudSyncState::syncing));
        EXPECT_EQ(retry(), button.data());
        QCoreApplication::processEvents();
        EXPECT_TRUE(button->isVisible());
        strip.setInputs(inputsFor(CloudSyncState::offline));
        EXPECT_EQ(retry(), button.data());
    }
    EXPECT_EQ(button->toolTip(), QStringLiteral("重新同步"));
    button->click();
    EXPECT_EQ(retries, 1);

    // An attempt that succeeds, or ends in a conflict, takes it away.
    for (CloudSyncState end : {CloudSyncState::synced, CloudSyncState::conflict}) {
        strip.setInputs(inputsFor(CloudSyncState::offline));
        strip.setInputs(inputsFor(CloudSyncState::syncing));
        strip.setInputs(inputsFor(end));
        EXPECT_EQ(retry(), nullptr);
        strip.setInputs(inputsFor(CloudSyncState::syncing));
        EXPECT_EQ(retry(), nullptr);
    }
    runDeferredDeletes();
}

TEST(HomeViews, WidthRulesApplyOnResize)
{
    StatusStrip strip;
    strip.resize(619, 200);
    strip.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(strip.isSideBySide());
    strip.resize(620, 200);
    QCoreApplication::processEvents();
    EXPECT_TRUE(strip.isSideBySide());

    QList<Persona> personas;
    for (int i = 1; i <= 3; ++i)
        personas.append(persona(i, std::nullopt));
    PersonaGrid grid(personas);
    grid.resize(719, 400);
    grid.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(grid.columns(), 1);
    EXPECT_EQ(grid.cards()[0]->width(), 719);
    grid.resize(720, 400);
    QCoreApplication::processEvents();
    grid.layout()->activate();
    EXPECT_EQ(grid.columns(), 2);
    EXPECT_EQ(grid.cards()[0]->width(), 354);
    EXPECT_EQ(grid.cards()[1]->width(), 354);
    EXPECT_EQ(grid.cards()[2]->width(), 354);
}

} // namespace
} // namespace ovrel::test
