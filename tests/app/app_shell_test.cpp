#include "app/app_shell.h"
#include "app/router.h"
#include "app_fixture.h"
#include "theme/theme_controller.h"

#include <QLabel>

namespace ovrel::test {
namespace {

TEST(AppShellLayout, SideNavigationFrom900)
{
    EXPECT_FALSE(AppShell::usesSideNavigation(899));
    EXPECT_TRUE(AppShell::usesSideNavigation(900));
    EXPECT_FALSE(AppShell::usesSideNavigation(360));
}

TEST(SyncStateDisplay, LabelsIconsAndColours)
{
    const OvrelTheme theme = OvrelTheme::dark();
    const struct
    {
        CloudSyncState state;
        const char *label;
        char32_t icon;
        QColor color;
    } cases[] = {
        {CloudSyncState::syncing, "同步中", 0xE6E3, theme.colors().secondary},
        {CloudSyncState::synced, "已同步", 0xE66E, theme.colors().primary},
        {CloudSyncState::offline, "离线", 0xE08D, theme.colors().text},
        {CloudSyncState::conflict, "有冲突", 0xE633, theme.colors().error},
    };
    for (const auto &c : cases) {
        const SyncStateDisplay display = syncStateDisplay(c.state, theme);
        EXPECT_EQ(display.label, QString::fromUtf8(c.label));
        EXPECT_EQ(display.icon, c.icon);
        EXPECT_EQ(display.color, c.color);
    }
}

using ShellTest = AppHarness;

TEST_F(ShellTest, TheWindowWidthPicksTheLayoutAndTheSyncStateShows)
{
    restoreWith(sessionFor("acct-1"));
    auto *shell = router()->view()->findChild<AppShell *>();
    ASSERT_NE(shell, nullptr);
    app()->resize(899, 700);
    settle();
    EXPECT_EQ(shell->width(), 899);
    EXPECT_FALSE(shell->showsSideNavigation());
    EXPECT_TRUE(shell->findChild<QWidget *>(QStringLiteral("shell-navigation-bar"))->isVisible());
    EXPECT_EQ(shell->findChild<QWidget *>(QStringLiteral("shell-sync-indicator"))->toolTip(),
              QStringLiteral("离线"));
    app()->resize(900, 700);
    settle();
    EXPECT_TRUE(shell->showsSideNavigation());
    EXPECT_FALSE(shell->findChild<QWidget *>(QStringLiteral("shell-navigation-bar"))->isVisible());

    sync->setState(CloudSyncState::conflict);
    EXPECT_EQ(shell->shownSyncState(), CloudSyncState::conflict);
    EXPECT_EQ(shell->findChild<QLabel *>(QStringLiteral("shell-sync-label"))->text(),
              QStringLiteral("有冲突"));
    EXPECT_EQ(shell->findChild<QWidget *>(QStringLiteral("shell-sync-indicator"))->accessibleName(),
              QStringLiteral("同步状态：有冲突"));
}

} // namespace
} // namespace ovrel::test
