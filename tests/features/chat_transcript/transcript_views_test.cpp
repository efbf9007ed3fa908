/*
 * Builds small chat turns, shows them as widgets in one window and reads the result back from the
 * widget tree: bubbles, action buttons, menu entries, positions, text documents and painted
 * pixels. The fixture places a TurnView for given data and finds the open menu, while Calls counts
 * which action callbacks ran. Finished turns go through TurnView::bind, which can be called again
 * on the same view. Growing replies go through StreamingTurn::setBubbles, whose frame timers are
 * replaced by ManualTimers, so a frame ends only when a test calls expireAll. The last test covers
 * the two error banners and their buttons.
 */
#include "features/chat/attachment_part_view.h"
#include "features/chat/chat_bubble_views.h"
#include "features/chat/chat_status_views.h"
#include "features/chat/turn_view.h"
#include "support/fake_attachment_repository.h"
#include "support/manual_timers.h"
#include "support/task_runner.h"
#include "widgets/buttons.h"
#include "widgets/markdown/selectable_text.h"
#include "widgets/progress_ring.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

namespace ovrel {
namespace {

ChatMessagePart markdown(const QString &text)
{
    ChatMessagePart part;
    part.kind = ChatPartKind::markdown;
    part.text = text;
    return part;
}

// The revision id is derived from the turn id, so building a turn twice with one id gives the same
// revision again.
ChatTurn turn(const QString &id, ChatMessageRole role, ChatTurnStatus status, QList<ChatBubble> bubbles)
{
    ChatTurn t;
    t.id = id;
    t.role = role;
    t.status = status;
    t.bubbles = std::move(bubbles);
    t.currentRevisionId = QStringLiteral("rev-") + id;
    return t;
}

// A completed assistant turn with one bubble. Its run id also comes from the turn id, so reply r1
// carries run-r1 each time it is built.
ChatTurn reply(const QString &id, const QString &text = QStringLiteral("好的，我们出发。"))
{
    ChatTurn t =
        turn(id, ChatMessageRole::assistant, ChatTurnStatus::completed, {ChatBubble{{markdown(text)}}});
    t.generationRunId = QStringLiteral("run-") + id;
    return t;
}

// Every callback present, each counting its calls.
struct Calls
{
    // The hash creates a zero count on first use, and value returns 0 for an action that never
    // ran.
    QHash<TurnMenuAction, int> count;
    // The callbacks capture this object, so they may run only while it is alive.
    TurnActionCallbacks all()
    {
        TurnActionCallbacks c;
        // The action is captured by value, so each callback keeps its own key after the loop has
        // moved on.
        auto counter = [this](TurnMenuAction action) { return [this, action] { ++count[action]; }; };
        for (TurnMenuAction action : turnMenuOrder)
            c.of(action) = counter(action);
        return c;
    }
};

class TranscriptViewsTest : public ::testing::Test
{
protected:
    // The window is shown first because a child widget is visible only when its ancestors are.
    TranscriptViewsTest()
    {
        window.resize(900, 700);
        window.show();
        QApplication::setActiveWindow(&window);
    }
    // Binds before asking for the height, since the height depends on the content. The window owns
    // the view, so views from earlier calls remain in it until the test ends; search below the
    // returned view, not below the window.
    TurnView *place(const TurnViewData &data, int width = 900)
    {
        auto *view = new TurnView(&window);
        view->bind(data);
        view->setGeometry(0, 0, width, view->heightForWidth(width));
        view->show();
        QCoreApplication::processEvents();
        return view;
    }
    // Lists the buttons in row order and marks disabled ones, so one comparison checks presence,
    // order and state, as in "quote-turn-u1 (off)".
    QStringList actionKeys(TurnActions *actions) const
    {
        QStringList keys;
        for (TurnActionButton *button : actions->buttons())
            keys.append(button->objectName() + (button->isEnabled() ? QString() : QStringLiteral(" (off)")));
        return keys;
    }
    // A menu is a window of its own, so it is looked up among the top-level widgets. One that is
    // closed but not yet deleted is skipped.
    static QMenu *openMenu()
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *menu = qobject_cast<QMenu *>(widget); menu && menu->isVisible())
                return menu;
        return nullptr;
    }
    // Joins name and label, as in "turn-menu-copy=复制", so one list checks identity, wording and
    // order together.
    static QStringList entries(QMenu *menu)
    {
        QStringList names;
        for (QAction *action : menu->actions())
            names.append(action->objectName() + QLatin1Char('=') + action->text());
        return names;
    }

    QWidget window;
    Calls calls;
};

TEST_F(TranscriptViewsTest, SystemEventsAndFailedTurnsWithoutBubblesShowNothing)
{
    const ChatTurn shown[] = {
        turn(QStringLiteral("f1"), ChatMessageRole::assistant, ChatTurnStatus::failed,
             {ChatBubble{{markdown(QStringLiteral("半句"))}}}),
        reply(QStringLiteral("r1")),
    };
    // The system event is completed and has a bubble, so its role alone hides it. The failed turn
    // is hidden because it has no bubbles; the failed one above, with half a sentence, is shown.
    const ChatTurn hidden[] = {
        turn(QStringLiteral("s1"), ChatMessageRole::systemEvent, ChatTurnStatus::completed,
             {ChatBubble{{markdown(QStringLiteral("设置已更新"))}}}),
        turn(QStringLiteral("f2"), ChatMessageRole::assistant, ChatTurnStatus::failed, {}),
    };
    for (const ChatTurn &t : shown) {
        TurnView *view = place({t, {}, false, false, calls.all(), nullptr});
        EXPECT_FALSE(view->showsNothing()) << t.id.toStdString();
        EXPECT_GT(view->heightForWidth(900), 0);
        EXPECT_EQ(view->bubbles().size(), 1);
        ASSERT_NE(view->actions(), nullptr);
    }
    for (const ChatTurn &t : hidden) {
        TurnView *view = place({t, {}, false, false, calls.all(), nullptr});
        EXPECT_TRUE(view->showsNothing()) << t.id.toStdString();
        EXPECT_EQ(view->heightForWidth(900), 0);
        EXPECT_EQ(view->actions(), nullptr);
        // All callbacks are set, so the menu stays away because the turn shows nothing and not for
        // lack of entries.
        view->showActionMenu(QPoint(10, 10));
        EXPECT_EQ(openMenu(), nullptr);
    }
}

TEST_F(TranscriptViewsTest, APartialReplySaysItStoppedUnderItsBubbles)
{
    ChatTurn partial = reply(QStringLiteral("p1"));
    partial.status = ChatTurnStatus::partial;
    TurnView *view = place({partial, {}, false, false, calls.all(), nullptr});
    auto *note = view->findChild<QLabel *>(QStringLiteral("turn-partial-p1"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QStringLiteral("回复已停止"));
    // Both positions are mapped into the view, since the label and the bubble need not share a
    // parent.
    EXPECT_GT(note->mapTo(view, QPoint()).y(), view->bubbles().first()->mapTo(view, QPoint()).y());
    // A completed reply is the counter-check: it must have no such label.
    EXPECT_EQ(place({reply(QStringLiteral("c1")), {}, false, false, calls.all(), nullptr})
                  ->findChild<QLabel *>(QStringLiteral("turn-partial-c1")),
              nullptr);
}

TEST_F(TranscriptViewsTest, TheActionRowFollowsTheSideAndTheOffers)
{
    ChatTurn user = turn(QStringLiteral("u1"), ChatMessageRole::user, ChatTurnStatus::completed,
                         {ChatBubble{{markdown(QStringLiteral("你好"))}}});
    TurnActionCallbacks archived = calls.all(); // an archived conversation: no quote, edit or retry
    // An empty callback means that the action is not offered. In the row its button stays in place
    // but is disabled.
    archived.of(TurnMenuAction::quote) = {};
    archived.of(TurnMenuAction::edit) = {};
    archived.of(TurnMenuAction::retry) = {};
    TurnView *mine = place({user, {}, false, false, archived, nullptr});
    EXPECT_EQ(actionKeys(mine->actions()),
              (QStringList{"copy-turn-u1", "quote-turn-u1 (off)", "edit-turn-u1 (off)", "branch-turn-u1",
                           "delete-turn-u1"}));

    // A reply has retry where the user's turn has edit, and it has emoji and usage buttons as
    // well.
    TurnView *theirs = place({reply(QStringLiteral("r1")), {}, false, false, archived, nullptr});
    EXPECT_EQ(actionKeys(theirs->actions()),
              (QStringList{"copy-turn-r1", "quote-turn-r1 (off)", "retry-turn-r1 (off)", "emoji-turn-r1",
                           "usage-turn-r1", "branch-turn-r1", "delete-turn-r1"}));
    TurnActionButton *copy = theirs->actions()->button(TurnMenuAction::copy);
    EXPECT_EQ(copy->size(), QSize(36, 36));
    EXPECT_EQ(copy->iconSize(), QSize(17, 17));
    EXPECT_EQ(copy->toolTip(), QStringLiteral("复制"));
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(calls.count.value(TurnMenuAction::copy), 1);

    // A run: only copy and usage stay; a reply without a run id has no usage button at all.
    TurnActionCallbacks running;
    running.of(TurnMenuAction::copy) = [] {};
    // Binds the same view again, so the row has to drop its old state. The run id is still run-r1,
    // yet with no usage callback the usage button is gone, while the other actions without a
    // callback stay as disabled buttons.
    theirs->bind({reply(QStringLiteral("r1")), {}, false, false, running, nullptr});
    EXPECT_EQ(actionKeys(theirs->actions()),
              (QStringList{"copy-turn-r1", "quote-turn-r1 (off)", "retry-turn-r1 (off)",
                           "emoji-turn-r1 (off)", "branch-turn-r1 (off)", "delete-turn-r1 (off)"}));

    // The user's row sits against the right edge, a reply's against the left.
    const int mineRight = mine->actions()->mapTo(mine, QPoint(mine->actions()->width(), 0)).x();
    // Mapping the point at the row's full width gives the column just past its end. With a width
    // of 900, a margin of 16 and one pixel of tolerance, it must be at least 883.
    EXPECT_GE(mineRight, 900 - 16 - 1);
    EXPECT_LE(theirs->actions()->mapTo(theirs, QPoint()).x(), 16);
}

TEST_F(TranscriptViewsTest, ABusyTurnShowsARingAndOpensNoMenu)
{
    // The fourth value is the busy flag. All callbacks are present, so the missing menu below
    // follows from that flag.
    TurnView *view = place({reply(QStringLiteral("r1")), {}, false, true, calls.all(), nullptr});
    EXPECT_TRUE(view->actions()->isBusy());
    auto *ring = view->findChild<ProgressRing *>(QStringLiteral("turn-busy-r1"));
    ASSERT_NE(ring, nullptr);
    // isVisibleTo asks about visibility within the view, whatever the state of the window around
    // it.
    EXPECT_TRUE(ring->isVisibleTo(view));
    EXPECT_EQ(ring->size(), QSize(36, 36));
    EXPECT_FALSE(view->actions()->button(TurnMenuAction::copy)->isVisibleTo(view));
    view->showActionMenu(QPoint(50, 50));
    EXPECT_EQ(openMenu(), nullptr);
}

TEST_F(TranscriptViewsTest, TheMenuListsTheOfferedEntriesInOrderAndRunsTheChosenOne)
{
    // Unlike the row, the menu leaves out actions without a callback instead of disabling them, so
    // quote and usage are missing from the list below. It does offer edit for a reply, which the
    // row does not.
    TurnActionCallbacks offered = calls.all();
    offered.of(TurnMenuAction::quote) = {};
    offered.of(TurnMenuAction::usage) = {};
    TurnView *view = place({reply(QStringLiteral("r1")), {}, false, false, offered, nullptr});
    // The menu position is in global coordinates, hence the mapping.
    view->showActionMenu(view->mapToGlobal(QPoint(40, 20)));
    QMenu *menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entries(menu), (QStringList{"turn-menu-copy=复制", "turn-menu-edit=编辑后重发",
                                          "turn-menu-retry=重试回复", "turn-menu-emoji=生成表情",
                                          "turn-menu-branch=创建分支", "turn-menu-delete=删除"}));
    // Allows the menu to open up to two pixels away from the requested point.
    EXPECT_LE((menu->pos() - view->mapToGlobal(QPoint(40, 20))).manhattanLength(), 2);
    // Triggers the entry directly, without the mouse, and must run the retry callback exactly
    // once.
    menu->findChild<QAction *>(QStringLiteral("turn-menu-retry"))->trigger();
    EXPECT_EQ(calls.count.value(TurnMenuAction::retry), 1);
    menu->close();
    test::runDeferredDeletes();

    // A still press opens it too; a moving one does not.
    view->setLongPressDelay(30);
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(40, 20));
    // Has to be an assert, because the lines below use the menu without a null check.
    ASSERT_TRUE(test::waitUntil([&] { return openMenu() != nullptr; }));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(40, 20));
    openMenu()->close();
    test::runDeferredDeletes();
    // The release follows the press at once and at the same point, so it comes ahead of the 30 ms
    // delay. The 80 ms wait gives a delay that was not cancelled time to run out and open the
    // menu.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(40, 20));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(40, 20));
    test::settle(std::chrono::milliseconds(80));
    EXPECT_EQ(openMenu(), nullptr);
}

// Compares document pointers: binding equal text again, even with a changed busy flag, must keep
// the document object instead of building a new one.
TEST_F(TranscriptViewsTest, RebindingTheSameTurnKeepsItsDocuments)
{
    TurnView *view = place({reply(QStringLiteral("r1")), {}, false, false, calls.all(), nullptr});
    ASSERT_EQ(view->selectableTexts().size(), 1);
    const MarkdownDocument *document = view->selectableTexts().first()->document();
    view->bind({reply(QStringLiteral("r1")), {}, false, true, calls.all(), nullptr});
    EXPECT_EQ(view->selectableTexts().first()->document(), document);
    EXPECT_TRUE(view->actions()->isBusy());
    // Only the text is checked after a change, not whether the document object is the same.
    view->bind(
        {reply(QStringLiteral("r1"), QStringLiteral("改过的回复")), {}, false, false, calls.all(), nullptr});
    EXPECT_EQ(view->selectableTexts().first()->document()->source(), QStringLiteral("改过的回复"));
}

TEST_F(TranscriptViewsTest, LanesAreAtMostPointEightySixOfTheWidthAndSitOnTheirSide)
{
    // Repeated to 420 characters, so that the bubble needs the full width it is allowed.
    const QString longText = QStringLiteral("很长的一段话。").repeated(60);
    ChatTurn user = turn(QStringLiteral("u1"), ChatMessageRole::user, ChatTurnStatus::completed,
                         {ChatBubble{{markdown(longText)}}});
    // At 500 the limit is 0.86 times 500, which is 430. At 2000 the same share would be 1720, so
    // the fixed limit of 760 applies.
    for (const auto &[width, lane] : {std::pair{500, 430}, std::pair{2000, 760}}) {
        TurnView *view = place({user, {}, false, false, calls.all(), nullptr}, width);
        MessageBubble *bubble = view->bubbles().first();
        auto *laneWidget = qobject_cast<ChatContentLane *>(bubble->parentWidget());
        ASSERT_NE(laneWidget, nullptr);
        EXPECT_EQ(bubble->width(), chatLaneMaxWidth(laneWidget->width()));
        EXPECT_LE(bubble->width(), lane);
        // QRect::right is x plus width minus one, so this says that the user's bubble ends on the
        // lane's last column.
        EXPECT_EQ(bubble->geometry().right(), laneWidget->width() - 1);
    }
}

TEST_F(TranscriptViewsTest, AttachmentPartsShowTheirAlternativeTextOrAFixedWord)
{
    ChatMessagePart withAlt;
    withAlt.kind = ChatPartKind::attachment;
    withAlt.altText = QStringLiteral("山口的照片");
    // Copies of one part: the first has alternative text, the second has neither text nor id, the
    // third has only an id.
    ChatMessagePart bare = withAlt;
    bare.altText.reset();
    ChatMessagePart withId = bare;
    withId.attachmentId = QStringLiteral("a1");
    // Declared before the bubble, which holds a pointer to it, so it is destroyed after the
    // bubble.
    test::FakeAttachmentRepository attachments; // its record is read only once the part is shown
    MessageBubble bubble({withAlt, bare, withId}, false, &attachments);
    QStringList labels;
    for (AttachmentMetadataView *details : bubble.findChildren<AttachmentMetadataView *>())
        labels.append(details->title());
    // The part with an id reads its record once shown; until then its title is the kind's label.
    EXPECT_EQ(labels, (QStringList{"山口的照片", "附件", "文件附件"}));
    EXPECT_NE(bubble.findChild<QWidget *>(QStringLiteral("attachment-part-a1")), nullptr);
    // A null repository is allowed; the part with an id then gets no attachment widget.
    MessageBubble withoutClient({withId}, false, nullptr);
    EXPECT_EQ(withoutClient.findChild<QWidget *>(QStringLiteral("attachment-part-a1")), nullptr);
    // Text parts without text draw nothing.
    ChatMessagePart empty = markdown(QString());
    // texts can be empty, so calling first on it is valid only for a bubble known to have text.
    MessageBubble blank({empty}, false, nullptr);
    EXPECT_TRUE(blank.texts().isEmpty());
}

// A strip of a bubble painted on its own (the new line of a growing reply) shows the pixels the
// whole bubble has there, along its straight sides and at its rounded ends.
TEST_F(TranscriptViewsTest, ABubblePaintedAStripAtATimeShowsWhatTheWholeBubbleDoes)
{
    for (const bool isUser : {false, true}) {
        MessageBubble bubble({}, isUser, nullptr);
        bubble.resize(301, 157);
        // Paints only the given area, but places it at its own position in an image of full size,
        // so pixels can be compared at equal coordinates.
        const auto paint = [&bubble](const QRect &area) {
            QImage image(bubble.size(), QImage::Format_ARGB32_Premultiplied);
            // A new QImage has undefined content. Without the fill, pixels the bubble leaves
            // untouched could differ by chance.
            image.fill(Qt::transparent);
            bubble.render(&image, area.topLeft(), QRegion(area));
            return image;
        };
        const QImage whole = paint(bubble.rect());
        for (const int top : {0, 3, 9, 10, 11, 40, 100, 120, 122, 123, 133, 140}) {
            // The height is 157, so a strip from 133 takes its full 24 rows and one from 140 is
            // cut to 17.
            const QRect strip(0, top, bubble.width(), std::min(24, bubble.height() - top));
            const QImage part = paint(strip);
            // Counts first and checks once per strip; a check per pixel could report thousands of
            // failures.
            int differing = 0;
            for (int y = strip.top(); y <= strip.bottom(); ++y)
                for (int x = 0; x < bubble.width(); ++x)
                    differing += whole.pixel(x, y) != part.pixel(x, y);
            EXPECT_EQ(differing, 0) << (isUser ? "user" : "reply") << " strip from " << top;
        }
    }
}

TEST_F(TranscriptViewsTest, TheLiveReplyWaitsThenShowsItsBubblesInIndexOrder)
{
    test::ManualTimers frames;
    // The window is its parent, but the object lives on the stack. It is destroyed before the
    // fixture's window and leaves it then, so it is not deleted twice. The timers are declared
    // earlier and outlive it.
    StreamingTurn live(&window, frames.factory());
    EXPECT_TRUE(live.isWaiting());
    EXPECT_NE(live.findChild<QWidget *>(QStringLiteral("streaming-waiting")), nullptr);

    // The bubbles arrive in the order 2, 0, 1, and each call passes all texts so far, not only the
    // new one.
    live.setBubbles({{2, QStringLiteral("丙")}});
    live.setBubbles({{2, QStringLiteral("丙")}, {0, QStringLiteral("甲")}});
    live.setBubbles({{2, QStringLiteral("丙")}, {0, QStringLiteral("甲")}, {1, QStringLiteral("乙")}});
    EXPECT_FALSE(live.isWaiting());
    // Without a size and a layout pass the bubbles would have no meaningful vertical positions to
    // sort by.
    live.resize(600, live.heightForWidth(600));
    QCoreApplication::processEvents();
    QStringList order;
    QList<MessageBubble *> bubbles = live.bubbles();
    // Sorts by position on screen, so the test does not depend on the order in which bubbles
    // returns them. From here on, position 0 in the list is the bubble with index 0.
    std::sort(bubbles.begin(), bubbles.end(), [&](auto *a, auto *b) {
        return a->mapTo(&live, QPoint()).y() < b->mapTo(&live, QPoint()).y();
    });
    for (MessageBubble *bubble : bubbles)
        order.append(bubble->texts().first()->document()->source());
    EXPECT_EQ(order, (QStringList{"甲", "乙", "丙"}));

    // A delta renders only its own bubble again.
    const MarkdownDocument *first = bubbles[0]->texts().first()->document();
    const MarkdownDocument *second = bubbles[1]->texts().first()->document();
    // Ends the frame the first texts started; otherwise the next change would be held back until
    // that frame is over.
    frames.expireAll();
    live.setBubbles(
        {{2, QStringLiteral("丙")}, {0, QStringLiteral("甲")}, {1, QStringLiteral("乙，再多一点")}});
    EXPECT_EQ(bubbles[0]->texts().first()->document(), first);
    EXPECT_EQ(bubbles[0]->texts().first()->document()->source(), QStringLiteral("甲"));
    EXPECT_EQ(bubbles[1]->texts().first()->document(), second);
    EXPECT_EQ(second->source(), QStringLiteral("乙，再多一点"));
}

// However fast deltas come, the live text is rendered at most once per frame, and the last text
// given is the one shown when the frame ends.
TEST_F(TranscriptViewsTest, TheLiveReplyRendersAtMostOncePerFrame)
{
    test::ManualTimers frames;
    StreamingTurn live(&window, frames.factory());
    // Shows at once and starts a frame, so the changes in the loop below fall inside it.
    live.setBubbles({{0, QStringLiteral("第一句。")}});
    ASSERT_EQ(live.bubbles().size(), 1);
    const MarkdownDocument *document = live.bubbles().first()->texts().first()->document();
    // After a quiet frame a delta shows at once.
    EXPECT_EQ(document->source(), QStringLiteral("第一句。"));
    // Each render, by the text it showed.
    QStringList renders;
    // One render can emit this signal more than once, so a text is recorded only when it differs
    // from the last one recorded.
    QObject::connect(document, &QTextDocument::contentsChanged, document, [&] {
        if (renders.isEmpty() || renders.last() != document->source())
            renders.append(document->source());
    });

    QString text = QStringLiteral("第一句。");
    for (int i = 0; i < 100; ++i) {
        text += QStringLiteral("第 %1 个增量，").arg(i);
        live.setBubbles({{0, text}});
    }
    EXPECT_TRUE(renders.isEmpty());
    EXPECT_EQ(document->source(), QStringLiteral("第一句。"));
    // One timer ran for a hundred changes. Its end renders the latest text and starts the next
    // frame, which is why another timer expires below.
    EXPECT_EQ(frames.expireAll(), 1);
    EXPECT_EQ(renders, QStringList{text});
    EXPECT_EQ(live.shownBubbles().value(0), text);

    // A frame without deltas ends quietly; the next delta shows at once again.
    EXPECT_EQ(frames.expireAll(), 1);
    EXPECT_EQ(frames.running(), 0);
    live.setBubbles({{0, text + QStringLiteral("尾")}});
    EXPECT_EQ(renders, (QStringList{text, text + QStringLiteral("尾")}));

    // A bubble that begins inside a frame shows at once, with the texts given so far.
    live.setBubbles({{0, text + QStringLiteral("尾巴")}});
    // The new bubble does not wait for the frame, and the held-back text of bubble 0 is shown
    // along with it.
    live.setBubbles({{0, text + QStringLiteral("尾巴")}, {1, QStringLiteral("第二个气泡")}});
    EXPECT_EQ(live.bubbles().size(), 2);
    EXPECT_EQ(document->source(), text + QStringLiteral("尾巴"));
    EXPECT_EQ(frames.expireAll(), 1);
    EXPECT_EQ(frames.running(), 0);
}

TEST_F(TranscriptViewsTest, TheBannerOffersResumeOnlyWhenARunCanResume)
{
    int resumed = 0;
    // A callback is passed here too, so it is the false flag that hides the button.
    StreamError banner(
        QStringLiteral("已停止生成。"), false, [&] { ++resumed; }, &window);
    banner.show();
    EXPECT_FALSE(banner.resumeButton()->isVisibleTo(&banner));
    // Changes text, flag and callback on the existing banner, so the button has to appear without
    // a new widget.
    banner.setState(QStringLiteral("流式连接已中断。"), true, [&] { ++resumed; });
    EXPECT_TRUE(banner.resumeButton()->isVisibleTo(&banner));
    EXPECT_EQ(banner.resumeButton()->toolTip(), QStringLiteral("继续接收"));
    QTest::mouseClick(banner.resumeButton(), Qt::LeftButton);
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(banner.text(), QStringLiteral("流式连接已中断。"));

    int retried = 0;
    // This one takes no flag: its retry button can be clicked straight away and runs the callback
    // once.
    ChatLoadError failed(
        QStringLiteral("内容不存在或你没有访问权限。"), [&] { ++retried; }, &window);
    QTest::mouseClick(failed.retryButton(), Qt::LeftButton);
    EXPECT_EQ(retried, 1);
    EXPECT_EQ(failed.retryButton()->label(), QStringLiteral("重试"));
}

} // namespace
} // namespace ovrel
