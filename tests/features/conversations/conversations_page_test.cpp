#include "conversations_page_fixture.h"
#include "features/chat_client/chat_repository_exception.h"
#include "widgets/buttons.h"
#include "widgets/empty_section.h"
#include "widgets/page_frame.h"
#include "widgets/progress_ring.h"
#include "widgets/snack_bar_host.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

namespace ovrel::test {
namespace {

QList<Conversation> sampleList()
{
    return {conversation(QStringLiteral("p1"), QStringLiteral("置顶一"), true),
            conversation(QStringLiteral("p2"), QStringLiteral("置顶二"), true),
            conversation(QStringLiteral("u1"), QStringLiteral("普通一")),
            conversation(QStringLiteral("u2"), QStringLiteral("普通二"))};
}

QString visibleSection(QWidget *page)
{
    for (auto *section : page->findChildren<EmptySection *>())
        if (section->isVisible())
            return section->objectName();
    return QString();
}

// ---- search, submit, filter and the request counter

TEST_F(ConversationsPageTest, TypingWaitsForTheLastKeyAndACaretMoveSearchesToo)
{
    showWith(sampleList());
    QLineEdit *field = page().searchField();
    for (const char *key : {"a", "b", "c"}) {
        QTest::keyClicks(field, QString::fromLatin1(key));
        ASSERT_EQ(timers->armed().size(), 1u) << "each key restarts the one timer";
        EXPECT_EQ(timers->armed().front()->delay, std::chrono::milliseconds(350));
    }
    EXPECT_EQ(client->listConversationsCalls.count(), 1u);
    timers->fire();
    ASSERT_EQ(client->listConversationsCalls.count(), 2u);
    EXPECT_EQ(client->listConversationsCalls.args.back().search, QStringLiteral("abc"));
    client->listConversationsCalls.last().succeed({});

    field->setCursorPosition(1);
    ASSERT_EQ(timers->armed().size(), 1u);
    EXPECT_EQ(client->listConversationsCalls.count(), 2u);
    timers->fire();
    EXPECT_EQ(client->listConversationsCalls.count(), 3u);
    EXPECT_TRUE(timers->armed().empty());
}

TEST_F(ConversationsPageTest, ReturnLoadsAtOnceAndThePendingTimerLoadsAgainWinning)
{
    for (bool olderAnswersLast : {false, true}) {
        SCOPED_TRACE(olderAnswersLast);
        m_page.reset();
        drain();
        client = std::make_shared<FakeConversationRepository>();
        showWith({});
        QTest::keyClicks(page().searchField(), QStringLiteral("x"));
        QTest::keyClick(page().searchField(), Qt::Key_Return);
        ASSERT_EQ(client->listConversationsCalls.count(), 2u) << "Return loads at once";
        ASSERT_EQ(timers->armed().size(), 1u) << "and leaves the timer alone";
        timers->fire();
        ASSERT_EQ(client->listConversationsCalls.count(), 3u);
        const QList<Conversation> first{conversation(QStringLiteral("a"), QStringLiteral("A"))};
        const QList<Conversation> second{conversation(QStringLiteral("b"), QStringLiteral("B"))};
        if (olderAnswersLast) {
            client->listConversationsCalls.at(2).succeed(second);
            client->listConversationsCalls.at(1).succeed(first);
        } else {
            client->listConversationsCalls.at(1).succeed(first);
            client->listConversationsCalls.at(2).succeed(second);
        }
        EXPECT_EQ(ids(), QStringList{QStringLiteral("b")});
        EXPECT_FALSE(page().isLoading());
    }
}

TEST_F(ConversationsPageTest, AnOvertakenAnswerIsDroppedEvenWhenTheNewerLoadFails)
{
    showWith(sampleList());
    page().setStatusFilter(ConversationStatus::archived);
    page().setStatusFilter(ConversationStatus::active);
    ASSERT_EQ(client->listConversationsCalls.count(), 3u);
    EXPECT_EQ(client->listConversationsCalls.args[1].status, ConversationStatus::archived);
    client->listConversationsCalls.at(2).fail(ChatRepositoryException(
        FailureKind::connectivity, QStringLiteral("网络连接中断，请检查网络后重试。")));
    client->listConversationsCalls.at(1).succeed({conversation(QStringLiteral("old"), QStringLiteral("旧"))});
    EXPECT_EQ(page().loadError(), QStringLiteral("网络连接中断，请检查网络后重试。"));
    EXPECT_EQ(visibleSection(&page()), QStringLiteral("conversation-load-error"));
    EXPECT_EQ(ids().size(), 4) << "the last list stays in memory";

    // Any other failure has the page's own text; a retry brings the list back.
    auto *retry = page().findChild<QPushButton *>(QStringLiteral("conversation-retry"));
    ASSERT_NE(retry, nullptr);
    retry->click();
    client->listConversationsCalls.last().fail(std::runtime_error("boom"));
    EXPECT_EQ(page().loadError(), QStringLiteral("会话加载失败，请检查网络后重试。"));
    EXPECT_EQ(
        page().findChild<EmptySection *>(QStringLiteral("conversation-load-error"))->messageLabel()->text(),
        QStringLiteral("会话加载失败，请检查网络后重试。"));
    retry->click();
    client->listConversationsCalls.last().succeed(sampleList());
    EXPECT_FALSE(page().loadError());
    EXPECT_TRUE(page().rowColumn()->isVisible());
}

TEST_F(ConversationsPageTest, TheFilterLoadsAtOnceKeepingTheSearchText)
{
    showWith(sampleList());
    page().searchField()->setText(QStringLiteral("  山 "));
    page().findChild<QPushButton *>(QStringLiteral("conversation-filter-archived"))->click();
    ASSERT_EQ(client->listConversationsCalls.count(), 2u);
    EXPECT_EQ(client->listConversationsCalls.args.back().status, ConversationStatus::archived);
    EXPECT_EQ(client->listConversationsCalls.args.back().search, QStringLiteral("  山 "))
        << "the client trims";
    EXPECT_TRUE(page().isLoading());
    EXPECT_FALSE(page().rowColumn()->isVisible()) << "the list is hidden while loading";
    EXPECT_TRUE(page().findChild<QWidget *>(QStringLiteral("conversation-loading"))->isVisible());
}

TEST_F(ConversationsPageTest, BlankAndUnmatchedSearchesShowTheTextsOfTheTable)
{
    struct Case
    {
        const char *search;
        ConversationStatus filter;
        const char *section;
        bool newChat;
    };
    const Case cases[] = {
        {"   ", ConversationStatus::active, "conversation-empty-active", true},
        {"   ", ConversationStatus::archived, "conversation-empty-archived", false},
        {"", ConversationStatus::active, "conversation-empty-active", true},
        {" zz", ConversationStatus::active, "conversation-no-match", true},
        {"zz", ConversationStatus::archived, "conversation-no-match-archived", false},
    };
    showWith({});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.section);
        page().searchField()->setText(QString::fromLatin1(c.search));
        page().setStatusFilter(c.filter);
        page().load();
        client->listConversationsCalls.last().succeed({});
        EXPECT_EQ(visibleSection(&page()), QString::fromLatin1(c.section));
        auto *clear = page().findChild<QWidget *>(QStringLiteral("conversation-search-clear"));
        EXPECT_EQ(clear->isVisible(), *c.search != '\0') << "shown for any untrimmed text";
        auto *section = page().findChild<EmptySection *>(QString::fromLatin1(c.section));
        EXPECT_EQ(section->action() != nullptr, c.newChat);
    }
    auto *noMatch = page().findChild<EmptySection *>(QStringLiteral("conversation-no-match"));
    EXPECT_EQ(noMatch->titleLabel()->text(), QStringLiteral("没有匹配的会话"));
    // The clear button empties the field, which searches again after the delay.
    page().searchField()->setText(QStringLiteral("abc"));
    const std::size_t before = client->listConversationsCalls.count();
    page().findChild<QAbstractButton *>(QStringLiteral("conversation-search-clear"))->click();
    EXPECT_TRUE(page().searchField()->text().isEmpty());
    EXPECT_EQ(client->listConversationsCalls.count(), before);
    timers->fire();
    EXPECT_EQ(client->listConversationsCalls.count(), before + 1);
}

// ---- changes of one conversation

TEST_F(ConversationsPageTest, ArchivingUnderActiveAndRestoringUnderArchivedRemoveTheRow)
{
    showWith(sampleList());
    choose(QStringLiteral("u1"), QStringLiteral("conversation-archive-"));
    settleWrites();
    EXPECT_EQ(ids(), (QStringList{"p1", "p2", "u2"}));
    const QList<OutboxRecord> stored = run(store->listForAccount(kAccount));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.front().resourceType(), QStringLiteral("CONVERSATION"));
    EXPECT_EQ(stored.front().baseVersion(), 3);
    EXPECT_TRUE(
        stored.front().canonicalPayload().contains(QStringLiteral("\"patch\":{\"status\":\"ARCHIVED\"}")))
        << stored.front().canonicalPayload().toStdString();

    page().setStatusFilter(ConversationStatus::archived);
    client->listConversationsCalls.last().succeed(
        {conversation(QStringLiteral("a1"), QStringLiteral("归档一"), false, ConversationStatus::archived),
         conversation(QStringLiteral("a2"), QStringLiteral("归档二"), false, ConversationStatus::archived)});
    choose(QStringLiteral("a1"), QStringLiteral("conversation-restore-"));
    settleWrites();
    EXPECT_EQ(ids(), QStringList{QStringLiteral("a2")});
}

TEST_F(ConversationsPageTest, UnpinningTheFirstPinnedMovesItBehindTheOtherPinnedOnes)
{
    showWith(sampleList());
    choose(QStringLiteral("p1"), QStringLiteral("conversation-pin-"));
    settleWrites();
    EXPECT_EQ(ids(), (QStringList{"p2", "p1", "u1", "u2"}));
    EXPECT_FALSE(page().conversations()[1].pinned);
    EXPECT_EQ(page().conversations()[1].version, 4);
    EXPECT_EQ(client->listConversationsCalls.count(), 1u) << "no reload";
    // Pinning the last one puts it behind p2, the one still pinned.
    choose(QStringLiteral("u2"), QStringLiteral("conversation-pin-"));
    settleWrites();
    EXPECT_EQ(ids(), (QStringList{"p2", "u2", "p1", "u1"}));
    ASSERT_NE(row(QStringLiteral("u2")), nullptr);
    EXPECT_TRUE(row(QStringLiteral("u2"))->conversation().pinned);
}

// An answer not in pinned-first order: a change puts the whole list in that order, stably.
TEST_F(ConversationsPageTest, AChangeOrdersAnAnswerThatWasNotPinnedFirst)
{
    showWith({conversation(QStringLiteral("u1"), QStringLiteral("普通一")),
              conversation(QStringLiteral("p1"), QStringLiteral("置顶一"), true),
              conversation(QStringLiteral("u2"), QStringLiteral("普通二"))});
    choose(QStringLiteral("u2"), QStringLiteral("conversation-pin-"));
    settleWrites();
    EXPECT_EQ(ids(), (QStringList{"p1", "u2", "u1"}));
}

TEST_F(ConversationsPageTest, TwoQuickChoicesOnOneRowMakeOneChangeAndTheRowShowsBusy)
{
    devices->hold = true;
    showWith(sampleList());
    choose(QStringLiteral("u1"), QStringLiteral("conversation-pin-"));
    ConversationRow *busy = row(QStringLiteral("u1"));
    ASSERT_NE(busy, nullptr);
    EXPECT_TRUE(busy->busyRing()->isVisible());
    EXPECT_FALSE(busy->menuButton()->isVisible());
    choose(QStringLiteral("u1"), QStringLiteral("conversation-pin-"));
    choose(QStringLiteral("u1"), QStringLiteral("conversation-archive-"));
    EXPECT_EQ(devices->held.count(), 1u);

    // A tap on a busy row opens nothing; another row's change runs alongside.
    QTest::mouseClick(busy, Qt::LeftButton, {}, QPoint(100, 30));
    EXPECT_TRUE(navigator.calls.empty());
    choose(QStringLiteral("u2"), QStringLiteral("conversation-archive-"));
    EXPECT_EQ(devices->held.count(), 2u);

    devices->held.at(0).succeed(sampleDevice());
    devices->held.at(1).succeed(sampleDevice());
    settleWrites();
    EXPECT_EQ(run(store->listForAccount(kAccount)).size(), 2);
    EXPECT_EQ(ids(), (QStringList{"p1", "p2", "u1"}));
    EXPECT_TRUE(page().conversations()[2].pinned);
    EXPECT_TRUE(row(QStringLiteral("u1"))->menuButton()->isVisible());
}

TEST_F(ConversationsPageTest, AFailedWriteShowsTheTextAndKeepsTheRow)
{
    showWith(sampleList());
    account.reset(); // signed out: the writer refuses
    choose(QStringLiteral("u1"), QStringLiteral("conversation-archive-"));
    settleWrites();
    EXPECT_EQ(page().snackBars()->currentMessage(), ConversationsPage::failureText());
    EXPECT_EQ(ids(), (QStringList{"p1", "p2", "u1", "u2"}));

    // The account changing while the change is prepared: the same text, queued behind the first.
    account = kAccount;
    devices->hold = true;
    choose(QStringLiteral("u2"), QStringLiteral("conversation-pin-"));
    account = QStringLiteral("account-2");
    devices->held.last().succeed(sampleDevice());
    settleWrites();
    EXPECT_EQ(page().snackBars()->waitingCount(), 1);
    EXPECT_FALSE(page().conversations()[3].pinned);
}

TEST_F(ConversationsPageTest, WithoutAWriterEveryChangeFailsAsAFailedWrite)
{
    ConversationsPageOptions options;
    options.clock = clock;
    options.timers = timers;
    m_page = std::make_unique<ConversationsPage>(client.get(), nullptr, nullptr, &navigator, options);
    m_page->resize(1000, 800);
    showWith(sampleList());
    choose(QStringLiteral("p1"), QStringLiteral("conversation-pin-"));
    settleWrites();
    EXPECT_EQ(page().snackBars()->currentMessage(), ConversationsPage::failureText());
    EXPECT_EQ(ids().size(), 4);
}

TEST_F(ConversationsPageTest, MenuItemsFollowTheConversationsOwnStatus)
{
    QList<Conversation> list = sampleList();
    list.append(conversation(QStringLiteral("a1"), QStringLiteral("已归档但列在进行中"), false,
                             ConversationStatus::archived));
    showWith(list);
    EXPECT_EQ(menuItems(QStringLiteral("p1")), (QStringList{"取消置顶", "归档"}));
    EXPECT_EQ(menuItems(QStringLiteral("u1")), (QStringList{"置顶", "归档"}));
    EXPECT_EQ(menuItems(QStringLiteral("a1")), QStringList{QStringLiteral("恢复会话")});
    ConversationRow *shown = row(QStringLiteral("u1"));
    EXPECT_EQ(shown->menuButton()->objectName(), QStringLiteral("conversation-actions-u1"));
    EXPECT_EQ(shown->menuButton()->toolTip(), QStringLiteral("会话操作"));

    // Restoring it under "进行中" keeps it, now active.
    choose(QStringLiteral("a1"), QStringLiteral("conversation-restore-"));
    settleWrites();
    EXPECT_EQ(ids().size(), 5);
    EXPECT_EQ(menuItems(QStringLiteral("a1")), (QStringList{"置顶", "归档"}));
}

TEST_F(ConversationsPageTest, TapsOpenTheConversationAndNewChat)
{
    showWith(sampleList());
    QTest::mouseClick(row(QStringLiteral("u2")), Qt::LeftButton, {}, QPoint(100, 30));
    page().findChild<QPushButton *>(QStringLiteral("conversation-new-chat"))->click();
    ASSERT_EQ(navigator.calls.size(), 2u);
    EXPECT_EQ(navigator.calls[0].kind, NavigationCall::Kind::push);
    EXPECT_EQ(navigator.calls[0].location, QStringLiteral("/chat/u2"));
    EXPECT_EQ(navigator.calls[1].location, QStringLiteral("/new-chat"));
}

// The row the user is on keeps the focus while the rows under it are rebound to other
// conversations: after a row action, through a reload, and back from the conversation it opened.
TEST_F(ConversationsPageTest, TheFocusStaysOnTheConversationTheUserWasOn)
{
    showWith(sampleList());
    const auto focused = [this] { return page().window()->focusWidget(); };

    // Pinned, u2 moves up a place: the focus goes with it, off the row widget that now shows u1.
    row(QStringLiteral("u2"))->setFocus();
    choose(QStringLiteral("u2"), QStringLiteral("conversation-pin-"));
    settleWrites();
    ASSERT_EQ(ids(), (QStringList{"p1", "p2", "u2", "u1"}));
    EXPECT_EQ(focused(), row(QStringLiteral("u2")));

    // From its menu button; archived, it leaves: the row that took its place has the focus.
    row(QStringLiteral("u2"))->menuButton()->setFocus();
    choose(QStringLiteral("u2"), QStringLiteral("conversation-archive-"));
    settleWrites();
    ASSERT_EQ(ids(), (QStringList{"p1", "p2", "u1"}));
    EXPECT_EQ(focused(), row(QStringLiteral("u1")));

    // A reload hides the rows meanwhile: the page holds the focus, not the next control outside.
    row(QStringLiteral("p2"))->menuButton()->setFocus();
    page().load();
    EXPECT_TRUE(focused() == page().findChild<PageFrame *>() || focused() == nullptr);
    client->listConversationsCalls.last().succeed(
        {conversation(QStringLiteral("n1"), QStringLiteral("新的")), sampleList()[1], sampleList()[0]});
    layoutNow();
    ASSERT_NE(row(QStringLiteral("p2")), nullptr);
    EXPECT_EQ(focused(), row(QStringLiteral("p2"))->menuButton());

    // Back from the conversation a row opened: on that row.
    ConversationRow *opened = row(QStringLiteral("p1"));
    opened->setFocus();
    QTest::keyClick(opened, Qt::Key_Return);
    ASSERT_EQ(navigator.calls.back().location, QStringLiteral("/chat/p1"));
    page().hide();
    page().show();
    EXPECT_EQ(focused(), row(QStringLiteral("p1")));
}

TEST_F(ConversationsPageTest, TabReachesEachRowsMenuButtonAndTheMenuKeysOpenTheMenu)
{
    showWith(sampleList());
    ConversationRow *first = row(QStringLiteral("p1"));
    ConversationRow *second = row(QStringLiteral("p2"));
    const auto focused = [this] { return page().window()->focusWidget(); };
    first->setFocus();
    QTest::keyClick(first, Qt::Key_Tab);
    EXPECT_EQ(focused(), first->menuButton());
    QTest::keyClick(focused(), Qt::Key_Tab);
    EXPECT_EQ(focused(), second);
    QTest::keyClick(focused(), Qt::Key_Backtab);
    EXPECT_EQ(focused(), first->menuButton());
    EXPECT_EQ(first->menuButton()->accessibleName(),
              QStringLiteral("会话操作：") + first->conversation().title);
    EXPECT_TRUE(first->accessibleName().startsWith(QStringLiteral("已置顶，")));

    struct Case
    {
        const char *what;
        QWidget *focused;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {
        {"the menu key on the row", first, Qt::Key_Menu, Qt::NoModifier},
        {"Shift+F10 on the row", first, Qt::Key_F10, Qt::ShiftModifier},
        {"the menu key on its menu button", first->menuButton(), Qt::Key_Menu, Qt::NoModifier},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.focused->setFocus();
        QTest::keyClick(c.focused, c.key, c.modifiers);
        EXPECT_TRUE(first->menu()->isVisible());
        EXPECT_EQ(first->menu()->activeAction(), first->menu()->actions().first());
        first->menu()->hide();
    }
}

TEST(ConversationRelativeLabel, TodayShowsTheTimeOtherDaysTheDateWithoutYear)
{
    const QDateTime now = QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::LocalTime);
    const auto local = [](int year, int month, int day, int hour, int minute) {
        return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime).toUTC();
    };
    struct Case
    {
        std::optional<QDateTime> lastMessage;
        QDateTime updated;
        const char *label;
    };
    const Case cases[] = {
        {local(2026, 12, 15, 9, 5), local(2020, 1, 1, 0, 0), "09:05"},
        {local(2026, 12, 15, 0, 0), local(2020, 1, 1, 0, 0), "00:00"},
        {local(2026, 12, 14, 23, 59), local(2026, 12, 15, 8, 0), "12月14日"},
        {std::nullopt, local(2026, 12, 15, 8, 30), "08:30"},
        {std::nullopt, local(2025, 1, 3, 8, 30), "1月3日"},
        {local(2025, 12, 15, 10, 0), local(2026, 12, 15, 8, 0), "12月15日"},
    };
    for (const Case &c : cases) {
        Conversation subject = conversation(QStringLiteral("c"), QStringLiteral("t"));
        subject.lastMessageAt = c.lastMessage;
        subject.updatedAt = c.updated;
        EXPECT_EQ(conversationRelativeLabel(subject, now.toUTC()), QString::fromUtf8(c.label));
    }
}

// ---- the sync epoch and replaced collaborators

TEST_F(ConversationsPageTest, AnEpochChangeReloadsANotificationWithoutOneDoesNot)
{
    showWith(sampleList());
    transport->changePages = {{7}};
    run(coordinator->start(kAccount));
    ASSERT_EQ(coordinator->syncEpoch(), 1);
    EXPECT_EQ(client->listConversationsCalls.count(), 2u) << "the state changes alone did not load";
    EXPECT_EQ(page().seenSyncEpoch(), 1);
    run(coordinator->retryNow());
    EXPECT_EQ(coordinator->syncEpoch(), 1);
    EXPECT_EQ(client->listConversationsCalls.count(), 2u);
}

TEST_F(ConversationsPageTest, ReplacedCollaboratorsMoveTheListenerAndLoadOnlyForClientOrCoordinator)
{
    showWith(sampleList());
    std::unique_ptr<SyncCoordinator> other = makeCoordinator();
    transport->changePages = {{3}};
    run(other->start(kAccount));
    ASSERT_EQ(other->syncEpoch(), 1);

    page().replaceCollaborators(client.get(), other.get(), writer.get());
    EXPECT_EQ(page().seenSyncEpoch(), 1);
    EXPECT_EQ(client->listConversationsCalls.count(), 2u);
    client->listConversationsCalls.last().succeed(sampleList());

    // The old coordinator is no longer listened to; the new one is.
    transport->changePages = {{4}};
    run(coordinator->start(kAccount));
    ASSERT_EQ(coordinator->syncEpoch(), 1);
    EXPECT_EQ(client->listConversationsCalls.count(), 2u);
    transport->changePages = {{5}};
    run(other->retryNow());
    ASSERT_EQ(other->syncEpoch(), 2);
    EXPECT_EQ(client->listConversationsCalls.count(), 3u);

    // A new writer alone loads nothing; a new chat client loads through it.
    OutboxMutationWriter newWriter(other.get(), [] { return std::optional<QString>(kAccount); });
    page().replaceCollaborators(client.get(), other.get(), &newWriter);
    EXPECT_EQ(client->listConversationsCalls.count(), 3u);
    FakeConversationRepository otherClient;
    page().replaceCollaborators(&otherClient, other.get(), &newWriter);
    EXPECT_EQ(client->listConversationsCalls.count(), 3u);
    EXPECT_EQ(otherClient.listConversationsCalls.count(), 1u);
    m_page.reset();
    otherClient.listConversationsCalls.last().succeed({});
}

TEST_F(ConversationsPageTest, DisposeWithALoadATimerAndAWritePendingChangesNothing)
{
    devices->hold = true;
    showWith(sampleList());
    choose(QStringLiteral("u1"), QStringLiteral("conversation-archive-"));
    QTest::keyClicks(page().searchField(), QStringLiteral("q"));
    page().load();
    ASSERT_EQ(timers->armed().size(), 1u);
    const std::shared_ptr<FakeTimers::Entry> timer = timers->armed().front();
    m_page.reset();
    EXPECT_TRUE(timer->cancelled);
    client->listConversationsCalls.last().succeed(sampleList());
    devices->held.last().succeed(sampleDevice());
    transport->changePages = {{9}};
    run(coordinator->start(kAccount));
    settle();
    EXPECT_EQ(client->listConversationsCalls.count(), 2u);
}

// ---- the virtual column

TEST_F(ConversationsPageTest, RowsExistOnlyForTheViewportAndAreReusedWhileScrolling)
{
    QList<Conversation> many;
    for (int i = 0; i < 1000; ++i)
        many.append(conversation(QStringLiteral("c%1").arg(i), QStringLiteral("会话 %1").arg(i)));
    showWith(many);
    ConversationRowColumn *column = page().rowColumn();
    EXPECT_EQ(column->height(), ConversationRowColumn::heightFor(1000));
    EXPECT_EQ(column->heightFor(3), 3 * 72 + 2 * 8);
    const auto check = [&] {
        EXPECT_GT(column->visibleRowCount(), 0);
        EXPECT_LE(column->realisedCount(), column->visibleRowCount() + 4);
        for (const auto &[index, shown] : column->realisedRows())
            EXPECT_EQ(shown->objectName(), QStringLiteral("conversation-row-c%1").arg(index));
    };
    check();
    EXPECT_NE(row(QStringLiteral("c0")), nullptr);
    EXPECT_EQ(row(QStringLiteral("c500")), nullptr);
    const std::vector<std::pair<qsizetype, ConversationRow *>> before = column->realisedRows();

    QScrollBar *bar = page().frame()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    layoutNow();
    check();
    EXPECT_EQ(row(QStringLiteral("c0")), nullptr);
    const auto after = column->realisedRows();
    ASSERT_FALSE(after.empty());
    EXPECT_GT(after.front().first, 400);
    EXPECT_LT(after.back().first, 600);
    int reused = 0;
    for (const auto &[index, shown] : after)
        for (const auto &[oldIndex, old] : before)
            reused += shown == old ? 1 : 0;
    EXPECT_GT(reused, 0);
    // A tap on a reused row opens the conversation it shows now.
    QTest::mouseClick(after.front().second, Qt::LeftButton, {}, QPoint(100, 30));
    ASSERT_EQ(navigator.calls.size(), 1u);
    EXPECT_EQ(navigator.calls[0].location, QStringLiteral("/chat/c%1").arg(after.front().first));
}

} // namespace
} // namespace ovrel::test
