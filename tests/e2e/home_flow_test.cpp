/*
 * Checks the home page against the service's seeded data and through a sync failure with its
 * recovery. The fixture adds a polling check on status items and clears the scripted sync fault
 * after each test. In the failure test the fault is set before sign-in and lifted before the retry
 * is clicked, and that order decides which status appears.
 */
#include "e2e_fixture.h"
#include "features/home/home_views.h"
#include "support/task_runner.h"

namespace ovrel::test {
namespace {

class HomeFlow : public EndToEnd
{
protected:
    void TearDown() override
    {
        // TearDown also runs after a failed ASSERT, so a test that stops halfway does not leave
        // its fault behind.
        service().scriptFaults(boost::json::object{{"fail_sync", 0}});
        EndToEnd::TearDown();
    }

    bool waitForStatus(const char *key, const char *value)
    {
        // The item is looked up again on each poll, so one that does not exist yet counts as not
        // ready rather than as a failure.
        const QString expected = QString::fromUtf8(value);
        return waitUntil([&] {
            auto *item = find<StatusItem>(QString::fromLatin1(key));
            return item && item->value().text == expected;
        });
    }
};

TEST_F(HomeFlow, TheHomeTabShowsTheSeededServicesConversationsAndPersonas)
{
    signInAsDemo();
    ASSERT_TRUE(waitForLocation(QStringLiteral("/home")));
    EXPECT_TRUE(waitForStatus("home-chat-provider-status", "1 个可用"));
    EXPECT_TRUE(waitForStatus("home-image-provider-status", "1 个可用"));
    EXPECT_TRUE(waitForStatus("home-sync-status", "已同步"));
    QWidget *list = waitFor(QStringLiteral("home-conversations-list"));
    ASSERT_NE(list, nullptr);
    const QList<ConversationCard *> cards = list->findChildren<ConversationCard *>();
    // An ASSERT, as cards[0] is read next. There, mid(18) cuts the 18 characters of
    // "home-conversation-" from the card's name, leaving the id that ends the pin's name.
    ASSERT_EQ(cards.size(), 5);
    // The pinned one leads.
    EXPECT_NE(cards[0]->findChild<QWidget *>(QStringLiteral("home-conversation-pin-") +
                                             cards[0]->objectName().mid(18)),
              nullptr);
    QWidget *personas = waitFor(QStringLiteral("home-personas-list"));
    ASSERT_NE(personas, nullptr);
    EXPECT_EQ(personas->findChildren<PersonaCard *>().size(), 4);

    click(QStringLiteral("home-conversations-view-all"));
    EXPECT_TRUE(waitForLocation(QStringLiteral("/conversations")));
}

TEST_F(HomeFlow, AFailingSyncServiceShowsOfflineAndTheRetryBringsItBack)
{
    service().scriptFaults(boost::json::object{{"fail_sync", 503}});
    signInAsDemo();
    ASSERT_TRUE(waitForLocation(QStringLiteral("/home")));
    ASSERT_TRUE(waitForStatus("home-sync-status", "离线"));
    ASSERT_NE(waitFor(QStringLiteral("home-sync-retry")), nullptr);

    service().scriptFaults(boost::json::object{{"fail_sync", 0}});
    click(QStringLiteral("home-sync-retry"));
    EXPECT_TRUE(waitForStatus("home-sync-status", "已同步"));
    EXPECT_TRUE(waitUntil([&] { return find(QStringLiteral("home-sync-retry")) == nullptr; }));
}

} // namespace
} // namespace ovrel::test
