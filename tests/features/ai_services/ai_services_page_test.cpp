/*
 * Drives the AI services page through loading, following runs, result messages, tile layout and
 * keyboard focus. A test opens the page with a list of connections, presses controls by object
 * name and answers the logged calls one by one, checking the page between answers. A run starts
 * with a create call, then alternates delay and fetch until its status is final; the list is then
 * requested again, and the result message appears once that request is answered. List call 0 is
 * thus the first load, and refreshes count from 1.
 */
#include "ai_services_page_fixture.h"
#include "features/ai_services/ai_service_tiles.h"
#include "support/pushed_page.h"

#include <stdexcept>

namespace ovrel::test {
namespace {

using namespace std::chrono_literals;
using S = AiServiceRunStatus;

class AiServicesPageTest : public AiServicesPageHarness
{
protected:
    // Returns an empty string when the run has no line, so comparing with a real text also proves
    // that the line exists.
    QString runLine(const QString &key) const
    {
        auto *line = find<RunStatusLine>(key);
        return line ? line->text() : QString();
    }
    // Looks the widget up with get(), so expecting false for a missing widget still fails the test
    // instead of passing unnoticed.
    bool enabled(const QString &key) const
    {
        QWidget *w = get(key);
        return w && w->isEnabled();
    }
};

// One answer covers the three groups: chat has a connection with two models, image generation has
// one with no models, and vision has none and so shows its empty text.
TEST_F(AiServicesPageTest, LoadsWhenFirstShownAndShowsThreeGroups)
{
    open();
    // No events are processed before this check, so the request has to go out while the page is
    // being shown.
    ASSERT_EQ(repository->listCalls.count(), 1u);
    EXPECT_TRUE(page()->isLoading());
    EXPECT_TRUE(isShown(QStringLiteral("ai-services-loading")));
    EXPECT_TRUE(isShown(QStringLiteral("ai-services-image-notice")));
    EXPECT_FALSE(find(QStringLiteral("service-group-chat")));

    // The display name equals the key once trimmed, so the tile of m1 shows only the status as its
    // subtitle. The name of m2 differs from its key, so its subtitle puts the key in front: "gpt-y
    // · 已验证".
    AiServiceModel same =
        sampleModel(QStringLiteral("m1"), QStringLiteral("gpt-x"), QStringLiteral(" gpt-x "));
    AiServiceModel named = sampleModel(QStringLiteral("m2"), QStringLiteral("gpt-y"), QStringLiteral("备用"));
    named.capability = AiServiceModelCapability::verified;
    repository->listCalls.at(0).succeed(
        {sampleConnection(QStringLiteral("c1"), AiServiceKind::chat, {same, named}),
         sampleConnection(QStringLiteral("i1"), AiServiceKind::imageGeneration)});

    EXPECT_FALSE(page()->isLoading());
    EXPECT_FALSE(isShown(QStringLiteral("ai-services-loading")));
    for (const char *group : {"service-group-chat", "service-group-vision", "service-group-image-generation"})
        EXPECT_TRUE(isShown(QString::fromLatin1(group))) << group;
    EXPECT_TRUE(labelShown(QStringLiteral("尚未添加视觉模型")));
    EXPECT_FALSE(find(QStringLiteral("empty-connection-chat")));
    EXPECT_TRUE(labelShown(QStringLiteral("2 个模型")));
    EXPECT_TRUE(isShown(QStringLiteral("provider-model-m1")));
    EXPECT_TRUE(isShown(QStringLiteral("edit-model-m2")));
    EXPECT_TRUE(isShown(QStringLiteral("delete-model-m2")));
    EXPECT_TRUE(labelShown(QStringLiteral("未配置模型")));
    EXPECT_TRUE(labelShown(QStringLiteral("1024 x 1024")));
    EXPECT_TRUE(labelShown(QStringLiteral("PNG")));
    auto subtitles = get(QStringLiteral("provider-model-m1"))->findChildren<ElidedText *>();
    ASSERT_EQ(subtitles.size(), 1);
    EXPECT_EQ(subtitles.at(0)->text(), QStringLiteral("待验证"));
    EXPECT_EQ(get(QStringLiteral("provider-model-m2"))->findChild<ElidedText *>()->text(),
              QStringLiteral("gpt-y · 已验证"));
    EXPECT_EQ(get<QAbstractButton>(QStringLiteral("add-connection-vision"))->toolTip(),
              QStringLiteral("添加视觉模型"));
    // Service text is never taken for markup.
    for (QLabel *label : page()->findChildren<QLabel *>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();

    click(QStringLiteral("ai-services-back-button"));
    ASSERT_EQ(navigator.calls.size(), 1u);
    EXPECT_EQ(navigator.calls.at(0).kind, NavigationCall::Kind::pop);
}

// A failed reload replaces the groups with the error, while the image notice stays because it does
// not depend on the list. A retry clears the error before its answer arrives, and an empty list
// counts as a successful load.
TEST_F(AiServicesPageTest, FailedLoadShowsOnlyTheErrorUntilARetrySucceeds)
{
    openWith({sampleConnection(QStringLiteral("c1"))});
    // A refused delete reloads; that load fails and hides the connections shown before.
    trigger(QStringLiteral("delete-connection-c1"));
    flush();
    click(QStringLiteral("ai-service-confirm-destructive-action"));
    // The dialog's answer resumes from the event loop, so the delete reaches the repository only
    // through this flush.
    flush();
    repository->deleteCalls.at(0).fail(clientFailure("连接已不存在，请刷新列表。"));
    ASSERT_EQ(repository->listCalls.count(), 2u);
    EXPECT_TRUE(page()->isLoading());
    repository->listCalls.at(1).fail(clientFailure("服务暂时不可用，请稍后重试。"));

    EXPECT_FALSE(page()->isLoading());
    EXPECT_EQ(page()->errorMessage(), QStringLiteral("服务暂时不可用，请稍后重试。"));
    EXPECT_TRUE(isShown(QStringLiteral("ai-services-load-error")));
    EXPECT_TRUE(labelShown(QStringLiteral("服务暂时不可用，请稍后重试。")));
    EXPECT_FALSE(find(QStringLiteral("service-group-chat")));
    EXPECT_FALSE(find(QStringLiteral("connection-tile-c1")));
    EXPECT_TRUE(isShown(QStringLiteral("ai-services-image-notice")));

    click(QStringLiteral("ai-services-retry-button"));
    EXPECT_TRUE(page()->isLoading());
    EXPECT_FALSE(page()->errorMessage());
    ASSERT_EQ(repository->listCalls.count(), 3u);
    repository->listCalls.at(2).succeed({});
    EXPECT_TRUE(isShown(QStringLiteral("empty-connection-chat")));
}

// The text of a client failure is shown as it is, but any text inside another exception is not
// meant for the user: "unexpected" is replaced by the page's own fixed message.
TEST_F(AiServicesPageTest, AFailureThatIsNotTheClientsEndsTheLoadingState)
{
    open();
    repository->listCalls.at(0).fail(std::runtime_error("unexpected"));
    EXPECT_FALSE(page()->isLoading());
    EXPECT_EQ(page()->errorMessage(), QStringLiteral("AI 服务暂时无法加载，请稍后重试。"));
    EXPECT_TRUE(isShown(QStringLiteral("ai-services-retry-button")));
}

// Follows one run in full: created as queued, delay 0, fetch 0 says running, delay 1, fetch 1 says
// succeeded, list call 1, then the message.
TEST_F(AiServicesPageTest, VerificationIsFollowedUntilItEndsThenRefreshedQuietlyAndReported)
{
    openWith({sampleConnection(QStringLiteral("c1"))});
    click(QStringLiteral("verify-c1"));
    ASSERT_EQ(repository->createVerificationCalls.count(), 1u);
    EXPECT_EQ(repository->verificationConnectionIds.at(0), QStringLiteral("c1"));
    // There is no run to show until the create call is answered, so the line is still absent.
    EXPECT_FALSE(find(QStringLiteral("verification-run-c1")));

    repository->createVerificationCalls.at(0).succeed(sampleRun(S::queued));
    EXPECT_EQ(runLine(QStringLiteral("verification-run-c1")), QStringLiteral("连接测试：排队中"));
    EXPECT_TRUE(
        get(QStringLiteral("verification-run-c1"))->findChild<QWidget *>(QStringLiteral("run-progress")));
    // An unfinished run locks only the button that started it; the connection's other actions stay
    // usable.
    EXPECT_FALSE(enabled(QStringLiteral("verify-c1")));
    EXPECT_TRUE(enabled(QStringLiteral("discover-c1")));
    EXPECT_TRUE(enabled(QStringLiteral("add-model-c1")));
    EXPECT_TRUE(enabled(QStringLiteral("connection-actions-c1")));
    ASSERT_EQ(delays.count(), 1u);
    EXPECT_EQ(delayDurations.at(0), 500ms);
    // The wait comes before the first fetch, so no fetch may exist yet.
    EXPECT_EQ(repository->getVerificationCalls.count(), 0u);

    delays.at(0).succeed();
    ASSERT_EQ(repository->getVerificationCalls.count(), 1u);
    EXPECT_EQ(repository->verificationRunIds.at(0), QStringLiteral("run-1"));
    repository->getVerificationCalls.at(0).succeed(sampleRun(S::running));
    EXPECT_EQ(runLine(QStringLiteral("verification-run-c1")), QStringLiteral("连接测试：正在运行"));
    EXPECT_FALSE(enabled(QStringLiteral("verify-c1")));

    delays.at(1).succeed();
    repository->getVerificationCalls.at(1).succeed(sampleRun(S::succeeded));
    EXPECT_EQ(delays.count(), 2u); // the finished run is not waited on again
    ASSERT_EQ(repository->listCalls.count(), 2u);
    EXPECT_FALSE(page()->isLoading()); // the refresh is quiet
    // The message is held back until the refresh is answered, so it appears together with the new
    // verification status.
    EXPECT_FALSE(currentSnackBar());

    AiServiceConnection checked = sampleConnection(QStringLiteral("c1"));
    checked.verificationStatus = AiServiceVerificationStatus::valid;
    repository->listCalls.at(1).succeed({checked});
    // A refreshed list must not start the polling again, so the count stays at two.
    EXPECT_EQ(repository->getVerificationCalls.count(), 2u);
    EXPECT_EQ(currentSnackBar(), QStringLiteral("连接测试成功。"));
    EXPECT_EQ(runLine(QStringLiteral("verification-run-c1")), QStringLiteral("连接测试：已完成"));
    EXPECT_TRUE(enabled(QStringLiteral("verify-c1")));
    EXPECT_TRUE(labelShown(QStringLiteral("验证有效")));
}

TEST_F(AiServicesPageTest, ARunFinishedAtStartIsNotFetched)
{
    openWith({sampleConnection(QStringLiteral("c1"))});
    click(QStringLiteral("discover-c1"));
    // A final status in the create answer skips both the delay and the fetch and goes straight to
    // the refresh.
    repository->createDiscoveryCalls.at(0).succeed(sampleRun(S::succeeded, 3));
    EXPECT_EQ(delays.count(), 0u);
    EXPECT_EQ(repository->getDiscoveryCalls.count(), 0u);
    ASSERT_EQ(repository->listCalls.count(), 2u);
    repository->listCalls.at(1).succeed(
        {sampleConnection(QStringLiteral("c1"), AiServiceKind::chat,
                          {sampleModel(QStringLiteral("m1"), QStringLiteral("a")),
                           sampleModel(QStringLiteral("m2"), QStringLiteral("b"))})});
    // The 3 comes from the run's discovered count, not from the refreshed list, which holds only
    // two models.
    EXPECT_EQ(currentSnackBar(), QStringLiteral("模型列表已更新，共发现 3 个模型。"));
    EXPECT_EQ(runLine(QStringLiteral("discovery-run-c1")), QStringLiteral("模型列表：已完成"));
    EXPECT_TRUE(isShown(QStringLiteral("provider-model-m2")));
}

// The run never reaches a final status, so only the limit on fetches can end the polling. Each
// fetch has its own delay before it: in pass i = 0 there is one delay and one fetch, and after the
// last pass there is no delay number 241.
TEST_F(AiServicesPageTest, APollGivesUpAfter240Fetches)
{
    openWith({sampleConnection(QStringLiteral("c1"))});
    click(QStringLiteral("verify-c1"));
    repository->createVerificationCalls.at(0).succeed(sampleRun(S::queued));
    for (std::size_t i = 0; i < 240; ++i) {
        ASSERT_EQ(delays.count(), i + 1);
        delays.at(i).succeed();
        ASSERT_EQ(repository->getVerificationCalls.count(), i + 1);
        repository->getVerificationCalls.at(i).succeed(sampleRun(S::running));
    }
    EXPECT_EQ(delays.count(), 240u);
    ASSERT_EQ(repository->listCalls.count(), 2u);
    repository->listCalls.at(1).succeed({sampleConnection(QStringLiteral("c1"))});
    // Giving up is reported as a failure without an error code, after the same refresh as a
    // finished run.
    EXPECT_EQ(currentSnackBar(), QStringLiteral("连接测试失败。供应商暂时不可用。"));
    // The line keeps its last status and the button stays off.
    EXPECT_EQ(runLine(QStringLiteral("verification-run-c1")), QStringLiteral("连接测试：正在运行"));
    EXPECT_FALSE(enabled(QStringLiteral("verify-c1")));
}

// A fetch that fails stops the polling at once, and unlike reaching the limit it causes no
// refresh. The last known status is still running, so the discover button stays locked while
// verification can be started.
TEST_F(AiServicesPageTest, AFailedFetchKeepsTheLastStatusAndShowsTheMessage)
{
    openWith({sampleConnection(QStringLiteral("c1"))});
    click(QStringLiteral("discover-c1"));
    repository->createDiscoveryCalls.at(0).succeed(sampleRun(S::running, 0));
    delays.at(0).succeed();
    repository->getDiscoveryCalls.at(0).fail(
        clientFailure("连接超时，请检查网络后重试。", FailureKind::connectivity));
    EXPECT_EQ(currentSnackBar(), QStringLiteral("连接超时，请检查网络后重试。"));
    EXPECT_EQ(repository->listCalls.count(), 1u); // no refresh, no result message
    EXPECT_EQ(runLine(QStringLiteral("discovery-run-c1")), QStringLiteral("模型列表：正在运行"));
    EXPECT_FALSE(enabled(QStringLiteral("discover-c1")));
    EXPECT_TRUE(enabled(QStringLiteral("verify-c1")));

    // A failed start leaves the other kind of run alone.
    click(QStringLiteral("verify-c1"));
    repository->createVerificationCalls.at(0).fail(std::runtime_error("unexpected"));
    // The first message is still on screen, so the second one waits in the queue and has not been
    // recorded as shown. No run came back from the failed create call, hence no verification line.
    EXPECT_EQ(shownMessages.size(), 1u);
    EXPECT_EQ(page()->snackBars()->waitingCount(), 1);
    EXPECT_FALSE(find(QStringLiteral("verification-run-c1")));
}

// Leaves two runs suspended at different points, verification in its delay and discovery in its
// fetch, and then resumes both without a page. The first must not go on to fetch, and the second,
// although finished, must neither refresh the list nor show a message.
TEST_F(AiServicesPageTest, APageDestroyedWhileADelayIsPendingFetchesRefreshesAndShowsNothing)
{
    openWith({sampleConnection(QStringLiteral("c1"))});
    click(QStringLiteral("verify-c1"));
    repository->createVerificationCalls.at(0).succeed(sampleRun(S::queued));
    click(QStringLiteral("discover-c1"));
    repository->createDiscoveryCalls.at(0).succeed(sampleRun(S::running, 0));
    // Delays are numbered in the order the runs were created, so index 1 is the discovery's.
    delays.at(1).succeed();
    ASSERT_EQ(repository->getDiscoveryCalls.count(), 1u);

    discardPage();
    delays.at(0).succeed();
    repository->getDiscoveryCalls.at(0).succeed(sampleRun(S::succeeded, 2));
    flush();
    EXPECT_EQ(repository->getVerificationCalls.count(), 0u);
    EXPECT_EQ(delays.count(), 2u);
    EXPECT_EQ(repository->listCalls.count(), 1u);
    EXPECT_TRUE(shownMessages.empty());
}

// Each finished run asks for its own refresh, giving list calls 1 and 2. Their answers release the
// two messages in the same order, and the second waits behind the first.
TEST_F(AiServicesPageTest, TwoResultsWithinTheMessageTimeQueue)
{
    openWith({sampleConnection(QStringLiteral("c1")), sampleConnection(QStringLiteral("c2"))});
    click(QStringLiteral("verify-c1"));
    click(QStringLiteral("verify-c2"));
    repository->createVerificationCalls.at(0).succeed(sampleRun(S::succeeded));
    // The error code selects the reason in the text: RATE_LIMITED gives the rate limit wording,
    // whereas a failure without a code names the provider as unavailable.
    repository->createVerificationCalls.at(1).succeed(
        sampleRun(S::failed, std::nullopt, QStringLiteral("RATE_LIMITED")));
    repository->listCalls.at(1).succeed(
        {sampleConnection(QStringLiteral("c1")), sampleConnection(QStringLiteral("c2"))});
    repository->listCalls.at(2).succeed(
        {sampleConnection(QStringLiteral("c1")), sampleConnection(QStringLiteral("c2"))});
    EXPECT_EQ(currentSnackBar(), QStringLiteral("连接测试成功。"));
    EXPECT_EQ(page()->snackBars()->waitingCount(), 1);
    EXPECT_EQ(page()->snackBars()->duration(), 4s);
    // Ends the first message by hand so that the test need not wait out the four seconds.
    page()->snackBars()->hideCurrent();
    EXPECT_EQ(currentSnackBar(), QStringLiteral("连接测试失败。供应商限流，请稍后重试。"));
    // Runs are kept per connection.
    EXPECT_EQ(page()->verificationRuns().value(QStringLiteral("c2")).status, S::failed);
}

// The tile's own width decides the layout, so the geometry is compared with what
// tileHeadInOneRow() says for it. The last check in the loop ties that rule to the page widths:
// one row at 960, two at 480.
TEST_F(AiServicesPageTest, ANarrowTilePutsItsUtilityActionsOnTheirOwnLine)
{
    const QList<AiServiceConnection> list{sampleConnection(QStringLiteral("c1"))};
    for (int width : {480, 960}) {
        openWith(list, width);
        flush();
        auto *tile = get<ConnectionTile>(QStringLiteral("connection-tile-c1"));
        ASSERT_NE(tile, nullptr);
        // geometry() is relative to the parent widget, so the comparison counts on both parts
        // sharing one parent.
        const QRect identity = tile->identity()->geometry();
        const QRect utility = tile->utilityActions()->geometry();
        if (tileHeadInOneRow(tile->width()))
            EXPECT_LT(utility.top(), identity.bottom()) << width;
        else
            EXPECT_GT(utility.top(), identity.bottom()) << width;
        EXPECT_EQ(tileHeadInOneRow(tile->width()), width == 960);
        // Closes this page and answers its open calls before the logs are replaced; otherwise
        // their coroutines would be lost from view. openWith() answers list call 0, so the next
        // page needs empty logs. TearDown() runs once more after the test, then with no page and
        // nothing to answer.
        TearDown();
        repository = std::make_shared<FakeAiServiceRepository>();
        delays = CallLog<void>();
    }
}

// The page is made here and not by open(), so the harness has no page of its own and helpers such
// as find() and click() must not be used. Focus has to be inside the page from the start, but not
// on the back button, where a key press would leave the page.
TEST_F(AiServicesPageTest, PushedTheContentHoldsTheFocusWhileLoadingThenItsFirstControlHasIt)
{
    PushedPage window;
    auto *pushed = window.push(new AiServicesPage(repository, &navigator, delayFunction()));
    QWidget *back = pushed->findChild<QWidget *>(QStringLiteral("ai-services-back-button"));
    ASSERT_NE(PushedPage::focused(), nullptr);
    EXPECT_NE(PushedPage::focused(), back);
    EXPECT_TRUE(pushed->isAncestorOf(PushedPage::focused()));
    // Keys that would press the back button do nothing while the list loads.
    PushedPage::press(Qt::Key_Space);
    PushedPage::press(Qt::Key_Return);
    EXPECT_TRUE(navigator.calls.empty());

    repository->listCalls.at(0).succeed({sampleConnection(QStringLiteral("c1"))});
    flush();
    QWidget *focused = PushedPage::focused();
    ASSERT_NE(focused, nullptr);
    EXPECT_NE(focused, back);
    EXPECT_TRUE(pushed->findChild<QWidget *>(QStringLiteral("service-group-chat"))->isAncestorOf(focused))
        << focused->objectName().toStdString();
}

} // namespace
} // namespace ovrel::test
