#include "features/usage/usage_expansion_tile.h"
#include "features/usage/usage_page.h"
#include "features/usage/usage_segmented_control.h"
#include "features/usage/usage_views.h"
#include "support/fake_clock.h"
#include "support/recording_navigator.h"
#include "support/task_runner.h"
#include "support/wheel_rule.h"
#include "usage_fixture.h"
#include "widgets/empty_section.h"
#include "widgets/page_frame.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace ovrel;
using namespace ovrel::test;

namespace {

UsageEvent chatEvent(const QString &id)
{
    UsageEvent e = usageEvent(id);
    e.serviceKind = UsageServiceKind::chat;
    e.serviceKindValue = QStringLiteral("CHAT");
    e.modelId = QStringLiteral("m-1");
    return e;
}

class UsagePageTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        page.reset();
        settle();
    }

    UsagePage *show()
    {
        page = std::make_unique<UsagePage>(&repository, &navigator, clock);
        page->resize(900, 900);
        page->show();
        return page.get();
    }

    // Every text of a visible label inside the page.
    bool showsText(const QString &text) const
    {
        for (QLabel *label : page->findChildren<QLabel *>())
            if (label->text() == text && label->isVisibleTo(page.get()))
                return true;
        return false;
    }
    template <typename T> T *byKey(const QString &key) const { return page->findChild<T *>(key); }
    // Answers the page requests still open with one page each and the summary.
    void finishLoad(std::size_t summaryIndex, std::size_t pageIndex, QList<UsageEvent> events,
                    UsageSummary summary = usageSummary(1))
    {
        repository.accountEventCalls.at(pageIndex).succeed(usagePage(std::move(events), std::nullopt, false));
        repository.accountSummaryCalls.at(summaryIndex).succeed(std::move(summary));
        settle();
    }

    FakeUsageRepository repository;
    RecordingNavigator navigator;
    std::shared_ptr<FakeClock> clock =
        std::make_shared<FakeClock>(QDateTime(QDate(2026, 3, 10), QTime(7, 30), Qt::UTC));
    std::unique_ptr<UsagePage> page;
};

} // namespace

TEST(UsagePageQuery, RangesStartAtLocalMidnightMovedBackByFixedHours)
{
    ScopedTimeZone zone("CST-8");
    const QDateTime now(QDate(2026, 3, 10), QTime(7, 30), Qt::UTC); // 15:30 local
    const UsageQuery today = UsagePage::queryFor(UsageRangePreset::today, std::nullopt, now);
    EXPECT_EQ(today.from, QDateTime(QDate(2026, 3, 9), QTime(16, 0), Qt::UTC));
    EXPECT_EQ(today.to, now);
    EXPECT_EQ(today.serviceKind, std::nullopt);
    const UsageQuery week = UsagePage::queryFor(UsageRangePreset::sevenDays, UsageServiceKind::vision, now);
    EXPECT_EQ(week.from, QDateTime(QDate(2026, 3, 3), QTime(16, 0), Qt::UTC));
    EXPECT_EQ(week.serviceKind, UsageServiceKind::vision);
    EXPECT_EQ(UsagePage::queryFor(UsageRangePreset::thirtyDays, std::nullopt, now).from,
              QDateTime(QDate(2026, 2, 8), QTime(16, 0), Qt::UTC));
    EXPECT_EQ(week.from->timeSpec(), Qt::UTC);
}

TEST_F(UsagePageTest, FirstLoadShowsSummaryAndGroupsAndControlsChangeOnlyWhatTheyMust)
{
    show();
    ASSERT_EQ(repository.accountSummaryCalls.count(), 1u);
    ASSERT_EQ(repository.accountEventCalls.count(), 1u);
    EXPECT_EQ(repository.eventRequests[0].limit, 100);
    EXPECT_EQ(repository.eventRequests[0].cursor, std::nullopt);
    EXPECT_EQ(repository.eventRequests[0].query, repository.accountQueries[0]);
    EXPECT_EQ(page->phase(), UsagePage::Phase::pending);

    UsageEvent vision = chatEvent("e-3");
    vision.serviceKind = UsageServiceKind::vision;
    vision.serviceKindValue = QStringLiteral("VISION");
    finishLoad(0, 0, {chatEvent("e-1"), chatEvent("e-2"), vision});
    ASSERT_EQ(page->phase(), UsagePage::Phase::loaded);
    EXPECT_NE(page->findChild<UsageSummaryView *>(), nullptr);
    EXPECT_TRUE(showsText(QStringLiteral("分组明细")));
    auto *chat = byKey<UsageExpansionHeader>("usage-group-CHAT");
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(chat->titleLabel()->text(), QStringLiteral("聊天"));
    EXPECT_EQ(chat->subtitleLabel()->text(), QStringLiteral("2 次操作 · 未提供 Token"));
    EXPECT_NE(byKey<UsageExpansionHeader>("usage-group-VISION"), nullptr);

    // Opening a group shows its tokens and costs.
    chat->click();
    auto *tile = qobject_cast<UsageExpansionTile *>(chat->parentWidget());
    ASSERT_NE(tile, nullptr);
    ASSERT_NE(tile->body(), nullptr);
    EXPECT_EQ(tile->body()->findChildren<UsageMetricSection *>().size(), 2);

    // The grouping regroups without a request.
    auto *grouping = byKey<UsageSegmentedControl>("usage-grouping-control");
    ASSERT_NE(grouping, nullptr);
    grouping->segment(1)->click();
    settle();
    EXPECT_EQ(page->grouping(), UsageGrouping::model);
    EXPECT_NE(byKey<UsageExpansionHeader>("usage-group-m-1"), nullptr);
    EXPECT_EQ(byKey<UsageExpansionHeader>("usage-group-CHAT"), nullptr);
    EXPECT_EQ(repository.accountSummaryCalls.count(), 1u);

    // The selected range and service load nothing; another one loads.
    auto *range = byKey<UsageSegmentedControl>("usage-range-filter");
    range->segment(0)->click();
    page->setServiceKind(std::nullopt);
    EXPECT_EQ(repository.accountSummaryCalls.count(), 1u);
    range->segment(1)->click();
    EXPECT_EQ(repository.accountSummaryCalls.count(), 2u);
    EXPECT_EQ(page->range(), UsageRangePreset::sevenDays);
    EXPECT_EQ(page->phase(), UsagePage::Phase::pending);
    auto *service = byKey<QComboBox>("usage-service-filter");
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->count(), 4);
    EXPECT_EQ(service->itemText(3), QStringLiteral("图片生成"));
    EXPECT_EQ(service->width(), 190 - 8 - service->parentWidget()->findChild<QLabel *>()->width());
    page->setServiceKind(UsageServiceKind::imageGeneration);
    EXPECT_EQ(service->currentIndex(), 3);
    EXPECT_EQ(repository.accountQueries.back().serviceKind, UsageServiceKind::imageGeneration);
    EXPECT_EQ(repository.accountSummaryCalls.count(), 3u);
    // Both filters stay usable while a load runs, and so does refresh.
    EXPECT_TRUE(range->isEnabled() && service->isEnabled() &&
                byKey<QToolButton>("usage-refresh-button")->isEnabled());
    finishLoad(1, 1, {});
    finishLoad(2, 2, {});
}

TEST_F(UsagePageTest, ScrolledToTheEndThePageStopsBelowTheLastGroup)
{
    constexpr int bottomPadding = 40; // the page frame's, under its content
    const struct
    {
        const char *name;
        QSize window;
        bool openFirstGroup;
    } cases[] = {
        {"wide", QSize(900, 600), false},
        {"wide, a group open", QSize(900, 600), true},
        {"narrow, a group open", QSize(420, 700), true},
        {"taller than the content", QSize(900, 2400), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        repository = FakeUsageRepository();
        show();
        page->resize(c.window);
        UsageEvent vision = chatEvent("e-2");
        vision.serviceKind = UsageServiceKind::vision;
        vision.serviceKindValue = QStringLiteral("VISION");
        finishLoad(0, 0, {chatEvent("e-1"), vision});
        if (c.openFirstGroup)
            byKey<UsageExpansionHeader>("usage-group-CHAT")->click();
        settle();
        auto *frame = page->findChild<PageFrame *>();
        auto *last = byKey<UsageExpansionHeader>("usage-group-VISION");
        ASSERT_TRUE(frame && last);
        auto *list = qobject_cast<UsageBorderedBox *>(last->parentWidget()->parentWidget());
        ASSERT_NE(list, nullptr);
        QWidget *canvas = frame->widget();
        const int listBottom = list->mapTo(canvas, QPoint(0, list->height())).y();
        const int viewport = frame->viewport()->height();
        EXPECT_EQ(canvas->height(), qMax(viewport, listBottom + bottomPadding));
        QScrollBar *bar = frame->verticalScrollBar();
        EXPECT_EQ(bar->maximum(), qMax(0, listBottom + bottomPadding - viewport));
        bar->setValue(bar->maximum());
        if (bar->maximum() > 0) {
            EXPECT_EQ(list->mapTo(frame->viewport(), QPoint(0, list->height())).y(),
                      viewport - bottomPadding);
        }
        page.reset();
    }
}

TEST_F(UsagePageTest, TheServiceFilterTakesTheWheelOnlyWithTheFocus)
{
    show();
    page->resize(900, 320);
    QList<UsageEvent> events;
    for (int i = 0; i < 12; ++i)
        events.append(chatEvent(QStringLiteral("e-%1").arg(i)));
    finishLoad(0, 0, events);
    auto *service = byKey<QComboBox>("usage-service-filter");
    ASSERT_NE(service, nullptr);

    // A turn over it on the way down the page chooses nothing and loads nothing.
    QApplication::setActiveWindow(page.get());
    bringToMiddle(service);
    ASSERT_TRUE(isUnderThePointer(service));
    turnWheelOver(service, -1);
    EXPECT_EQ(service->currentIndex(), 0);
    EXPECT_EQ(page->serviceKind(), std::nullopt);
    EXPECT_EQ(repository.accountSummaryCalls.count(), 1u);

    expectWheelRuleOnEveryControl(page.get(), 1);
    // With the focus the turn chose another service, which loads.
    EXPECT_EQ(repository.accountSummaryCalls.count(), 2u);
    finishLoad(1, 1, {});
}

TEST_F(UsagePageTest, PagingTable)
{
    const struct
    {
        const char *name;
        int pages;              // pages the service answers
        bool lastHasMore;       // what the last page says
        bool lastRepeatsCursor; // the last page hands back the first page's cursor
        bool lastHasCursor;
        int expectedRequests;
        bool partial;
    } cases[] = {
        {"ends at page 20", 20, false, false, true, 20, false},
        {"page 20 still reports more", 20, true, false, true, 20, true},
        {"a repeated cursor", 3, true, true, true, 3, true},
        {"more without a cursor", 2, true, false, false, 2, false},
        {"one page", 1, false, false, false, 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        repository = FakeUsageRepository();
        show();
        for (int i = 0; i < c.pages; ++i) {
            ASSERT_EQ(repository.accountEventCalls.count(), static_cast<std::size_t>(i + 1));
            if (i > 0) {
                EXPECT_EQ(repository.eventRequests[i].cursor, QStringLiteral("c%1").arg(i));
            }
            const bool last = i == c.pages - 1;
            std::optional<QString> cursor = QStringLiteral("c%1").arg(i + 1);
            if (last && c.lastRepeatsCursor)
                cursor = QStringLiteral("c1");
            if (last && !c.lastHasCursor)
                cursor.reset();
            repository.accountEventCalls.at(i).succeed(
                usagePage({chatEvent(QStringLiteral("e-%1").arg(i))}, cursor, last ? c.lastHasMore : true));
        }
        settle();
        EXPECT_EQ(repository.accountEventCalls.count(), static_cast<std::size_t>(c.expectedRequests));
        repository.accountSummaryCalls.at(0).succeed(usageSummary(c.pages));
        settle();
        ASSERT_EQ(page->phase(), UsagePage::Phase::loaded);
        EXPECT_EQ(page->result()->partial, c.partial);
        EXPECT_EQ(page->result()->events.size(), c.pages);
        EXPECT_EQ(showsText(QStringLiteral("记录较多，分组明细仅展示最近部分记录。")), c.partial);
        page.reset();
    }
}

TEST_F(UsagePageTest, FailedPageFailsAtOnceAndRetryLoadsAgain)
{
    show();
    repository.accountEventCalls.at(0).succeed(usagePage({chatEvent("e-1")}, QStringLiteral("c1"), true));
    repository.accountEventCalls.at(1).fail(UsageRepositoryException(
        FailureKind::rejected, QStringLiteral("用量查询过于频繁，请稍后重试。"), 429));
    settle();
    // The summary is still on its way; the load does not wait for it.
    EXPECT_FALSE(repository.accountSummaryCalls.at(0).isDone());
    ASSERT_EQ(page->phase(), UsagePage::Phase::failed);
    EXPECT_TRUE(showsText(QStringLiteral("用量查询过于频繁，请稍后重试。")));
    repository.accountSummaryCalls.at(0).succeed(usageSummary(1)); // ends unseen
    settle();
    EXPECT_EQ(page->phase(), UsagePage::Phase::failed);

    auto *retry = byKey<QPushButton>("usage-retry-button");
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), QStringLiteral("重新加载"));
    retry->click();
    settle();
    EXPECT_EQ(repository.accountSummaryCalls.count(), 2u);
    // A failure of another kind shows the load's own text.
    repository.accountEventCalls.at(2).succeed(usagePage({}, std::nullopt, false));
    repository.accountSummaryCalls.at(1).fail(std::runtime_error("boom"));
    settle();
    EXPECT_TRUE(showsText(QStringLiteral("用量数据加载失败，请稍后重试。")));
}

TEST_F(UsagePageTest, OnlyTheNewestLoadIsShown)
{
    show();
    byKey<QToolButton>("usage-refresh-button")->click();
    ASSERT_EQ(repository.accountSummaryCalls.count(), 2u);
    // The replaced load ends first: nothing changes.
    finishLoad(0, 0, {chatEvent("old")});
    EXPECT_EQ(page->phase(), UsagePage::Phase::pending);
    finishLoad(1, 1, {chatEvent("new-1"), chatEvent("new-2")});
    ASSERT_EQ(page->phase(), UsagePage::Phase::loaded);
    EXPECT_EQ(page->result()->events.size(), 2);

    // A replaced load that ends last is not shown either.
    page->reload();
    page->reload();
    finishLoad(3, 3, {});
    ASSERT_EQ(page->phase(), UsagePage::Phase::loaded);
    finishLoad(2, 2, {chatEvent("stale")});
    EXPECT_TRUE(page->result()->events.isEmpty());
}

TEST_F(UsagePageTest, EmptyStates)
{
    const struct
    {
        const char *name;
        UsageSummary summary;
        QList<UsageEvent> events;
        bool summaryShown;
        const char *section; // title of the EmptySection shown, or none
    } cases[] = {
        {"nothing at all", usageSummary(0), {}, false, "暂无用量记录"},
        {"empty totals with events", usageSummary(0), {chatEvent("e")}, true, nullptr},
        {"totals without events", usageSummary(4, 5), {}, true, "暂无可分组明细"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        repository = FakeUsageRepository();
        show();
        finishLoad(0, 0, c.events, c.summary);
        EXPECT_EQ(page->findChild<UsageSummaryView *>() != nullptr, c.summaryShown);
        QStringList sections;
        for (EmptySection *section : page->findChildren<EmptySection *>())
            sections.append(section->titleLabel()->text());
        EXPECT_EQ(sections, c.section ? QStringList{QString::fromUtf8(c.section)} : QStringList{});
        page.reset();
    }
}

TEST_F(UsagePageTest, BackPopsOrGoesToTheProfile)
{
    show();
    auto *back = byKey<QToolButton>("usage-back-button");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->toolTip(), QStringLiteral("返回"));
    back->click();
    navigator.canPopAnswer = true;
    back->click();
    ASSERT_EQ(navigator.calls.size(), 2u);
    EXPECT_EQ(navigator.calls[0].kind, NavigationCall::Kind::go);
    EXPECT_EQ(navigator.calls[0].location, "/me");
    EXPECT_EQ(navigator.calls[1].kind, NavigationCall::Kind::pop);
    finishLoad(0, 0, {});
}

TEST_F(UsagePageTest, LeavingThePageDuringALoadEndsQuietly)
{
    show();
    page.reset();
    repository.accountEventCalls.at(0).succeed(usagePage({chatEvent("e")}, QStringLiteral("c1"), true));
    settle();
    EXPECT_EQ(repository.accountEventCalls.count(), 1u); // no further page for a page that is gone
    repository.accountSummaryCalls.at(0).succeed(usageSummary(1));
    settle();
}
