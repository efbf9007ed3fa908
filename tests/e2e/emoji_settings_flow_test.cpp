/*
 * Drives the emoji settings page of the running program as the demo user, first through a save
 * that is accepted and then through one the service refuses because its stored version has moved
 * on. The test clicks real widgets and checks both the page's state and the service's request
 * record. The steps form one chain: the second half relies on the version and switches left by the
 * first.
 */
#include "e2e_fixture.h"
#include "features/emoji/emoji_settings_page.h"
#include "support/task_runner.h"
#include "widgets/snack_bar_host.h"

#include <QAbstractButton>

namespace ovrel::test {
namespace {

using EmojiSettingsFlow = EndToEnd;

TEST_F(EmojiSettingsFlow, SavesAChoiceAndReloadsAfterASaveElsewhere)
{
    signInAsDemo();
    click(QStringLiteral("shell-destination-me"));
    ASSERT_TRUE(waitForLocation(QStringLiteral("/me")));
    click(QStringLiteral("profile-emoji-settings"));
    ASSERT_TRUE(waitForLocation(QStringLiteral("/me/emoji-settings")));
    ASSERT_NE(waitFor(QStringLiteral("emoji-settings-save-button")), nullptr);
    auto *page = app()->findChild<EmojiSettingsPage *>();
    ASSERT_NE(page, nullptr);
    // Polls because the message arrives some time after the click; the text must match in full. It
    // returns a bool, so the calling ASSERT stops the test at its own line.
    const auto shows = [page](const char *message) {
        return waitUntil([&] { return page->snackBars()->currentMessage() == QString::fromUtf8(message); });
    };

    click(QStringLiteral("emoji-mode-allow-session"));
    click(QStringLiteral("emoji-automatic-generation-switch"));
    click(QStringLiteral("emoji-settings-save-button"));
    ASSERT_TRUE(shows("智能表情设置已保存。"));
    EXPECT_EQ(page->preferences()->version, 2);
    EXPECT_EQ(page->preferences()->generationAuthorizationMode,
              EmojiGenerationAuthorizationMode::allowSession);
    EXPECT_TRUE(page->preferences()->automaticGenerationEnabled);

    // Another device saves; this one's next save is refused and shows what is stored.
    service().control(QStringLiteral("emoji-preferences/raise-version"));
    click(QStringLiteral("emoji-auto-send-reviewed-switch"));
    EXPECT_FALSE(page->autoSendReviewedAssets());
    click(QStringLiteral("emoji-settings-save-button"));
    ASSERT_TRUE(shows("设置已在其他设备更新，已载入最新版本。"));
    ASSERT_NE(waitFor(QStringLiteral("emoji-settings-save-button")), nullptr);
    // The accepted save gave version 2 and the raise made it 3, so 3 here proves that the page
    // reloaded. The unsaved switch change is dropped, while the two choices from the first save
    // survive.
    EXPECT_EQ(page->preferences()->version, 3);
    EXPECT_TRUE(page->autoSendReviewedAssets());
    EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("emoji-auto-send-reviewed-switch"))->isChecked());
    EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("emoji-mode-allow-session"))->isChecked());
    EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("emoji-automatic-generation-switch"))->isChecked());

    const QStringList requests = service().requests();
    // One PUT was accepted and one refused; the GETs are the page's first load and the reload
    // after the refusal.
    EXPECT_EQ(requests.count(QStringLiteral("PUT /v1/emoji-preferences")), 2);
    EXPECT_EQ(requests.count(QStringLiteral("GET /v1/emoji-preferences")), 2);
}

} // namespace
} // namespace ovrel::test
