/*
 * Tests the byte formatter and AboutVersionPage, which runs here over a real NativeUpdateEngine
 * with a fake client below it. A click on the page makes the engine call the client; the test then
 * answers through gates, download events or failure flags and waits until the page shows the
 * expected phase. The page shows both the engine's states and the refusals of its own requests, so
 * the two can differ, and whichever arrives last is on screen. The page uses the engine through a
 * plain pointer and has to be destroyed first.
 */
#include "fake_update_library_client_fixture.h"
#include "features/app_update/about_version_page.h"
#include "features/app_update/native_update_engine.h"
#include "features/app_update/unsupported_update_engine.h"
#include "features/app_update/update_bytes.h"
#include "support/fake_clock.h"
#include "support/recording_navigator.h"
#include "support/task_runner.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace ovrel::test {
namespace {

TEST(UpdateBytes, Table)
{
    const std::pair<qint64, const char *> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1280, "1.3 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},
        {5LL << 40, "5120.0 GB"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(formatUpdateBytes(bytes), QString::fromUtf8(text)) << bytes;
}

// 560 is the first width at which the channel fits beside the version. A paused state has no title
// of its own and gets the one for not having checked yet; an invalid signature and an absent
// failure share the general message.
TEST(AboutVersionPageRules, ChannelRowWidthAndFallbackTexts)
{
    EXPECT_TRUE(AboutVersionPage::channelBelowVersion(559));
    EXPECT_FALSE(AboutVersionPage::channelBelowVersion(560));
    UpdateState paused;
    paused.phase = UpdatePhase::paused;
    EXPECT_EQ(AboutVersionPage::phaseTitle(paused), QStringLiteral("尚未检查更新"));
    EXPECT_EQ(AboutVersionPage::failureMessage(UpdateFailure{UpdateFailureCode::signatureInvalid}),
              QStringLiteral("暂时无法完成更新，请稍后重新检查。"));
    EXPECT_EQ(AboutVersionPage::failureMessage(std::nullopt),
              QStringLiteral("暂时无法完成更新，请稍后重新检查。"));
}

// SetUp() prepares the engine but no page, so that a test can bring the engine into a state first;
// each test calls open() itself.
class AboutPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        client->latest = sampleDescriptor();
        // A fixed local time makes the "last checked" text 2024-05-06 07:08 in every time zone.
        clock->set(QDateTime(QDate(2024, 5, 6), QTime(7, 8), Qt::LocalTime));
        NativeUpdateEngine::Options options;
        options.clock = clock;
        // Build 3 is installed and the sample descriptor offers 1.0.0+4, so a check finds an
        // update.
        engine = std::make_unique<NativeUpdateEngine>(
            client, InstalledApplication{QStringLiteral("0.9.0+3"), 3, UpdateChannel::stable}, options);
    }
    void TearDown() override
    {
        m_page.reset();
        // Downloads the test left running end before the engine goes.
        for (const auto &native : client->downloads)
            native->done();
        settle();
    }

    // With no engine given, the fixture's own is used. An engine passed in must outlive the page,
    // so a test with a local one calls discard() before it returns. Opening again replaces the
    // earlier page.
    AboutVersionPage *open(UpdateEngine *on = nullptr, int width = 800)
    {
        m_page = std::make_unique<AboutVersionPage>(on ? on : engine.get(), &navigator);
        m_page->resize(width, 900);
        m_page->show();
        settle();
        return m_page.get();
    }
    AboutVersionPage *page() const { return m_page.get(); }
    void discard() { m_page.reset(); }

    // Finds the phase by the name of the visible widget, update-state- followed by the phase;
    // names with further dashes are left out. The title and message labels fit the pattern too, so
    // the phase widget has to come before them in the order of findChildren(), as a parent does
    // before its children.
    QString phaseKey() const
    {
        for (QWidget *w : m_page->findChildren<QWidget *>())
            if (w->objectName().startsWith(QStringLiteral("update-state-")) &&
                w->objectName().count('-') == 2 && w->isVisibleTo(m_page.get()))
                return w->objectName();
        return QString();
    }
    // An absent label and a hidden one both give an empty string, which is how tests check that a
    // text is not shown.
    QString text(const char *key) const
    {
        for (QLabel *label : m_page->findChildren<QLabel *>(QString::fromLatin1(key)))
            if (label->isVisibleTo(m_page.get()))
                return label->text();
        return QString();
    }
    // Gives name and caption of each visible named button in child order, so one comparison checks
    // which buttons there are, their order and their wording.
    QStringList buttons() const
    {
        QStringList keys;
        for (QPushButton *button : m_page->findChildren<QPushButton *>())
            if (button->isVisibleTo(m_page.get()) && !button->objectName().isEmpty())
                keys << button->objectName() + QLatin1Char(':') + button->text();
        return keys;
    }
    // Sends real mouse events, so a disabled button does not react. The assertion ends only this
    // helper; the test itself goes on after a missing button.
    void click(const char *key)
    {
        QPushButton *found = nullptr;
        for (QPushButton *button : m_page->findChildren<QPushButton *>(QString::fromLatin1(key)))
            if (button->isVisibleTo(m_page.get()))
                found = button;
        ASSERT_NE(found, nullptr) << key;
        QTest::mouseClick(found, Qt::LeftButton);
        settle();
    }
    // The release notes are separate labels sharing one object name, one for each note.
    QStringList notes() const
    {
        QStringList lines;
        for (QLabel *label : m_page->findChildren<QLabel *>(QStringLiteral("update-release-note")))
            if (label->isVisibleTo(m_page.get()))
                lines << label->text();
        return lines;
    }
    // Returns once the client holds a new download, from which point downloads.back() can be given
    // events. Counting from the earlier size keeps this right for a second download in the same
    // test.
    void downloadUntilNative()
    {
        const std::size_t before = client->downloads.size();
        click("download-update-button");
        ASSERT_TRUE(waitUntil([&] { return client->downloads.size() > before; }));
    }
    void checkToAvailable()
    {
        click("check-update-button");
        ASSERT_TRUE(waitUntil([&] { return phaseKey() == QStringLiteral("update-state-available"); }));
    }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeUpdateLibraryClient> client = std::make_shared<FakeUpdateLibraryClient>();
    std::unique_ptr<NativeUpdateEngine> engine;
    RecordingNavigator navigator;

private:
    std::unique_ptr<AboutVersionPage> m_page;
};

// Walks the whole way from idle to succeeded and checks the title, facts and buttons that belong
// to the phases.
TEST_F(AboutPageTest, PhasesAlongTheRoad)
{
    open();
    EXPECT_EQ(phaseKey(), QStringLiteral("update-state-idle"));
    EXPECT_EQ(text("installed-version"), QStringLiteral("0.9.0+3 (3)"));
    EXPECT_EQ(text("installed-channel"), QStringLiteral("稳定版"));
    EXPECT_EQ(text("update-last-checked"), QString());
    EXPECT_EQ(buttons(), QStringList{QStringLiteral("check-update-button:检查更新")});

    // The gate holds the client's answer back, so the short checking phase can be seen; it has to
    // be in place before the click.
    client->latestGate = std::make_shared<Gate>();
    click("check-update-button");
    EXPECT_EQ(phaseKey(), QStringLiteral("update-state-checking"));
    EXPECT_EQ(text("update-state-title"), QStringLiteral("正在检查更新"));
    EXPECT_TRUE(buttons().isEmpty());
    client->latestGate->open();
    ASSERT_TRUE(waitUntil([&] { return phaseKey() == QStringLiteral("update-state-available"); }));
    EXPECT_EQ(text("update-state-title"), QStringLiteral("发现新版本 1.0.0+4 (4)"));
    EXPECT_EQ(text("update-last-checked"), QStringLiteral("上次检查：2024-05-06 07:08"));
    EXPECT_EQ(text("update-release-facts"), QStringLiteral("1.5 KB · 2024-05-06"));
    EXPECT_EQ(notes(), (QStringList{QStringLiteral("修复问题"), QStringLiteral("新增功能")}));
    EXPECT_EQ(buttons(), QStringList{QStringLiteral("download-update-button:下载更新")});

    downloadUntilNative();
    EXPECT_EQ(phaseKey(), QStringLiteral("update-state-downloading"));
    // No byte count has been reported for this download, so the line gives only the total size.
    EXPECT_EQ(text("update-byte-progress"), QStringLiteral("已下载字节暂不可用 · 总大小 1.5 KB"));
    EXPECT_EQ(text("update-last-checked"), QStringLiteral("上次检查：2024-05-06 07:08"));
    EXPECT_EQ(buttons(), (QStringList{QStringLiteral("pause-update-button:暂停"),
                                      QStringLiteral("cancel-update-button:取消")}));
    // The token sent with this event is the one the engine must hand to the client when
    // installing, as the last check confirms.
    client->downloads.back()->event(QStringLiteral("tok"));
    client->downloads.back()->done();
    ASSERT_TRUE(waitUntil([&] { return phaseKey() == QStringLiteral("update-state-readyToInstall"); }));
    EXPECT_EQ(buttons(), (QStringList{QStringLiteral("install-update-now-button:立即重启更新"),
                                      QStringLiteral("remind-update-tonight-button:今晚提醒"),
                                      QStringLiteral("install-update-on-restart-button:稍后")}));

    // As with the check, the gate keeps the installing phase on screen, where no button may be
    // offered.
    client->applyGate = std::make_shared<Gate>();
    click("install-update-now-button");
    EXPECT_EQ(phaseKey(), QStringLiteral("update-state-installing"));
    EXPECT_TRUE(buttons().isEmpty());
    client->applyGate->open();
    ASSERT_TRUE(waitUntil([&] { return phaseKey() == QStringLiteral("update-state-succeeded"); }));
    EXPECT_EQ(text("update-state-title"), QStringLiteral("更新安装成功"));
    EXPECT_EQ(client->applyCalls.at(0).token, QStringLiteral("tok"));
}

// One retry button serves two failures, and its caption tells which step it repeats. After a
// failed check it checks again, making the second latest call.
TEST_F(AboutPageTest, BothRetries)
{
    open();
    client->latestFails = true;
    click("check-update-button");
    ASSERT_TRUE(waitUntil([&] { return phaseKey() == QStringLiteral("update-state-failed"); }));
    EXPECT_EQ(text("update-state-message"), QStringLiteral("网络连接中断，请确认网络后重试。"));
    EXPECT_EQ(buttons(), QStringList{QStringLiteral("retry-update-button:重新检查")});
    client->latestFails = false;
    click("retry-update-button");
    ASSERT_TRUE(waitUntil([&] { return phaseKey() == QStringLiteral("update-state-available"); }));
    EXPECT_EQ(client->latestCalls.size(), 2u);

    downloadUntilNative();
    client->downloads.back()->fail();
    ASSERT_TRUE(waitUntil([&] { return phaseKey() == QStringLiteral("update-state-failed"); }));
    EXPECT_EQ(buttons(), QStringList{QStringLiteral("retry-update-button:重试下载")});
    click("retry-update-button");
    ASSERT_TRUE(waitUntil([&] { return client->downloads.size() == 2; }));
    EXPECT_EQ(phaseKey(), QStringLiteral("update-state-downloading"));
    // The download is repeated with the descriptor already found: the version is the same and the
    // number of latest calls stays at two.
    EXPECT_EQ(client->downloads[1]->descriptor.version, QStringLiteral("1.0.0+4"));
    EXPECT_EQ(client->latestCalls.size(), 2u);
}

// A cancel is answered only when the download ends. This download ends normally, so the engine
// becomes ready to install and the cancel is refused; the refusal arrives last, which leaves the
// page on failed while the engine is ready.
TEST_F(AboutPageTest, CancelWaitsForTheDownloadsEnd)
{
    open();
    checkToAvailable();
    downloadUntilNative();
    click("cancel-update-button");
    EXPECT_EQ(phaseKey(), QStringLiteral("update-state-downloading"));
    client->downloads.back()->event(QStringLiteral("tok"));
    client->downloads.back()->done();
    // The engine's final state, then the refused cancel.
    ASSERT_TRUE(waitUntil([&] { return phaseKey() == QStringLiteral("update-state-failed"); }));
    EXPECT_EQ(engine->currentState().phase, UpdatePhase::readyToInstall);
    EXPECT_EQ(text("update-state-message"), QStringLiteral("暂时无法完成更新，请稍后重新检查。"));
    EXPECT_EQ(buttons(), QStringList{QStringLiteral("retry-update-button:重新检查")});
}

// Unlike a cancel, a pause is refused at once, so the failure shows while the download is still
// running. The engine's next state then replaces it, and the update can be installed as usual.
TEST_F(AboutPageTest, PauseIsRefusedAndTheDownloadGoesOn)
{
    open();
    checkToAvailable();
    downloadUntilNative();
    click("pause-update-button");
    EXPECT_EQ(phaseKey(), QStringLiteral("update-state-failed"));
    EXPECT_EQ(text("update-state-message"), QStringLiteral("暂时无法完成更新，请稍后重新检查。"));
    client->downloads.back()->event(QStringLiteral("tok"));
    client->downloads.back()->done();
    ASSERT_TRUE(waitUntil([&] { return phaseKey() == QStringLiteral("update-state-readyToInstall"); }));
}

// The refusal comes back at once and is shown as files in use. Retry starts a second download,
// even though the first one was complete.
TEST_F(AboutPageTest, SchedulingIsRefusedAsBusyAndRetryDownloadsAgain)
{
    open();
    checkToAvailable();
    downloadUntilNative();
    client->downloads.back()->event(QStringLiteral("tok"));
    client->downloads.back()->done();
    ASSERT_TRUE(waitUntil([&] { return phaseKey() == QStringLiteral("update-state-readyToInstall"); }));
    click("install-update-on-restart-button");
    EXPECT_EQ(phaseKey(), QStringLiteral("update-state-failed"));
    EXPECT_EQ(text("update-state-message"), QStringLiteral("安装文件正在被占用，请关闭相关程序后重试。"));
    EXPECT_EQ(buttons(), QStringList{QStringLiteral("retry-update-button:重试下载")});
    click("retry-update-button");
    ASSERT_TRUE(waitUntil([&] { return client->downloads.size() == 2; }));
}

// The page words the failure by the step that failed and not by the engine's code: it reports
// files in use while the engine records a network failure.
TEST_F(AboutPageTest, FailedApplyShowsBusy)
{
    open();
    checkToAvailable();
    downloadUntilNative();
    client->downloads.back()->event(QStringLiteral("tok"));
    client->downloads.back()->done();
    ASSERT_TRUE(waitUntil([&] { return phaseKey() == QStringLiteral("update-state-readyToInstall"); }));
    client->applyFails = true;
    click("install-update-now-button");
    ASSERT_TRUE(waitUntil([&] { return phaseKey() == QStringLiteral("update-state-failed"); }));
    EXPECT_EQ(text("update-state-message"), QStringLiteral("安装文件正在被占用，请关闭相关程序后重试。"));
    EXPECT_EQ(engine->currentState().failure->code, UpdateFailureCode::network);
}

// The check runs before any page exists, so the page must take the engine's current state when it
// opens instead of waiting for a change.
TEST_F(AboutPageTest, OpensOnTheEnginesLatestStateAndDropsLateAnswers)
{
    run(engine->check());
    open();
    EXPECT_EQ(phaseKey(), QStringLiteral("update-state-available"));
    client->latestGate = std::make_shared<Gate>();
    click("download-update-button");
    click("cancel-update-button"); // leaves a cancel waiting on the download
    discard();
    client->latestGate->open();
    // The download belongs to the engine and goes on without the page that started it.
    ASSERT_TRUE(waitUntil([&] { return client->downloads.size() == 1; }));
    client->downloads.back()->event(QStringLiteral("tok"));
    client->downloads.back()->done();
    settle();
    EXPECT_EQ(engine->currentState().phase, UpdatePhase::readyToInstall);
    // A new page shows the finished download, not the refusal of the cancel that the first page
    // left behind.
    open();
    EXPECT_EQ(phaseKey(), QStringLiteral("update-state-readyToInstall"));
}

// The installed version and channel are still shown, since they come with the engine and need no
// update support; the build number follows the version in parentheses.
TEST_F(AboutPageTest, UnsupportedEngineShowsNoButtons)
{
    UnsupportedUpdateEngine unsupported(UpdateEngineErrorCode::notInstalled,
                                        InstalledApplication{QStringLiteral("0.1.0"), 1, UpdateChannel::beta},
                                        QStringLiteral("停用"));
    open(&unsupported);
    EXPECT_EQ(phaseKey(), QStringLiteral("update-state-unsupported"));
    EXPECT_EQ(text("update-state-title"), QStringLiteral("此平台暂不支持应用内更新"));
    EXPECT_TRUE(buttons().isEmpty());
    EXPECT_EQ(text("installed-version"), QStringLiteral("0.1.0 (1)"));
    EXPECT_EQ(text("installed-channel"), QStringLiteral("测试版"));
    // The engine is local to this test, so the page must go before the engine does; TearDown()
    // would come too late.
    discard();
}

// The two page widths lie on either side of the 560 limit. The channel counts as below when its
// top edge is at or under the bottom edge of the version.
TEST_F(AboutPageTest, ChannelLabelMovesUnderTheVersionWhenNarrow)
{
    for (const auto &[width, below] : {std::pair{800, false}, std::pair{420, true}}) {
        open(nullptr, width);
        auto *version = page()->findChild<QLabel *>(QStringLiteral("installed-version"));
        auto *channel = page()->findChild<QLabel *>(QStringLiteral("installed-channel"));
        // Both positions are mapped to the page because the labels may have different parents,
        // whose coordinates could not be compared.
        const int versionBottom = version->mapTo(page(), QPoint(0, version->height())).y();
        const int channelTop = channel->mapTo(page(), QPoint(0, 0)).y();
        EXPECT_EQ(channelTop >= versionBottom, below) << width;
    }
}

// With nothing to pop, back goes to /me; once the navigator says it can pop, the same button pops.
// The navigator only records the calls, so the page is still there for the second click.
TEST_F(AboutPageTest, BackPopsOrGoesToMe)
{
    open();
    QTest::mouseClick(page()->findChild<QWidget *>(QStringLiteral("back-button")), Qt::LeftButton);
    navigator.canPopAnswer = true;
    QTest::mouseClick(page()->findChild<QWidget *>(QStringLiteral("back-button")), Qt::LeftButton);
    ASSERT_EQ(navigator.calls.size(), 2u);
    EXPECT_EQ(navigator.calls[0].kind, NavigationCall::Kind::go);
    EXPECT_EQ(navigator.calls[0].location, QStringLiteral("/me"));
    EXPECT_EQ(navigator.calls[1].kind, NavigationCall::Kind::pop);
}

} // namespace
} // namespace ovrel::test
