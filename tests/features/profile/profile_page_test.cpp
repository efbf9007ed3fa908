/*
 * Tests ProfilePage through clicks on widgets found by object name and reads the effects from what
 * the page reports outward: navigator calls, chosen theme modes and the number of sign-outs. The
 * fixture owns the page, the navigator and the records that the callbacks write to. The sign-out
 * dialog is awaited with waitUntil(), and deferred deletions run after a dialog is closed, before
 * the next one is opened.
 */
#include "features/profile/profile_page.h"
#include "support/recording_navigator.h"
#include "support/task_runner.h"
#include "widgets/modal_host.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace ovrel::test {
namespace {

class ProfilePageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both callbacks write into the fixture through this; the page that was given them is
        // destroyed in TearDown(), before the fixture.
        auto onMode = [this](ThemeMode mode) { chosen.push_back(mode); };
        auto signOut = [this]() -> QCoro::Task<void> {
            ++signOuts;
            co_return;
        };
        page = std::make_unique<ProfilePage>(AuthAccount{QStringLiteral("a1"), QStringLiteral("林夕")},
                                             ThemeMode::dark, onMode, signOut, QStringLiteral("0.1.0"),
                                             &navigator);
        page->resize(900, 1400);
        page->show();
        // QApplication::focusWidget() depends on an active window, and the Escape step of the
        // sign-out test sends its key there.
        QApplication::setActiveWindow(page.get());
    }
    void TearDown() override
    {
        page.reset();
        settle();
    }
    QAbstractButton *item(const char *key) const
    {
        auto *found = page->findChild<QAbstractButton *>(QString::fromLatin1(key));
        // An ASSERT is not possible in a function that returns a value, so a missing item is
        // recorded as a failure and null is returned.
        EXPECT_NE(found, nullptr) << key;
        return found;
    }
    // The button of the open dialog; closed ones may linger until their deferred deletion.
    QPushButton *dialogButton(const char *key) const
    {
        for (QPushButton *button : page->window()->findChildren<QPushButton *>(QString::fromLatin1(key)))
            if (button->isVisible())
                return button;
        // Null means that no such dialog is open, which lets tests use this as a condition for
        // waitUntil().
        return nullptr;
    }

    RecordingNavigator navigator;
    // The modes the page has reported, in order.
    std::vector<ThemeMode> chosen;
    int signOuts = 0;
    std::unique_ptr<ProfilePage> page;
};

TEST_F(ProfilePageTest, ShowsTheAccountAndTheVersion)
{
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("profile-display-name"))->text(),
              QStringLiteral("林夕"));
    // item() returns the base class, so the cast relies on this key naming a SettingsItem.
    EXPECT_EQ(static_cast<SettingsItem *>(item("profile-about"))->subtitle(),
              QStringLiteral("OvrelChat 0.1.0"));
}

TEST_F(ProfilePageTest, EntriesPushTheirLocationsAndTheInertOnesDoNothing)
{
    const struct
    {
        const char *key;
        const char *location;
    } entries[] = {
        {"profile-account-security", "/me/account-security"},
        {"profile-devices", "/me/devices"},
        {"profile-ai-services", "/me/ai-services"},
        {"profile-usage", "/me/usage"},
        {"profile-emoji-settings", "/me/emoji-settings"},
        {"profile-data-privacy", "/me/data-privacy"},
        {"profile-tutorial", "/me/tutorial"},
        {"profile-about", "/me/about"},
    };
    // All entries are clicked before anything is checked, so call i has to belong to entry i.
    for (const auto &entry : entries)
        QTest::mouseClick(item(entry.key), Qt::LeftButton);
    // This item and the account header are clicked after the others and must add no call, which
    // the comparison of the counts below proves.
    QTest::mouseClick(item("profile-sync-storage"), Qt::LeftButton);
    // Looked up as a plain QWidget, because item() finds only buttons.
    QTest::mouseClick(page->findChild<QWidget *>(QStringLiteral("profile-account-header")), Qt::LeftButton);
    ASSERT_EQ(navigator.calls.size(), std::size(entries));
    for (std::size_t i = 0; i < std::size(entries); ++i) {
        EXPECT_EQ(navigator.calls[i].kind, NavigationCall::Kind::push);
        EXPECT_EQ(navigator.calls[i].location, QString::fromLatin1(entries[i].location));
        // Ends the recorded push, so that no wait for it is left when the page is destroyed.
        navigator.completePush(i);
    }
}

TEST_F(ProfilePageTest, ThemeSegmentsReportOnlyAChange)
{
    // The fixture starts in dark mode, so this click changes nothing and must not be reported.
    QTest::mouseClick(item("profile-theme-dark"), Qt::LeftButton);
    EXPECT_TRUE(chosen.empty());
    QTest::mouseClick(item("profile-theme-system"), Qt::LeftButton);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], ThemeMode::system);
    // The page keeps nothing: the selection follows what the root hands back.
    EXPECT_TRUE(static_cast<ThemeSegment *>(item("profile-theme-dark"))->isSelected());
    // Plays the part of the owner that answers the report; only now does the selection move from
    // dark to system.
    page->setThemeMode(ThemeMode::system);
    EXPECT_TRUE(static_cast<ThemeSegment *>(item("profile-theme-system"))->isSelected());
    EXPECT_FALSE(static_cast<ThemeSegment *>(item("profile-theme-dark"))->isSelected());
}

// Three rounds on one page: cancel, Escape and confirm. The count has to stay 0 until the last of
// them.
TEST_F(ProfilePageTest, SignOutOnlyAfterConfirmation)
{
    QTest::mouseClick(item("profile-sign-out"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dialogButton("profile-sign-out-cancel") != nullptr; }));
    QTest::mouseClick(dialogButton("profile-sign-out-cancel"), Qt::LeftButton);
    settle();
    // Clears away the closed dialog before the next round opens another with the same button
    // names.
    runDeferredDeletes();
    EXPECT_EQ(signOuts, 0);

    QTest::mouseClick(item("profile-sign-out"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dialogButton("profile-sign-out-confirm") != nullptr; }));
    // The key goes to the focused widget, as a real key press would; the page is the fallback when
    // nothing has the focus.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : page.get(), Qt::Key_Escape);
    settle();
    runDeferredDeletes();
    EXPECT_EQ(dialogButton("profile-sign-out-confirm"), nullptr);
    EXPECT_EQ(signOuts, 0);

    QTest::mouseClick(item("profile-sign-out"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dialogButton("profile-sign-out-confirm") != nullptr; }));
    QTest::mouseClick(dialogButton("profile-sign-out-confirm"), Qt::LeftButton);
    // The callback may run only after the click has returned, so its count is awaited.
    ASSERT_TRUE(waitUntil([&] { return signOuts == 1; }));
}

} // namespace
} // namespace ovrel::test
