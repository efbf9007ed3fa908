#include "e2e_fixture.h"
#include "features/conversations/conversation_row.h"
#include "features/conversations/conversation_row_column.h"
#include "features/conversations/conversations_page.h"
#include "support/task_runner.h"
#include "widgets/page_frame.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <functional>

namespace ovrel::test {
namespace {

// The demo account holds more seeded conversations than the ones this flow acts on, and the list
// realises rows only near the viewport: the flow reads the page's list, checks that the realised
// rows show it, and scrolls a row into view before using it.
class ConversationListFlow : public EndToEnd
{
protected:
    ConversationsPage *page() const { return find<ConversationsPage>(QStringLiteral("conversations-page")); }
    // The titles of the listed conversations, top to bottom.
    QStringList titles() const
    {
        QStringList out;
        if (ConversationsPage *shown = page())
            for (const Conversation &conversation : shown->conversations())
                out.append(conversation.title);
        return out;
    }
    // Whether the list is shown, every realised row showing the conversation at its place.
    bool rowsFollowTheList() const
    {
        ConversationsPage *shown = page();
        if (!shown || shown->isLoading() || !shown->rowColumn()->isVisible())
            return false;
        const QList<Conversation> &listed = shown->conversations();
        const auto rows = shown->rowColumn()->realisedRows();
        if (rows.empty())
            return false;
        for (const auto &[index, row] : rows)
            if (index >= listed.size() || row->conversation().id != listed[index].id || !row->isVisible())
                return false;
        return true;
    }
    bool waitForTitles(const std::function<bool(const QStringList &)> &condition)
    {
        const bool held =
            waitUntil([&] { return rowsFollowTheList() && condition(titles()); }, std::chrono::seconds(15));
        settle();
        return held;
    }
    // Every pinned conversation stands before every other.
    bool pinnedFirst() const
    {
        bool unpinnedSeen = false;
        for (const Conversation &conversation : page()->conversations()) {
            if (conversation.pinned && unpinnedSeen)
                return false;
            unpinnedSeen = unpinnedSeen || !conversation.pinned;
        }
        return true;
    }
    const Conversation *listed(const QString &title) const
    {
        for (const Conversation &conversation : page()->conversations())
            if (conversation.title == title)
                return &conversation;
        return nullptr;
    }
    // Scrolls the row of this title into the viewport, as a user would before using it; waits for
    // a reload the sync started to end first.
    ConversationRow *reveal(const QString &title)
    {
        ConversationRow *found = nullptr;
        waitUntil([&] {
            if (!rowsFollowTheList())
                return false;
            ConversationsPage *shown = page();
            const qsizetype index = titles().indexOf(title);
            if (index < 0)
                return false;
            ConversationRowColumn *column = shown->rowColumn();
            const QPoint top = column->mapTo(shown->frame()->widget(),
                                             QPoint(0, int(index) * ConversationRowColumn::rowPitch));
            shown->frame()->ensureVisible(top.x(), top.y() + ConversationRow::rowHeight / 2, 0,
                                          ConversationRow::rowHeight);
            for (const auto &[at, row] : column->realisedRows())
                if (at == index && row->isVisible() && row->conversation().title == title)
                    found = row;
            return found != nullptr;
        });
        return found;
    }
    // Opens the row's menu with its button and chooses the item of this key. A reload the sync
    // starts meanwhile takes the rows away; then the row is looked for again.
    void choose(const QString &title, const QString &keyPrefix)
    {
        for (QDeadlineTimer deadline(std::chrono::seconds(30)); !deadline.hasExpired();) {
            QPointer<ConversationRow> row = reveal(title);
            ASSERT_NE(row, nullptr) << title.toStdString();
            const QString id = row->conversation().id;
            click(QStringLiteral("conversation-actions-") + id);
            waitUntil([&] { return !row || !row->isVisible() || row->menu()->isVisible(); });
            if (!row || !row->isVisible() || row->conversation().id != id)
                continue;
            auto *item = row->findChild<QAction *>(keyPrefix + id);
            ASSERT_NE(item, nullptr);
            item->trigger();
            settle();
            return;
        }
        FAIL() << "the row of " << title.toStdString() << " never stayed for its menu";
    }
};

const QString morning = QStringLiteral("山口的早晨");
const QString starport = QStringLiteral("星港夜航");
const QString bookshop = QStringLiteral("雨夜书店的约定");
const QString letters = QStringLiteral("旧日信件");

QStringList without(QStringList list, const QString &title)
{
    list.removeAll(title);
    return list;
}

bool sameTitles(QStringList a, QStringList b)
{
    a.sort();
    b.sort();
    return a == b;
}

TEST_F(ConversationListFlow, ListSearchPinArchiveRestoreAndAConversationFromAnotherDevice)
{
    signInAsDemo();
    click(QStringLiteral("shell-destination-conversations"));
    ASSERT_TRUE(waitForLocation(QStringLiteral("/conversations")));

    // The seeded active conversations, the pinned ones first.
    ASSERT_TRUE(waitForTitles([](const QStringList &t) {
        return t.contains(starport) && t.contains(morning) && t.contains(bookshop);
    })) << titles().join(u',').toStdString();
    const QStringList active = titles();
    EXPECT_TRUE(pinnedFirst()) << active.join(u',').toStdString();
    EXPECT_TRUE(listed(starport)->pinned);
    EXPECT_FALSE(listed(morning)->pinned);
    EXPECT_LT(active.indexOf(starport), active.indexOf(morning));
    EXPECT_FALSE(active.contains(letters));

    // Search narrows the list; clearing it brings everything back.
    click(QStringLiteral("conversation-search-field"));
    typeText(QStringLiteral("雨夜"));
    ASSERT_TRUE(waitForTitles([](const QStringList &t) { return t == QStringList{bookshop}; }))
        << titles().join(u',').toStdString();
    EXPECT_TRUE(service().requests().contains(QStringLiteral("GET /v1/conversations")));
    click(QStringLiteral("conversation-search-clear"));
    ASSERT_TRUE(waitForTitles([&](const QStringList &t) { return t == active; }))
        << titles().join(u',').toStdString();

    // Pinning moves the conversation up among the pinned ones, ahead of every unpinned one.
    choose(morning, QStringLiteral("conversation-pin-"));
    ASSERT_TRUE(
        waitUntil([&] { return listed(morning) && listed(morning)->pinned && page()->busyIds().isEmpty(); }));
    ASSERT_TRUE(waitForTitles([&](const QStringList &t) {
        return sameTitles(t, active) && t.indexOf(morning) < t.indexOf(bookshop);
    })) << titles().join(u',').toStdString();
    EXPECT_TRUE(pinnedFirst()) << titles().join(u',').toStdString();
    EXPECT_TRUE(service().requests().contains(QStringLiteral("POST /v1/sync/mutations")));

    // Archive, look under "已归档", restore.
    choose(bookshop, QStringLiteral("conversation-archive-"));
    ASSERT_TRUE(waitForTitles([&](const QStringList &t) { return sameTitles(t, without(active, bookshop)); }))
        << titles().join(u',').toStdString();
    click(QStringLiteral("conversation-filter-archived"));
    ASSERT_TRUE(waitForTitles([](const QStringList &t) {
        return t.contains(bookshop) && t.contains(letters);
    })) << titles().join(u',').toStdString();
    const QStringList archived = titles();
    EXPECT_FALSE(archived.contains(morning));
    choose(bookshop, QStringLiteral("conversation-restore-"));
    ASSERT_TRUE(waitForTitles([&](const QStringList &t) { return t == without(archived, bookshop); }))
        << titles().join(u',').toStdString();
    click(QStringLiteral("conversation-filter-active"));
    ASSERT_TRUE(waitForTitles([&](const QStringList &t) { return sameTitles(t, active); }))
        << titles().join(u',').toStdString();

    // Another device adds a conversation: it appears through the sync, with no action here.
    const QString other = QStringLiteral("来自另一台设备");
    ASSERT_EQ(service().postControl(QStringLiteral("conversations"), {{"title", "来自另一台设备"}}), 201);
    ASSERT_TRUE(waitForTitles([&](const QStringList &t) { return t.contains(other); }))
        << titles().join(u',').toStdString();
    EXPECT_EQ(titles().size(), active.size() + 1);
    EXPECT_EQ(location(), QStringLiteral("/conversations"));
}

} // namespace
} // namespace ovrel::test
