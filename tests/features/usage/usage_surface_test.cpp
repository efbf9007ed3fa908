/*
 * Checks the usage widgets at two levels. The plain tests build grids, tiles and views from model
 * values and read back their texts, accessible names and column counts. The fixture tests open the
 * details surface over a real window, with a fake repository whose calls stay pending until the
 * test answers them. That lets a test choose the order of replies, close the surface while a load
 * is running, and see which result is shown. Each pending call is answered before the test ends,
 * so no coroutine is left waiting.
 */
#include "features/usage/usage_details_surface.h"
#include "features/usage/usage_expansion_tile.h"
#include "features/usage/usage_views.h"
#include "support/task_runner.h"
#include "usage_fixture.h"
#include "widgets/display_preferences.h"
#include "widgets/modal_host.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace ovrel;
using namespace ovrel::test;
using namespace std::chrono_literals;

namespace {

// Lists what a screen reader would say for each tile, in the order of the tiles, so the tests can
// address a tile by its position.
QStringList names(const QList<UsageMetricTile *> &tiles)
{
    QStringList out;
    for (UsageMetricTile *tile : tiles)
        out.append(tile->accessibleName());
    return out;
}

// Finds the first section with this title below the given root, or null. Titles repeat, since an
// expanded attempt has a cost section of its own, so pass the narrowest root that holds the one
// meant.
UsageMetricSection *section(QWidget *root, const QString &title)
{
    for (UsageMetricSection *candidate : root->findChildren<UsageMetricSection *>())
        if (candidate->title() == title)
            return candidate;
    return nullptr;
}

// The repository is declared before the window and so outlives it, which matters because the views
// in the window use it through a plain pointer.
class UsageSurfaceTest : public ::testing::Test
{
protected:
    // The window goes first, then the remaining work settles, and then the widgets waiting for
    // deferred deletion are removed, so nothing leaks into the next test.
    void TearDown() override
    {
        window.reset();
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void showWindow(int width, int height = 800)
    {
        window = std::make_unique<QWidget>();
        window->resize(width, height);
        window->show();
        // A fatal assertion leaves this helper but not the calling test. The wait matters because
        // geometry and clicks depend on a window that is really shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // Null when no surface is open. The lookup runs anew at each call, so it follows a surface
    // that was closed and opened again.
    ModalOverlay *overlay() const { return window->findChild<ModalOverlay *>(); }

    FakeUsageRepository repository;
    std::unique_ptr<QWidget> window;
};

// A run with a failed first attempt and a successful second one. The three billing parts differ on
// purpose: unknown for the event, estimated for the first attempt and left at its default for the
// second.
UsageGenerationRunDetails twoAttemptRun()
{
    UsageGenerationRunDetails run;
    run.event = usageEvent(QStringLiteral("op-1"));
    run.event.billing.state = QStringLiteral("UNKNOWN");
    UsageAttempt first;
    first.id = QStringLiteral("a-1");
    first.attemptNumber = 1;
    first.status = QStringLiteral("FAILED");
    first.durationMs = 320;
    first.httpStatus = 429;
    first.billing.state = QStringLiteral("ESTIMATED");
    UsageAttempt second;
    second.id = QStringLiteral("a-2");
    second.attemptNumber = 2;
    second.status = QStringLiteral("SUCCEEDED");
    second.durationMs = 1250;
    run.attempts = {first, second};
    return run;
}

} // namespace

// The column count depends on both the width and the text scale, and each limit is tried from both
// sides: 359 and 360, 699 and 700, and scale 1.69 and 1.7. From 1.7 on there is a single column
// however wide the view is, so that large text has room.
TEST(UsageMetricGrid, ColumnsAndTileWidthsTable)
{
    const struct
    {
        double scale;
        int width;
        int columns;
    } cases[] = {
        {1.0, 359, 1},  {1.0, 360, 2}, {1.0, 699, 2}, {1.0, 700, 3},  {1.0, 1200, 3},
        {1.69, 700, 3}, {1.7, 700, 1}, {1.7, 360, 1}, {2.0, 1200, 1}, {1.0, 0, 1},
    };
    for (const auto &c : cases) {
        const int columns = usageMetricColumns(c.scale, c.width);
        EXPECT_EQ(columns, c.columns) << c.scale << " " << c.width;
        const QList<int> widths = usageMetricTileWidths(columns, c.width);
        // Starts with the gaps, one pixel between neighbours. For 700 pixels and three columns
        // that is 2, leaving 698 for the tiles: two of 233 and one of 232.
        int total = columns - 1;
        for (int w : widths)
            total += w;
        // At width 0 there is nothing to fill, so the sum is not checked; the column count and the
        // spread of the widths still are.
        if (c.width > 0) {
            EXPECT_EQ(total, c.width) << c.width; // tiles and gaps fill the width exactly
        }
        // The remainder is spread out one pixel at a time and not given to one tile, so columns
        // look equally wide.
        EXPECT_LE(*std::max_element(widths.begin(), widths.end()) -
                      *std::min_element(widths.begin(), widths.end()),
                  1);
    }
}

TEST(UsageViews, TileIsOneAccessibleTextWithTheExactValue)
{
    // The three texts are the label, the short value to paint and the exact value. The short one
    // loses digits, so the accessible name must use the exact one.
    UsageMetricTile tile(
        {QStringLiteral("输入"), QStringLiteral("1.23e12"), QStringLiteral("1,234,567,890,123")});
    EXPECT_EQ(tile.accessibleName(), QStringLiteral("输入：1,234,567,890,123"));
    EXPECT_TRUE(tile.findChildren<QWidget *>().isEmpty()); // painted, no texts read on their own
    // Without an exact value the name falls back to the painted one.
    UsageMetricTile plain({QStringLiteral("耗时"), QStringLiteral("1.3 s"), std::nullopt});
    EXPECT_EQ(plain.accessibleName(), QStringLiteral("耗时：1.3 s"));
    EXPECT_GE(plain.heightForWidth(200), UsageMetricTile::minimumHeight);
    // Asks Qt for the interface that assistive tools get, which also proves that one exists for
    // this custom-painted widget.
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&tile);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::StaticText);
}

TEST(UsageViews, SummaryWithOverflowShowsTheAlertAndTheFixedText)
{
    UsageSummary summary = usageSummary(3, 4);
    summary.totals.metrics.inputTokens = 1200;
    // total_tokens has no value of its own here, while the cache ratio does. Both must read as
    // overflowed, so the overflow list takes precedence over a value that is present.
    summary.totals.overflowedMetrics = {QStringLiteral("total_tokens"), QStringLiteral("cache_input_ratio")};
    summary.totals.cacheInputRatio = 0.5;
    UsageSummaryView view(summary);
    // The layout follows the real size: 800 pixels at normal scale are enough for the three
    // columns expected below.
    view.resize(800, 2000);
    view.show();
    auto *notice = view.findChild<UsageOverflowNotice *>();
    ASSERT_NE(notice, nullptr);
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(notice);
    ASSERT_NE(face, nullptr);
    // A live text: the notification role is what a screen reader reads out as it shows.
    EXPECT_EQ(face->role(), QAccessible::Notification);
    EXPECT_EQ(notice->accessibleName(), QStringLiteral("部分汇总超出可显示范围"));

    UsageMetricSection *tokens = section(&view, QStringLiteral("Token"));
    ASSERT_NE(tokens, nullptr);
    const QStringList tokenNames = names(tokens->tiles());
    EXPECT_EQ(tokenNames.value(0), QStringLiteral("输入：1,200"));
    EXPECT_EQ(tokenNames.value(2), QStringLiteral("总计：超出可显示范围"));
    EXPECT_EQ(tokens->tiles().value(2)->data().value, QStringLiteral("超出可显示范围"));
    // A metric that is simply absent says "not provided", which must stay distinct from the
    // overflow text.
    EXPECT_EQ(tokenNames.value(6), QStringLiteral("指标覆盖率：未提供"));
    EXPECT_EQ(names(section(&view, QStringLiteral("缓存"))->tiles()).value(3),
              QStringLiteral("缓存输入占比：超出可显示范围"));
    // A section without any figures is left out altogether and does not appear as a row of missing
    // values.
    EXPECT_EQ(section(&view, QStringLiteral("图片")), nullptr);
    EXPECT_EQ(tokens->columns(), 3);

    UsageSummaryView plain(usageSummary(1));
    EXPECT_EQ(plain.findChild<UsageOverflowNotice *>(), nullptr);
}

// A cost entry adds a row for each amount that is present or overflowed. The rows for unknown
// requests and for coverage follow even when there is no cost.
TEST(UsageViews, CostRowsImageRowsAndScaledText)
{
    // No figures at all: only the two fixed rows.
    EXPECT_EQ(
        UsageCostView::metrics({{QStringLiteral("CNY"), std::nullopt, std::nullopt, false, false}}, 0,
                               std::nullopt),
        (QList<UsageMetricData>{{QStringLiteral("费用未知请求"), QStringLiteral("0 次"), QStringLiteral("0")},
                                {QStringLiteral("费用覆盖率"), QStringLiteral("未提供"), std::nullopt}}));
    // 1500000 micros are 1.5 units and print as $1.50. The estimate has no amount, but its
    // overflow flag still earns it a row.
    const auto rows = UsageCostView::metrics({{QStringLiteral("USD"), 1500000, std::nullopt, false, true}},
                                             std::nullopt, 0.25);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0],
              (UsageMetricData{QStringLiteral("USD Provider 报告"), QStringLiteral("$1.50"), std::nullopt}));
    EXPECT_EQ(rows[1],
              (UsageMetricData{QStringLiteral("USD 估算"), QStringLiteral("超出可显示范围"), std::nullopt}));
    EXPECT_EQ(rows[2], (UsageMetricData{QStringLiteral("费用未知请求"), QStringLiteral("未提供"),
                                        QStringLiteral("供应商未提供")}));
    EXPECT_EQ(rows[3].value, QStringLiteral("25.0%"));

    // A size needs both sides: with the width alone it counts as not provided. Once the height of
    // 1536 is set below, it reads 1024 x 1536.
    UsageMetrics m;
    m.imageWidth = 1024;
    m.imageQuality = QStringLiteral("high");
    m.imageFormat = QStringLiteral("webp");
    auto image = usageImageMetrics(m, {});
    EXPECT_EQ(image[1].value, QStringLiteral("未提供"));
    // The quality "high" is translated, while "hd" is shown as HD; the format is put in upper
    // case.
    EXPECT_EQ(image[2].value, QStringLiteral("高清"));
    EXPECT_EQ(image[3].value, QStringLiteral("WEBP"));
    m.imageHeight = 1536;
    m.imageQuality = QStringLiteral("hd");
    image = usageImageMetrics(m, {});
    EXPECT_EQ(image[1].value, QStringLiteral("1024 x 1536"));
    EXPECT_EQ(image[2].value, QStringLiteral("HD"));
    // The overflow list is enough by itself: the count is absent from the metrics, yet the text
    // reports an overflow, not a missing value.
    EXPECT_EQ(usageImageMetrics(UsageMetrics{}, {QStringLiteral("image_count")})[0].value,
              QStringLiteral("超出可显示范围"));

    // The scale has to be in place before the view is built. It stays in force to the end of the
    // test, so checks at normal scale belong above this line.
    const FixedDisplayPreferences large(1.7);
    ScopedDisplayPreferences scoped(large);
    UsageCostView view({}, 1, std::nullopt);
    view.resize(1000, 600);
    view.show();
    // At normal scale a width of 1000 would give three columns, so the single column comes from
    // the text scale.
    EXPECT_EQ(view.columns(), 1);
}

TEST(UsageViews, EventAndRunViews)
{
    UsageGenerationRunDetails run = twoAttemptRun();
    UsageGenerationRunView view(run);
    // A single event has no counter of unknown costs, so the view derives it from the billing
    // state: unknown gives 1. The spoken name uses the bare number, while the tile shows it with
    // its unit.
    EXPECT_EQ(names(section(&view, QStringLiteral("费用"))->tiles()).value(0),
              QStringLiteral("费用未知请求：1"));
    EXPECT_EQ(section(&view, QStringLiteral("费用"))->tiles().value(0)->data().value, QStringLiteral("1 次"));
    EXPECT_EQ(section(&view, QStringLiteral("本次用量"))->tiles().size(), 9);
    // The object name is built from the attempt id and not from its position, so a lookup does not
    // depend on the order of the list.
    auto *first = view.findChild<UsageExpansionHeader *>("usage-attempt-a-1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->titleLabel()->text(), QStringLiteral("第 1 次尝试"));
    // The parts are status, duration and HTTP status, and a missing part drops out together with
    // its separator, as the second attempt shows. Durations below a second stay in milliseconds,
    // while 1250 ms is rounded to 1.3 s.
    EXPECT_EQ(first->subtitleLabel()->text(), QStringLiteral("FAILED · 320 ms · HTTP 429"));
    EXPECT_EQ(view.findChild<UsageExpansionHeader *>("usage-attempt-a-2")->subtitleLabel()->text(),
              QStringLiteral("SUCCEEDED · 1.3 s"));
    // The body is looked up after this click, which expands the tile.
    first->click();
    auto *tile = qobject_cast<UsageExpansionTile *>(first->parentWidget());
    ASSERT_TRUE(tile && tile->body());
    // The search is limited to the body of the tile, because the run has a cost section with the
    // same title. The estimated billing of this attempt is not unknown, hence 0 where the run has
    // 1.
    EXPECT_EQ(names(section(tile->body(), QStringLiteral("费用"))->tiles()).value(0),
              QStringLiteral("费用未知请求：0"));

    // The same run without attempts must show a sentence in their place, and its known billing
    // turns the unknown count from 1 to 0.
    run.attempts.clear();
    run.event.billing.state = QStringLiteral("PROVIDER_REPORTED");
    UsageGenerationRunView empty(run);
    bool shown = false;
    for (QLabel *label : empty.findChildren<QLabel *>())
        shown = shown || label->text() == QStringLiteral("没有 Provider 尝试记录。");
    EXPECT_TRUE(shown);
    EXPECT_EQ(section(&empty, QStringLiteral("费用"))->tiles().value(0)->data().value,
              QStringLiteral("0 次"));
}

// The window width at opening picks the style, with 900 as the first width that gets a side panel.
// The choice then holds for as long as the surface is open.
TEST_F(UsageSurfaceTest, NarrowWindowsGetASheetWideOnesAPanelAndResizingKeepsIt)
{
    for (int width : {899, 900}) {
        SCOPED_TRACE(width);
        showWindow(width);
        // Started but not awaited: the task finishes when the surface closes, so waiting for it
        // here would block the test.
        auto closed = start(showConversationUsageDetails(window.get(), QStringLiteral("c-1"), &repository));
        ModalOverlay *surface = overlay();
        ASSERT_NE(surface, nullptr);
        const bool panel = width >= 900;
        EXPECT_EQ(surface->options().style, panel ? ModalStyle::sidePanel : ModalStyle::bottomSheet);
        // Until the slide has ended the panel is still moving, and its geometry would not be the
        // final one.
        ASSERT_TRUE(waitUntil([&] { return !surface->isSliding(); }));
        const QRect geometry = surface->panel()->geometry();
        if (panel) {
            // The panel is 440 pixels wide, touches the right edge and takes the full height.
            EXPECT_EQ(geometry, QRect(900 - 440, 0, 440, 800));
            EXPECT_EQ(surface->accessibleName(), QStringLiteral("关闭用量详情"));
        } else {
            // 88 percent of 800 is 704. QRect::bottom gives the last row inside the rectangle, so
            // a sheet resting on the lower edge reports 799 and not 800.
            EXPECT_EQ(geometry.height(), qRound(800 * 0.88));
            EXPECT_EQ(geometry.bottom(), 799);
        }
        // Crosses the limit in the opposite direction: the panel's window shrinks to 600 and the
        // sheet's grows to 1300. Neither may switch its style or load the data again.
        window->resize(panel ? 600 : 1300, 800);
        settle();
        EXPECT_EQ(surface->options().style, panel ? ModalStyle::sidePanel : ModalStyle::bottomSheet);
        ASSERT_EQ(repository.conversationIds, std::vector<QString>{QStringLiteral("c-1")});

        auto *close = surface->findChild<QToolButton *>("usage-details-close-button");
        ASSERT_NE(close, nullptr);
        close->click();
        ASSERT_TRUE(waitUntil([&] { return closed->done; }));
        repository.conversationSummaryCalls.at(0).succeed(usageSummary(1)); // ends unseen
        settle();
        // A fresh fake clears the recorded calls, so index 0 and the list of ids are right again
        // in the second round. The pending call had to be answered first, because its state
        // belongs to the old fake.
        repository = FakeUsageRepository();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Opens the same surface twice, first with the usual motion and then with it reduced. Both rounds
// share one fake repository.
TEST_F(UsageSurfaceTest, ThePanelSlidesUnlessMotionIsReduced)
{
    showWindow(1280);
    {
        auto closed = start(showGenerationRunUsageDetails(window.get(), QStringLiteral("r-1"), &repository));
        ModalOverlay *surface = overlay();
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->options().slideMilliseconds, 180);
        EXPECT_TRUE(surface->isSliding());
        // The resting position is x = 840. A larger x shows that the panel is still on its way in
        // from the right.
        EXPECT_GT(surface->panel()->x(), 1280 - 440);
        surface->dismiss();
        ASSERT_TRUE(waitUntil([&] { return closed->done; }));
        repository.generationRunCalls.at(0).succeed(twoAttemptRun());
        // Waits longer than the 180 ms slide, so the first surface is gone before the next one is
        // looked up in the same window.
        settle(300ms);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The first argument is the text scale, left at normal, and the second asks for reduced
    // motion. Both objects stay alive to the end of the test.
    const FixedDisplayPreferences reduced(1.0, true);
    ScopedDisplayPreferences scoped(reduced);
    auto closed = start(showGenerationRunUsageDetails(window.get(), QStringLiteral("r-1"), &repository));
    ModalOverlay *surface = overlay();
    ASSERT_NE(surface, nullptr);
    // Checked without any waiting: with reduced motion the panel has to be in place at once.
    EXPECT_FALSE(surface->isSliding());
    EXPECT_EQ(surface->panel()->x(), 1280 - 440);
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(100, 100)); // the dimmed area closes it
    ASSERT_TRUE(waitUntil([&] { return closed->done; }));
    // Index 1, because the fake still holds the call from the first round at index 0.
    repository.generationRunCalls.at(1).succeed(twoAttemptRun());
    settle();
}

// Each load that starts replaces the one before it, so a late answer to an older load must not
// overwrite newer data. A failed load leaves a message and a button that starts another.
TEST_F(UsageSurfaceTest, RefreshWhilePendingShowsTheNewestAndFailuresOfferRetry)
{
    showWindow(1280);
    // With no slide running, the controls can be clicked straight after opening.
    const FixedDisplayPreferences reduced(1.0, true);
    ScopedDisplayPreferences scoped(reduced);
    auto closed = start(showGenerationRunUsageDetails(window.get(), QStringLiteral("r-1"), &repository));
    auto *view = overlay()->findChild<UsageDetailsView *>();
    ASSERT_NE(view, nullptr);
    // Opening the surface starts the first load by itself.
    ASSERT_EQ(repository.generationRunCalls.count(), 1u);
    auto *refresh = view->findChild<QToolButton *>("usage-details-refresh-button");
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(refresh->toolTip(), QStringLiteral("刷新用量"));
    // Refreshing stays possible during a load and sends a second request; it does not wait for the
    // first.
    refresh->click();
    ASSERT_EQ(repository.generationRunCalls.count(), 2u);

    UsageGenerationRunDetails newest = twoAttemptRun();
    // The calls are answered out of order, newest first, which is the order in which a stale
    // result could do harm.
    repository.generationRunCalls.at(1).succeed(newest);
    settle();
    EXPECT_FALSE(view->isPending());
    EXPECT_NE(view->findChild<UsageExpansionHeader *>("usage-attempt-a-2"), nullptr);
    // This result has no attempts. If it were shown, the header for a-2 would vanish, and the
    // check below would notice.
    UsageGenerationRunDetails stale = twoAttemptRun();
    stale.attempts.clear();
    repository.generationRunCalls.at(0).succeed(stale); // replaced: never shown
    settle();
    EXPECT_NE(view->findChild<UsageExpansionHeader *>("usage-attempt-a-2"), nullptr);

    refresh->click();
    EXPECT_TRUE(view->isPending());
    // The message of the exception reaches the user unchanged, so it is compared word for word
    // further down.
    repository.generationRunCalls.at(2).fail(
        UsageRepositoryException(FailureKind::rejected, QStringLiteral("没有找到对应的用量记录。"), 404));
    settle();
    auto *error = view->findChild<UsageInlineError *>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->messageLabel()->text(), QStringLiteral("没有找到对应的用量记录。"));
    // The retry sends a fourth request, which has to be answered like the others before the
    // surface is closed.
    view->findChild<QPushButton *>("usage-retry-button")->click();
    ASSERT_EQ(repository.generationRunCalls.count(), 4u);
    repository.generationRunCalls.at(3).succeed(newest);
    settle();
    overlay()->dismiss();
    ASSERT_TRUE(waitUntil([&] { return closed->done; }));
}

// Follows the mouse through two drags on the same handle: the first is too short to close the
// sheet and the second is long enough.
TEST_F(UsageSurfaceTest, TheSheetClosesWhenDraggedDown)
{
    showWindow(600);
    auto closed = start(showConversationUsageDetails(window.get(), QStringLiteral("c-1"), &repository));
    ModalOverlay *surface = overlay();
    ASSERT_NE(surface, nullptr);
    // The handle has no object name and is found by its accessible name, among the direct children
    // of the panel.
    QWidget *handle = nullptr;
    for (QWidget *child : surface->panel()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (child->accessibleName() == QLatin1String("drag handle"))
            handle = child;
    ASSERT_NE(handle, nullptr);
    // A short drag snaps back.
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(10, 10));
    // Built by hand so that the left button is held during the move: Qt reports a move with no
    // button of its own and the held ones in the next argument. The pointer travels 20 pixels,
    // from y = 10 to y = 30.
    QMouseEvent smallMove(QEvent::MouseMove, QPointF(10, 30), handle->mapToGlobal(QPointF(10, 30)),
                          Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(handle, &smallMove);
    QTest::qWait(150);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(10, 30));
    settle();
    EXPECT_FALSE(closed->done);
    // The lower edge must be back at row 799, so the drag leaves no offset behind.
    EXPECT_EQ(surface->panel()->geometry().bottom(), 799);
    // A long one closes it.
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(10, 10));
    // The release lies 390 pixels below the press with no move sent in between, so the position at
    // release has to be taken into account.
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(10, 400));
    ASSERT_TRUE(waitUntil([&] { return closed->done; }));
    // The sheet closed while its load was still pending. The answer comes now so that the load can
    // end before the fixture is torn down.
    repository.conversationSummaryCalls.at(0).succeed(usageSummary(1));
    settle();
}
