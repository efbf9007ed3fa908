/*
 * Walks the new-chat page through creating a persona and starting a conversation, and through
 * renaming the persona already selected. Both tests open the page by its route, go to the persona
 * editor and come back, then read the result from the same page object. The service's request
 * record shows which path a save took: a new persona is posted directly, a rename goes out as a
 * sync mutation.
 */
#include "core/async.h"
#include "e2e_fixture.h"
#include "features/new_chat/new_chat_page.h"
#include "support/task_runner.h"

#include <QLineEdit>

namespace ovrel::test {
namespace {

class NewChatFlow : public EndToEnd
{
protected:
    NewChatPage *openNewChat()
    {
        // The home page's entry is not part of this flow: the route is opened as it would open it.
        detail::observe(app()->router()->push(QStringLiteral("/new-chat")),
                        std::make_shared<Observed<std::any>>());
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
        // return a pointer. Callers therefore check the result for null.
        EXPECT_TRUE(waitForLocation(QStringLiteral("/new-chat")));
        EXPECT_NE(waitFor(QStringLiteral("create-persona-button")), nullptr);
        return find<NewChatPage>(QStringLiteral("new-chat-page"));
    }

    // Needs a focused widget, so click the field first. What is typed next then replaces the old
    // text instead of adding to it.
    void selectAllInFocus() { QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier); }
};

TEST_F(NewChatFlow, CreateAPersonaWithASceneAndStartAConversation)
{
    signInAsDemo();
    NewChatPage *page = openNewChat();
    ASSERT_NE(page, nullptr);
    click(QStringLiteral("create-persona-button"));
    ASSERT_TRUE(waitForLocation(QStringLiteral("/new-chat/persona")));
    click(QStringLiteral("persona-name-field"));
    typeText(QStringLiteral("夜班书店主"));
    click(QStringLiteral("persona-initial-scene-field"));
    typeText(QStringLiteral("凌晨三点，书店里只剩一盏台灯。"));
    click(QStringLiteral("persona-save-button"));
    ASSERT_TRUE(waitForLocation(QStringLiteral("/new-chat")));
    // The route can change back before the new persona is selected, so this polls, testing that
    // there is a selection before reading it.
    ASSERT_TRUE(waitUntil([&] {
        return page->selectedPersona() &&
               page->selectedPersona()->currentVersion.content.name == u"夜班书店主";
    }));
    EXPECT_EQ(page->personas().first().id, page->selectedPersona()->id);
    EXPECT_TRUE(service().requests().contains(QStringLiteral("POST /v1/personas")));
    ASSERT_TRUE(page->selectedModel());
    EXPECT_EQ(page->selectedModel()->displayName, QStringLiteral("Example Chat"));

    click(QStringLiteral("start-conversation-button"));
    ASSERT_TRUE(waitUntil([&] { return location().startsWith(QStringLiteral("/chat/")); }));
    EXPECT_TRUE(service().requests().contains(QStringLiteral("POST /v1/conversations")));
}

TEST_F(NewChatFlow, RenameTheSelectedPersonaThroughTheOutbox)
{
    signInAsDemo();
    NewChatPage *page = openNewChat();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->selectedPersona().has_value(); }));
    // Kept to show later that the rename changed the same persona and did not create another.
    const QString id = page->selectedPersona()->id;
    click(QStringLiteral("edit-selected-persona-button"));
    ASSERT_TRUE(waitForLocation(QStringLiteral("/new-chat/persona")));
    click(QStringLiteral("persona-name-field"));
    selectAllInFocus();
    typeText(QStringLiteral("改名后的向导"));
    click(QStringLiteral("persona-save-button"));
    // This save gets 20 seconds to return to the page.
    ASSERT_TRUE(waitForLocation(QStringLiteral("/new-chat"), std::chrono::seconds(20)));
    EXPECT_TRUE(service().requests().contains(QStringLiteral("POST /v1/sync/mutations")));
    ASSERT_TRUE(page->selectedPersona());
    EXPECT_EQ(page->selectedPersona()->id, id);
    EXPECT_EQ(page->selectedPersona()->currentVersion.content.name, QStringLiteral("改名后的向导"));
    EXPECT_NE(waitFor(QStringLiteral("new-chat-persona-") + id), nullptr);
}

} // namespace
} // namespace ovrel::test
