/*
 * Drives the account, device and data-privacy pages with a fake repository and a recording
 * navigator, and checks what they show and send. A test shows a page, presses its buttons through
 * click() and then answers the recorded repository call itself with succeed() or fail(), so the
 * test decides when a wait ends. PageProbe finds the visible widgets and texts, usually after
 * settle() has let the page react. DataPrivacyTest adds a pause the test controls and a callback
 * for the accepted deletion. Pages hold pointers to the fixture's repository and navigator, so a
 * page has to be destroyed before them.
 */
#include "account_security_fixture.h"
#include "core/failure_log.h"
#include "features/account_security/account_security_page.h"
#include "features/account_security/data_privacy_page.h"
#include "features/account_security/device_management_page.h"
#include "support/fake_account_security_repository.h"
#include "support/pushed_page.h"
#include "support/recording_navigator.h"
#include "support/task_runner.h"
#include "theme/theme_controller.h"
#include "widgets/buttons.h"
#include "widgets/modal_host.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"
#include "widgets/snack_bar_host.h"
#include "widgets/working_button.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace ovrel;
using namespace ovrel::test;

namespace {

// The last activity is fixed at 01:07 UTC on 5 March 2026, which the fixture's Asia/Shanghai zone
// (UTC+8) turns into the 9:07 the list test expects.
DeviceSession device(const char *id, bool current = false, bool revoked = false,
                     DeviceSessionPlatform platform = DeviceSessionPlatform::windows)
{
    return {QString::fromLatin1(id),
            platform,
            QStringLiteral("Device ") + QString::fromLatin1(id),
            QStringLiteral("1.2.0"),
            current,
            QDateTime(QDate(2026, 3, 5), QTime(1, 7), QTimeZone::utc()),
            revoked};
}

// Two jobs of the same status compare equal because nothing else varies. The expiry, 01:05 UTC on
// 12 March, reads 9:05 on the page.
AccountExportJob job(AccountExportStatus status)
{
    return {QStringLiteral("job-1"), status, QDateTime(QDate(2026, 3, 5), QTime(1, 0), QTimeZone::utc()),
            QDateTime(QDate(2026, 3, 12), QTime(1, 5), QTimeZone::utc())};
}

// A refusal by the server, with its HTTP status. The pages are expected to show this message word
// for word.
AccountSecurityException refusal(const char *message, int status)
{
    return AccountSecurityException(FailureKind::rejected, QString::fromUtf8(message), status);
}

// Finds visible widgets and texts inside one top-level page (its dialogs included).
class PageProbe
{
public:
    explicit PageProbe(QWidget *root) : m_root(root) {}

    // Returns the first match that nothing between it and the root hides. Null means absent,
    // hidden or not a T, so a test can use it both to fetch a widget and to prove that it is gone.
    template <typename T = QWidget> T *key(const QString &name) const
    {
        for (T *widget : m_root->findChildren<T *>(name))
            if (widget->isVisibleTo(m_root))
                return widget;
        return nullptr;
    }
    bool shows(const QString &text) const
    {
        for (QLabel *label : m_root->findChildren<QLabel *>())
            if (label->text() == text && label->isVisibleTo(m_root))
                return true;
        return false;
    }
    // Finds a button by its label instead of its object name, for the checks that the wording has
    // changed while the key stays the same.
    OvrelButton *button(const QString &label) const
    {
        for (OvrelButton *button : m_root->findChildren<OvrelButton *>())
            if (button->label() == label && button->isVisibleTo(m_root))
                return button;
        return nullptr;
    }
    ModalOverlay *overlay() const
    {
        // A closed overlay can still be a child of the page, so finished ones are passed over and
        // null means that no dialog is open.
        for (ModalOverlay *overlay : m_root->findChildren<ModalOverlay *>())
            if (!overlay->isFinished())
                return overlay;
        return nullptr;
    }

private:
    QWidget *m_root;
};

// click() on a disabled button does nothing in Qt, so the state is asserted first; otherwise a
// press without effect would go unnoticed. A failed ASSERT leaves this helper but not the test
// that called it.
void click(QAbstractButton *button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    button->click();
    settle();
}

// Owns the page under test together with the fakes it works on, and pins the time zone so that the
// expected local times hold on every machine.
class PagesTest : public ::testing::Test
{
protected:
    PagesTest()
    {
        // The test data is in UTC while the expected texts are local times. tzset() makes the C
        // library read the changed variable.
        qputenv("TZ", "Asia/Shanghai");
        tzset();
    }
    ~PagesTest() override
    {
        qunsetenv("TZ");
        tzset();
    }
    void TearDown() override
    {
        // The page is destroyed here, while the whole fixture still exists. Left to the
        // destructors, the members of a derived fixture, which the page's callbacks use, would go
        // before this base class's page.
        page.reset();
        settle();
        runDeferredDeletes();
    }
    // Takes ownership of the page and returns it with its own type. The pointer is good until the
    // next page.reset(). The argument is built before the old page is deleted, so a test that
    // wants no overlap resets the page first.
    template <typename P> P *show(P *created)
    {
        page.reset(created);
        page->resize(800, 900);
        page->show();
        settle();
        return created;
    }

    // Declared before the page, so that even without TearDown the page would be destroyed first. A
    // recorded call stays open until the test answers it, and last() is the newest one.
    FakeAccountSecurityRepository repository;
    RecordingNavigator navigator;
    std::unique_ptr<QWidget> page;
};

} // namespace

TEST_F(PagesTest, AccountPageShowsTheAccountAndPushesItsTwoPages)
{
    show(new AccountSecurityPage(AuthAccount{QStringLiteral("acc-7"), QStringLiteral("小林")}, &navigator));
    PageProbe probe(page.get());
    EXPECT_TRUE(probe.shows(QStringLiteral("小林")));
    EXPECT_TRUE(probe.shows(QStringLiteral("账号 ID：acc-7")));
    EXPECT_TRUE(probe.shows(QStringLiteral(
        "导出数据、创建下载票据和注销账号需要最近 10 分钟内完成登录。身份过期时会要求重新登录。")));

    // These two entries are looked up as plain widgets, so they get a real mouse event instead of
    // click(), which needs a QAbstractButton.
    QTest::mouseClick(probe.key("account-security-devices"), Qt::LeftButton);
    QTest::mouseClick(probe.key("account-security-privacy"), Qt::LeftButton);
    click(probe.key<QAbstractButton>("account-security-back-button"));
    ASSERT_EQ(navigator.calls.size(), 3u);
    EXPECT_EQ(navigator.calls[0].location, "/me/devices");
    EXPECT_EQ(navigator.calls[1].location, "/me/data-privacy");
    EXPECT_EQ(navigator.calls[2].kind, NavigationCall::Kind::pop);
    // Ends the two recorded pushes, so that neither is left open when the page is torn down.
    navigator.completePush(0);
    navigator.completePush(1);
}

TEST_F(PagesTest, DeviceListSummarisesTheOtherSignedInDevices)
{
    show(new DeviceManagementPage(&repository, &navigator));
    PageProbe probe(page.get());
    // Showing the page is enough to start the load; the loading mark stays until the test answers.
    ASSERT_EQ(repository.listCalls.count(), 1u);
    EXPECT_NE(probe.key("devices-loading"), nullptr);
    repository.listCalls.last().succeed(QList<DeviceSession>{device("d-1", true)});
    settle();
    EXPECT_TRUE(probe.shows(QStringLiteral("没有其他设备保持登录。")));
    EXPECT_TRUE(probe.shows(QStringLiteral("当前设备")));
    EXPECT_TRUE(probe.shows(QStringLiteral("Windows · 1.2.0")));
    EXPECT_TRUE(probe.shows(QStringLiteral("最近活动：3月5日 9:07")));
    // With the current device alone in the list there is nothing to sign out, so neither the
    // button for all others nor one for the device itself may appear.
    EXPECT_EQ(probe.key("revoke-other-devices"), nullptr);
    EXPECT_EQ(probe.key("revoke-device-d-1"), nullptr);

    // Three others and a revoked one, reached through a failed load and its retry.
    page.reset();
    // The new page makes a load of its own, so last() now means this page's call and no longer the
    // one answered above.
    show(new DeviceManagementPage(&repository, &navigator));
    PageProbe second(page.get());
    repository.listCalls.last().fail(refusal("服务暂时不可用，请稍后重试。", 503));
    settle();
    EXPECT_TRUE(second.shows(QStringLiteral("服务暂时不可用，请稍后重试。")));
    // The retry has to start a fresh list call and bring the loading mark back; the answer below
    // goes to that third call.
    click(second.key<QAbstractButton>("devices-retry-button"));
    EXPECT_NE(second.key("devices-loading"), nullptr);
    repository.listCalls.last().succeed(QList<DeviceSession>{
        device("d-1", true), device("d-2", false, false, DeviceSessionPlatform::android),
        device("d-3", false, false, DeviceSessionPlatform::web), device("d-4"), device("d-5", false, true)});
    settle();
    // Of the five devices d-1 is the current one and d-5 is already signed out, which leaves d-2,
    // d-3 and d-4: three.
    EXPECT_TRUE(second.shows(QStringLiteral("另有 3 台设备保持登录。")));
    EXPECT_TRUE(second.shows(QStringLiteral("Android · 1.2.0")));
    EXPECT_TRUE(second.shows(QStringLiteral("Web · 1.2.0")));
    EXPECT_TRUE(second.shows(QStringLiteral("已退出")));
    EXPECT_NE(second.key("revoke-other-devices"), nullptr);
    for (const char *id : {"revoke-device-d-2", "revoke-device-d-3", "revoke-device-d-4"})
        EXPECT_NE(second.key(QString::fromLatin1(id)), nullptr) << id;
    EXPECT_EQ(second.key("revoke-device-d-5"), nullptr);
    // Neither device counts: the first is current as well as revoked, the second is revoked.
    EXPECT_EQ(DeviceManagementPage::otherSignedInCount({device("a", true, true), device("b", false, true)}),
              0);
}

TEST_F(PagesTest, SigningOutOneDeviceAsksRefusesAndReloads)
{
    auto *devices = show(new DeviceManagementPage(&repository, &navigator));
    PageProbe probe(page.get());
    const QList<DeviceSession> listed{device("d-1", true), device("d-2"), device("d-3")};
    repository.listCalls.last().succeed(listed);
    settle();

    // Closing the question by a click beside it signs nothing out.
    click(probe.key<QAbstractButton>("revoke-device-d-2"));
    ASSERT_NE(probe.overlay(), nullptr);
    EXPECT_TRUE(probe.shows(QStringLiteral("退出这台设备？")));
    EXPECT_TRUE(probe.shows(QStringLiteral("Device d-2 将需要重新登录。")));
    // Closes the overlay without an answer, which must count as a no: the call count checked next
    // stays at 0.
    probe.overlay()->dismiss();
    settle();
    EXPECT_EQ(repository.revokeCalls.count(), 0u);

    click(probe.key<QAbstractButton>("revoke-device-d-2"));
    click(probe.key<QAbstractButton>("confirm-revoke-device-button"));
    ASSERT_EQ(repository.revokedIds, QStringList{QStringLiteral("d-2")});
    // The id is set from the confirmation until the sign-out and its reload are over. It marks the
    // one row that shows progress, and the other rows stay usable, as d-3 shows.
    EXPECT_EQ(devices->revokingDeviceId(), QStringLiteral("d-2"));
    EXPECT_NE(probe.key("revoke-device-d-2-progress"), nullptr);
    EXPECT_TRUE(probe.key<QAbstractButton>("revoke-device-d-3")->isEnabled());
    repository.revokeCalls.last().fail(refusal("操作过于频繁，请稍后再试。", 429));
    settle();
    EXPECT_EQ(devices->snackBars()->currentMessage(), QStringLiteral("操作过于频繁，请稍后再试。"));
    EXPECT_TRUE(probe.key<QAbstractButton>("revoke-device-d-2")->isEnabled());
    // A refused sign-out changed nothing on the server, so the list is not read again: still just
    // the load made on opening.
    EXPECT_EQ(repository.listCalls.count(), 1u);

    click(probe.key<QAbstractButton>("revoke-device-d-2"));
    click(probe.key<QAbstractButton>("confirm-revoke-device-button"));
    repository.revokeCalls.last().succeed();
    settle();
    // A successful sign-out makes the page load the list again instead of editing its own copy, so
    // d-2 becomes revoked through the second answer.
    ASSERT_EQ(repository.listCalls.count(), 2u);
    EXPECT_NE(probe.key("devices-loading"), nullptr);
    repository.listCalls.last().succeed(
        QList<DeviceSession>{device("d-1", true), device("d-2", false, true), device("d-3")});
    settle();
    EXPECT_FALSE(devices->revokingDeviceId());
    EXPECT_EQ(devices->snackBars()->waitingCount(), 1); // after the refusal's message, not in its place
    // The snack bars form a queue: the refusal is still on show, and hiding it brings up the
    // success message that waited behind it.
    devices->snackBars()->hideCurrent();
    EXPECT_EQ(devices->snackBars()->currentMessage(), QStringLiteral("设备已远程退出。"));
    // d-2 is now revoked and d-1 is the current device, so d-3 alone is counted.
    EXPECT_TRUE(probe.shows(QStringLiteral("另有 1 台设备保持登录。")));
}

TEST_F(PagesTest, SigningOutAllOthersAndLeavingMidway)
{
    auto *devices = show(new DeviceManagementPage(&repository, &navigator));
    PageProbe probe(page.get());
    repository.listCalls.last().succeed(QList<DeviceSession>{device("d-1", true), device("d-2")});
    settle();
    click(probe.key<QAbstractButton>("revoke-other-devices"));
    EXPECT_TRUE(probe.shows(QStringLiteral("除当前设备外，所有仍在登录的设备都需要重新登录。")));
    click(probe.key<QAbstractButton>("confirm-revoke-others-button"));
    ASSERT_EQ(repository.revokeOthersCalls.count(), 1u);
    // Busy and disabled together: the ring shows that the sign-out runs, and a second press cannot
    // send it again.
    EXPECT_TRUE(probe.key<OvrelButton>("revoke-other-devices")->isBusy());
    EXPECT_FALSE(probe.key<OvrelButton>("revoke-other-devices")->isEnabled());
    repository.revokeOthersCalls.last().succeed();
    settle();
    // The button's work includes the reload, so this list has to be answered as well before
    // isRevokingOthers() is checked.
    repository.listCalls.last().succeed(
        QList<DeviceSession>{device("d-1", true), device("d-2", false, true)});
    settle();
    EXPECT_FALSE(devices->isRevokingOthers());
    EXPECT_EQ(devices->snackBars()->currentMessage(), QStringLiteral("其他设备已全部退出。"));
    EXPECT_TRUE(probe.shows(QStringLiteral("没有其他设备保持登录。")));

    // A reload that fails after the sign-out still reports the sign-out.
    page.reset();
    devices = show(new DeviceManagementPage(&repository, &navigator));
    PageProbe again(page.get());
    repository.listCalls.last().succeed(QList<DeviceSession>{device("d-1", true), device("d-2")});
    settle();
    click(again.key<QAbstractButton>("revoke-device-d-2"));
    click(again.key<QAbstractButton>("confirm-revoke-device-button"));
    // Destroys the page while its revoke call is still open. The answer given afterwards finds no
    // page, and whatever waited for it must neither touch the deleted widgets nor load the list.
    page.reset(); // left while the sign-out runs
    settle();
    repository.revokeCalls.last().succeed();
    settle();
    // The three loads are the first page's opening, its reload after signing out the others, and
    // the second page's opening. A fourth would mean that the sign-out had carried on after its
    // page was gone.
    EXPECT_EQ(repository.listCalls.count(), 3u); // no reload after leaving
}

namespace {

// Adds what the data-privacy page gets passed in: the pause between two status queries and the
// callback that runs once a deletion is accepted. Both work on fields here, so a test can hold,
// skip or fail them.
class DataPrivacyTest : public PagesTest
{
protected:
    DataPrivacyPage *open()
    {
        // Stands in for the real waiting time. The length is noted first, then the coroutine stays
        // suspended until the test answers pauseCalls, or ends at once with instantPauses. It
        // reads the fixture before it suspends and not after, which matters when a test resumes it
        // with the page already destroyed.
        DelayFunction pause = [this](std::chrono::milliseconds duration) -> QCoro::Task<void> {
            pauses.push_back(duration);
            if (!instantPauses)
                co_await awaitNewCall(pauseCalls);
        };
        std::function<QCoro::Task<void>()> onDeleted = [this]() -> QCoro::Task<void> {
            // Counted before the throw, so a failing callback counts too. The co_return below
            // makes this a coroutine, so the exception reaches whoever awaits the task and not the
            // place that calls it.
            ++deletedCallbacks;
            if (deletedFails)
                throw std::runtime_error("clearing failed");
            co_return;
        };
        return show(new DataPrivacyPage(&repository, onDeleted, &navigator, pause));
    }

    CallLog<void> pauseCalls;
    std::vector<std::chrono::milliseconds> pauses;
    // Read at the start of each pause, so a test can switch it on midway; a pause already
    // suspended still needs its answer.
    bool instantPauses = false;
    int deletedCallbacks = 0;
    bool deletedFails = false;
};

} // namespace

TEST_F(PagesTest, PushedEachPageGivesTheFirstFocusToItsContentNotToItsBackButton)
{
    struct Case
    {
        // A factory rather than a page, so that each page is created inside its own window's turn
        // of the loop.
        std::function<QWidget *()> make;
        const char *back;
        const char *first; // the key of the widget with the focus; none: the page's content area
    };
    const Case cases[] = {
        {[&] {
             return new AccountSecurityPage(AuthAccount{QStringLiteral("acc-7"), QStringLiteral("小林")},
                                            &navigator);
         },
         "account-security-back-button", "account-security-devices"},
        {[&] { return new DataPrivacyPage(&repository, {}, &navigator); }, "data-privacy-back-button",
         "create-export-button"},
        // The list is read first; its actions sign devices out.
        {[&] { return new DeviceManagementPage(&repository, &navigator); }, "devices-back-button", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.back);
        PushedPage window;
        QWidget *pushed = window.push(c.make());
        QWidget *focused = PushedPage::focused();
        ASSERT_NE(focused, nullptr);
        // Focus on the back button would let a stray Space or Return leave the page at once, so
        // the first focus must lie elsewhere, though still inside the pushed page.
        EXPECT_NE(focused, pushed->findChild<QWidget *>(QString::fromLatin1(c.back)));
        EXPECT_TRUE(pushed->isAncestorOf(focused));
        if (c.first) {
            EXPECT_EQ(focused->objectName(), QString::fromLatin1(c.first));
        } else {
            EXPECT_NE(qobject_cast<QScrollArea *>(focused), nullptr);
            // With the scroll area focused, neither key may set anything off; the empty navigator
            // log below proves that at least no navigation came of it.
            PushedPage::press(Qt::Key_Space);
            PushedPage::press(Qt::Key_Return);
        }
        EXPECT_TRUE(navigator.calls.empty());
    }
    // The device page's load was never answered in the loop. It is ended here, after its window
    // has gone out of scope, so no call stays open.
    for (std::size_t i = 0; i < repository.listCalls.count(); ++i)
        repository.listCalls.at(i).succeed({});
    settle();
}

TEST_F(DataPrivacyTest, ExportIsCreatedFollowedAndOffersTheDownload)
{
    auto *privacy = open();
    PageProbe probe(page.get());
    EXPECT_TRUE(probe.shows(QStringLiteral("尚未创建导出任务。")));
    EXPECT_NE(probe.button(QStringLiteral("创建导出")), nullptr);
    EXPECT_EQ(probe.key("download-export-button"), nullptr);

    click(probe.key<QAbstractButton>("create-export-button"));
    // This state is shown before the server has answered: the page has no job yet, just the
    // creation under way.
    EXPECT_TRUE(probe.shows(QStringLiteral("真实状态：正在创建")));
    EXPECT_NE(probe.key("export-status-progress"), nullptr);
    EXPECT_FALSE(probe.key<QAbstractButton>("create-export-button")->isEnabled());
    repository.createExportCalls.last().succeed(job(AccountExportStatus::queued));
    settle();
    EXPECT_TRUE(probe.shows(QStringLiteral("真实状态：排队中")));
    EXPECT_TRUE(probe.shows(QStringLiteral("文件有效期至 3月12日 9:05")));
    EXPECT_NE(probe.key("export-status-progress"), nullptr);
    // The page waits a second before it asks about the job, so one pause has begun while no query
    // has been sent.
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0], std::chrono::seconds(1));
    EXPECT_EQ(repository.getExportCalls.count(), 0u);

    pauseCalls.last().succeed();
    settle();
    ASSERT_EQ(repository.getExportCalls.count(), 1u);
    EXPECT_EQ(repository.queriedJobIds, QStringList{QStringLiteral("job-1")});
    repository.getExportCalls.last().succeed(job(AccountExportStatus::running));
    settle();
    EXPECT_TRUE(probe.shows(QStringLiteral("真实状态：正在整理")));
    pauseCalls.last().succeed();
    settle();
    repository.getExportCalls.last().succeed(job(AccountExportStatus::succeeded));
    settle();
    EXPECT_TRUE(probe.shows(QStringLiteral("真实状态：可以下载")));
    EXPECT_NE(probe.key("export-status-icon"), nullptr);
    // One pause comes before each query: queued, pause, running, pause, succeeded. The final state
    // starts no third one.
    EXPECT_EQ(pauses.size(), 2u);
    EXPECT_FALSE(privacy->isCreatingExport());
    EXPECT_NE(probe.button(QStringLiteral("重新创建")), nullptr);

    click(probe.key<QAbstractButton>("download-export-button"));
    EXPECT_TRUE(probe.key<OvrelButton>("download-export-button")->isBusy());
    // Creating and downloading exclude each other in this direction: no new export can be started
    // while the file is being saved.
    EXPECT_FALSE(probe.key<QAbstractButton>("create-export-button")->isEnabled());
    repository.downloadCalls.last().fail(AccountSecurityException(
        FailureKind::connectivity, QStringLiteral("下载连接失败，未保存任何文件。请重新下载。")));
    settle();
    EXPECT_TRUE(probe.shows(QStringLiteral("下载连接失败，未保存任何文件。请重新下载。")));
    click(probe.key<QAbstractButton>("download-export-button"));
    // The old error goes as soon as the retry starts, not when it ends.
    EXPECT_FALSE(probe.shows(QStringLiteral("下载连接失败，未保存任何文件。请重新下载。")));
    // While it is saved, the page hears how far, with the size the answer announced or without.
    ASSERT_TRUE(repository.downloadProgress);
    auto *line = probe.key<QLabel>("export-download-progress");
    ASSERT_NE(line, nullptr);
    auto *panel = probe.key("export-panel");
    // 3 MiB and 200 KiB are 3 + 200/1024 = 3.195 MiB, shown as 3.2. The unit on the page is thus
    // 1024 * 1024 bytes.
    repository.downloadProgress(ExportSaveProgress{3 * 1024 * 1024 + 200 * 1024, 200 * 1024 * 1024});
    EXPECT_EQ(line->text(), QStringLiteral("已保存 3.2 / 200.0 MB"));
    // Without an announced size the line gives the saved amount alone, with no total behind a
    // slash.
    repository.downloadProgress(ExportSaveProgress{200 * 1024 * 1024, std::nullopt});
    EXPECT_EQ(line->text(), QStringLiteral("已保存 200.0 MB"));
    EXPECT_EQ(probe.key("export-panel"), panel); // the line changes, not the panel
    repository.downloadCalls.last().succeed(
        ExportSaveReceipt{QStringLiteral("导出文件已保存。"), QStringLiteral("/home/u/x.zip")});
    settle();
    EXPECT_TRUE(probe.shows(QStringLiteral("导出文件已保存。")));
    EXPECT_TRUE(probe.shows(QStringLiteral("/home/u/x.zip")));
    EXPECT_EQ(probe.key("export-download-progress"), nullptr);
    // The failed attempt and the retry, both made for the same finished job, without creating
    // another export.
    ASSERT_EQ(repository.downloadedJobs.size(), 2);
    EXPECT_EQ(repository.downloadedJobs[1], job(AccountExportStatus::succeeded));

    // A new creation clears the receipt; the earlier succeeded job stays downloadable meanwhile.
    click(probe.key<QAbstractButton>("create-export-button"));
    EXPECT_FALSE(probe.shows(QStringLiteral("导出文件已保存。")));
    EXPECT_TRUE(probe.key<QAbstractButton>("download-export-button")->isEnabled());
    repository.createExportCalls.last().fail(refusal("操作过于频繁，请稍后再试。", 429));
    settle();
    EXPECT_TRUE(probe.shows(QStringLiteral("操作过于频繁，请稍后再试。")));
    // The refused creation leaves the earlier job and its state in place, next to the error
    // message.
    EXPECT_TRUE(probe.shows(QStringLiteral("真实状态：可以下载")));
    EXPECT_TRUE(probe.key<QAbstractButton>("create-export-button")->isEnabled());
}

// A failure that is not the area's own (a fault in the program) is still reported as a fault, and the
// page does not stay busy: it shows the area's general text and can be used again.
QStringList reportedFaults;
// A plain function cannot capture the test, so the descriptions go into a global list, which the
// test has to empty before use.
void recordFault(const QString &description)
{
    reportedFaults.append(description);
}

TEST_F(DataPrivacyTest, AFailureOfAnotherKindIsReportedAndEndsEveryWait)
{
    reportedFaults.clear();
    // The hook is global to the program, so the previous one is kept and put back at the end;
    // otherwise later tests would report into this list.
    const auto previous = setUnexpectedFailureHook(&recordFault);
    const QString general = QStringLiteral("请求未能完成，请稍后重试。");

    auto *privacy = open();
    PageProbe probe(page.get());
    click(probe.key<QAbstractButton>("create-export-button"));
    // A std::runtime_error is not an AccountSecurityException, so the page has no message meant
    // for the user and falls back to the general text.
    repository.createExportCalls.last().fail(std::runtime_error("no export"));
    settle();
    EXPECT_TRUE(probe.shows(general));
    EXPECT_TRUE(probe.key<QAbstractButton>("create-export-button")->isEnabled());
    EXPECT_EQ(probe.key("export-status-progress"), nullptr);
    (void)privacy;

    page.reset();
    auto *devices = show(new DeviceManagementPage(&repository, &navigator));
    PageProbe list(page.get());
    repository.listCalls.last().fail(std::runtime_error("no list"));
    settle();
    EXPECT_TRUE(list.shows(general));
    EXPECT_EQ(list.key("devices-loading"), nullptr);
    click(list.key<QAbstractButton>("devices-retry-button"));
    repository.listCalls.last().succeed(
        QList<DeviceSession>{device("d-1", true), device("d-2"), device("d-3")});
    settle();
    click(list.key<QAbstractButton>("revoke-other-devices"));
    click(list.key<QAbstractButton>("confirm-revoke-others-button"));
    // The third wait to break: the general text now arrives in a snack bar, since the list stays
    // on screen, and the button can be pressed again.
    repository.revokeOthersCalls.last().fail(std::runtime_error("no sign-out"));
    settle();
    EXPECT_EQ(devices->snackBars()->currentMessage(), general);
    EXPECT_TRUE(list.key<QAbstractButton>("revoke-other-devices")->isEnabled());

    setUnexpectedFailureHook(previous);
    // One report each for the creation, the list and the sign-out; showing the general text must
    // not replace the report.
    EXPECT_EQ(reportedFaults.size(), 3);
}

TEST_F(DataPrivacyTest, FollowingEndsOnAFailureOrAfter120Queries)
{
    open();
    PageProbe probe(page.get());
    click(probe.key<QAbstractButton>("create-export-button"));
    repository.createExportCalls.last().succeed(job(AccountExportStatus::running));
    settle();
    pauseCalls.last().succeed();
    settle();
    repository.getExportCalls.last().succeed(job(AccountExportStatus::failed));
    settle();
    EXPECT_TRUE(probe.shows(QStringLiteral("真实状态：导出失败")));
    // A failed job is final just as a succeeded one is, so no second pause begins.
    EXPECT_EQ(pauses.size(), 1u);
    EXPECT_EQ(probe.key("download-export-button"), nullptr);
    EXPECT_NE(probe.button(QStringLiteral("重新创建")), nullptr);

    // From here on the pauses end at once, so an answer leads straight to the next query and the
    // loop needs no pause of its own.
    instantPauses = true;
    click(probe.key<QAbstractButton>("create-export-button"));
    repository.createExportCalls.last().succeed(job(AccountExportStatus::queued));
    settle();
    for (int i = 0; i < 120; ++i) {
        // One query was made in the first half and one follows the new creation, so the count is 2
        // at i = 0 and 121 at i = 119. Without a settle() in between, each next query must already
        // be made when succeed() returns.
        ASSERT_EQ(repository.getExportCalls.count(), static_cast<std::size_t>(2 + i));
        repository.getExportCalls.last().succeed(job(AccountExportStatus::running));
    }
    settle();
    // 1 + 120: the last answer still said running, yet no further query follows. The limit counts
    // per creation, not per page.
    EXPECT_EQ(repository.getExportCalls.count(), 121u);
    // Giving up is not a failure: the last known state stays, with an icon in place of the ring,
    // and a new export can be created.
    EXPECT_TRUE(probe.shows(QStringLiteral("真实状态：正在整理")));
    EXPECT_NE(probe.key("export-status-icon"), nullptr);
    EXPECT_TRUE(probe.key<QAbstractButton>("create-export-button")->isEnabled());
}

TEST_F(DataPrivacyTest, LeavingWhileFollowingStopsTheQueries)
{
    open();
    PageProbe probe(page.get());
    click(probe.key<QAbstractButton>("create-export-button"));
    repository.createExportCalls.last().succeed(job(AccountExportStatus::queued));
    settle();
    page.reset();
    // The pause ends after the page is gone. Following must stop there, without a first status
    // query.
    pauseCalls.last().succeed();
    settle();
    EXPECT_EQ(repository.getExportCalls.count(), 0u);
}

TEST_F(DataPrivacyTest, DeletionNeedsTheExactPhrase)
{
    auto *privacy = open();
    PageProbe probe(page.get());
    auto *deleteButton = probe.key<WorkingButton>("delete-account-button");
    ASSERT_NE(deleteButton, nullptr);
    // Icon and label both in the error colour.
    const QImage icon = deleteButton->icon().pixmap(QSize(18, 18)).toImage();
    QColor ink;
    // Takes the first fully opaque pixel, row by row, because the half-transparent pixels at the
    // edges may not carry the exact colour. The break ends one row, and the check for a valid ink
    // ends the outer loop.
    for (int y = 0; y < icon.height() && !ink.isValid(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (qAlpha(icon.pixel(x, y)) == 255) {
                ink = icon.pixelColor(x, y);
                break;
            }
    EXPECT_EQ(ink.rgb(), currentTheme().colors().error.rgb());
    const QSize idle = deleteButton->size();
    click(deleteButton);
    // Busy: in place, its label kept, a small ring where the icon was.
    EXPECT_TRUE(deleteButton->isWorking());
    EXPECT_FALSE(deleteButton->isEnabled());
    EXPECT_EQ(deleteButton->text(), QStringLiteral("申请注销账号"));
    EXPECT_TRUE(deleteButton->workingRing()->isVisible());
    EXPECT_LE(deleteButton->workingRing()->width(), 18);
    EXPECT_EQ(deleteButton->workingRing()->paintedColor().rgb(), currentTheme().colors().error.rgb());
    // Lets a pending layout pass run before the size is compared; otherwise a button that grows
    // while busy could still report its old size.
    QCoreApplication::processEvents();
    EXPECT_EQ(deleteButton->size(), idle);
    // The phrase to type comes with the challenge from the server and is not fixed in the page.
    repository.challengeCalls.last().succeed(
        AccountDeletionChallenge{QStringLiteral("c-1"), QStringLiteral("注销 Ovrel 账号")});
    settle();
    ModalOverlay *overlay = probe.overlay();
    ASSERT_NE(overlay, nullptr);
    // Unlike the sign-out questions, this dialog cannot be closed by a click beside it.
    EXPECT_FALSE(overlay->options().dismissible);
    EXPECT_TRUE(probe.shows(QStringLiteral("注销 Ovrel 账号")));
    auto *field = probe.key<QLineEdit>("delete-confirmation-field");
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->maxLength(), 80);
    auto *confirm = probe.key<QAbstractButton>("confirm-delete-account-button");
    EXPECT_FALSE(confirm->isEnabled());
    // Differs from the phrase by a space at the end and the next try by a small o. Both are
    // refused, so the input is neither trimmed nor compared without regard to case.
    field->setText(QStringLiteral("注销 Ovrel 账号 "));
    EXPECT_FALSE(confirm->isEnabled());
    field->setText(QStringLiteral("注销 ovrel 账号"));
    EXPECT_FALSE(confirm->isEnabled());
    field->setText(QStringLiteral("注销 Ovrel 账号"));
    EXPECT_TRUE(confirm->isEnabled());
    // Two characters, a space, the five letters of Ovrel, a space and two more characters make 11.
    EXPECT_TRUE(probe.shows(QStringLiteral("11/80")));

    click(confirm);
    ASSERT_EQ(repository.deletionAnswers.size(), 1);
    EXPECT_EQ(repository.deletionAnswers[0].challenge.id, "c-1");
    EXPECT_EQ(repository.deletionAnswers[0].confirmationPhrase, QStringLiteral("注销 Ovrel 账号"));
    // 16:00 UTC on 4 April is midnight in Shanghai, so the notice has to name 5 April. A date
    // taken from the UTC value would be a day early.
    repository.deletionCalls.last().succeed(
        AccountDeletionRequest{QDateTime(QDate(2026, 4, 4), QTime(16, 0), QTimeZone::utc())});
    settle();
    EXPECT_TRUE(probe.shows(QStringLiteral("账号数据已停止访问，所有设备均已退出。备份最迟于 ") +
                            keptOnOneLine(QStringLiteral("2026年4月5日")) + QStringLiteral(" 到期清理。")));
    ASSERT_NE(probe.overlay(), nullptr);
    EXPECT_FALSE(probe.overlay()->options().dismissible);
    // The callback waits until the user has read and confirmed the notice; the server's acceptance
    // alone does not run it.
    EXPECT_EQ(deletedCallbacks, 0);
    click(probe.key<QAbstractButton>("deletion-accepted-button"));
    EXPECT_EQ(deletedCallbacks, 1);
    // After a deletion that went through, the page stays in its deleting state, so the button does
    // not come back for an account that is gone.
    EXPECT_TRUE(privacy->isDeletingAccount());
}

TEST_F(DataPrivacyTest, ADeletionThatFailsOtherwiseKeepsTheDialogAndThePhrase)
{
    auto *privacy = open();
    PageProbe probe(page.get());
    click(probe.key<QAbstractButton>("delete-account-button"));
    repository.challengeCalls.last().succeed(
        AccountDeletionChallenge{QStringLiteral("c-1"), QStringLiteral("永久注销我的账号")});
    settle();
    probe.key<QLineEdit>("delete-confirmation-field")->setText(QStringLiteral("永久注销我的账号"));
    click(probe.key<QAbstractButton>("confirm-delete-account-button"));
    // While it is sent, neither button takes a press.
    EXPECT_FALSE(probe.key<QAbstractButton>("cancel-delete-account-button")->isEnabled());
    EXPECT_FALSE(probe.key<QAbstractButton>("confirm-delete-account-button")->isEnabled());
    ASSERT_EQ(repository.deletionCalls.count(), 1u);

    // Two failures that say nothing against the phrase: a lost connection, which has no status,
    // and a 503. A 422 ends the dialog instead, as the next test shows.
    const struct
    {
        AccountSecurityException failure;
    } failures[] = {
        {AccountSecurityException(FailureKind::connectivity,
                                  QStringLiteral("网络连接中断，请检查网络后重试。"))},
        {refusal("服务暂时不可用，请稍后重试。", 503)},
    };
    for (const auto &[failure] : failures) {
        SCOPED_TRACE(failure.message().toStdString());
        // Answers the call left open by the previous press: first the one sent before the loop,
        // then the one sent at the end of the first turn.
        repository.deletionCalls.last().fail(failure);
        settle();
        ASSERT_NE(probe.overlay(), nullptr);
        EXPECT_EQ(probe.key<QLineEdit>("delete-confirmation-field")->text(),
                  QStringLiteral("永久注销我的账号"));
        EXPECT_EQ(probe.key<QLabel>("dialog-error")->text(), failure.message());
        EXPECT_TRUE(privacy->isDeletingAccount());
        // Sends the deletion again from the open dialog. After the second turn this leaves a third
        // call open, which is answered with success below.
        click(probe.key<QAbstractButton>("confirm-delete-account-button"));
    }
    // The same challenge and phrase, sent once more each time.
    ASSERT_EQ(repository.challengeCalls.count(), 1u);
    // The first attempt and one more after each of the two failures.
    ASSERT_EQ(repository.deletionAnswers.size(), 3);
    EXPECT_EQ(repository.deletionAnswers.last().challenge.id, QStringLiteral("c-1"));
    EXPECT_EQ(repository.deletionAnswers.last().confirmationPhrase, QStringLiteral("永久注销我的账号"));
    repository.deletionCalls.last().succeed(AccountDeletionRequest{QDateTime::currentDateTimeUtc()});
    settle();
    EXPECT_NE(probe.key<QAbstractButton>("deletion-accepted-button"), nullptr);
}

TEST_F(DataPrivacyTest, DeletionRefusedCancelledOrNotSignedOut)
{
    auto *privacy = open();
    PageProbe probe(page.get());

    // Cancelled: nothing is sent.
    click(probe.key<QAbstractButton>("delete-account-button"));
    repository.challengeCalls.last().succeed(
        AccountDeletionChallenge{QStringLiteral("c-1"), QString(81, 'x')});
    settle();
    auto *field = probe.key<QLineEdit>("delete-confirmation-field");
    // The phrase has 81 characters and the field takes 80, so the inserted text is cut and can
    // never match; the confirm button stays disabled.
    field->insert(QString(81, 'x'));
    EXPECT_EQ(field->text().size(), 80);
    EXPECT_FALSE(probe.key<QAbstractButton>("confirm-delete-account-button")->isEnabled());
    click(probe.key<QAbstractButton>("cancel-delete-account-button"));
    EXPECT_TRUE(repository.deletionAnswers.isEmpty());
    // Cancelling ends the deleting state, so the button can be used again without reloading the
    // page.
    EXPECT_FALSE(privacy->isDeletingAccount());
    EXPECT_TRUE(probe.key<QAbstractButton>("delete-account-button")->isEnabled());

    // Refused: the message in a snack bar; the next press asks for a new challenge.
    click(probe.key<QAbstractButton>("delete-account-button"));
    repository.challengeCalls.last().succeed(
        AccountDeletionChallenge{QStringLiteral("c-2"), QStringLiteral("ok")});
    settle();
    probe.key<QLineEdit>("delete-confirmation-field")->setText(QStringLiteral("ok"));
    click(probe.key<QAbstractButton>("confirm-delete-account-button"));
    // A 422 means that this challenge is used up, so the dialog closes instead of offering another
    // try with it.
    repository.deletionCalls.last().fail(refusal("确认内容不正确或已经过期，请重新操作。", 422));
    settle();
    EXPECT_EQ(privacy->snackBars()->currentMessage(),
              QStringLiteral("确认内容不正确或已经过期，请重新操作。"));
    EXPECT_TRUE(probe.key<QAbstractButton>("delete-account-button")->isEnabled());
    EXPECT_EQ(probe.overlay(), nullptr);

    // Accepted, but the local sign-out fails: the button comes back with a notice.
    deletedFails = true;
    click(probe.key<QAbstractButton>("delete-account-button"));
    // One challenge for each press of the button: the cancelled one, the refused one and this one.
    // None is reused after its dialog has closed.
    EXPECT_EQ(repository.challengeCalls.count(), 3u);
    repository.challengeCalls.last().succeed(
        AccountDeletionChallenge{QStringLiteral("c-3"), QStringLiteral("ok")});
    settle();
    probe.key<QLineEdit>("delete-confirmation-field")->setText(QStringLiteral("ok"));
    click(probe.key<QAbstractButton>("confirm-delete-account-button"));
    repository.deletionCalls.last().succeed(AccountDeletionRequest{QDateTime::currentDateTimeUtc()});
    settle();
    click(probe.key<QAbstractButton>("deletion-accepted-button"));
    // The callback ran and threw. Its failure must end the deleting state, in contrast to the
    // successful run, where the page stays in it.
    EXPECT_EQ(deletedCallbacks, 1);
    EXPECT_FALSE(privacy->isDeletingAccount());
    EXPECT_TRUE(probe.key<QAbstractButton>("delete-account-button")->isEnabled());
    // The refusal's message is still on show, so the notice about the failed sign-out waits behind
    // it.
    EXPECT_EQ(privacy->snackBars()->waitingCount(), 1);
}
