#pragma once

// The emoji settings page for render_page: emoji-ask, emoji-session, emoji-budget (the three modes,
// the budget filled), emoji-loading, emoji-failure and emoji-saving (a save on its way). The budget
// fields stand side by side from an available width of 560: the page is 40 wider than that.

#include "core/async.h"
#include "features/chat_client/chat_repository_exception.h"
#include "features/emoji/emoji_settings_page.h"
#include "navigation/navigator.h"
#include "support/fake_emoji_repository.h"

#include <QAbstractButton>
#include <QString>
#include <QTimer>
#include <variant>

namespace ovrel::render {

// The preferences of the page named `name`, answered at once; the loading page's read and every save
// are never answered.
inline void scriptEmojiPreferences(test::FakeEmojiRepository &repository, const QString &name)
{
    repository.getEmojiPreferencesCalls.script = [name](test::PendingCall<EmojiPreferences> &call,
                                                        const std::monostate &) {
        if (name == QLatin1String("emoji-loading"))
            return;
        if (name == QLatin1String("emoji-failure")) {
            call.fail(chatConnectivityFailure());
            return;
        }
        EmojiPreferences p;
        p.autoSendReviewedAssets = true;
        p.automaticGenerationEnabled = name != QLatin1String("emoji-ask");
        p.generationAuthorizationMode =
            name == QLatin1String("emoji-ask")       ? EmojiGenerationAuthorizationMode::askEveryTime
            : name == QLatin1String("emoji-session") ? EmojiGenerationAuthorizationMode::allowSession
                                                     : EmojiGenerationAuthorizationMode::autoWithinBudget;
        p.generationBudget.daily = {5, 1250};
        p.generationBudget.monthly = {50, std::nullopt};
        p.minimumMatchConfidence = 0.8;
        p.version = 3;
        call.succeed(p);
    };
}

// The page for `name`, or nullptr when the name is not one of these. "emoji-saving" presses save
// once the page has its answer.
inline QWidget *makeEmojiSettingsPage(const QString &name, Navigator *navigator)
{
    if (!name.startsWith(QLatin1String("emoji-")))
        return nullptr;
    static test::FakeEmojiRepository repository;
    scriptEmojiPreferences(repository, name);
    auto *page = new EmojiSettingsPage(repository, *navigator);
    if (name == QLatin1String("emoji-saving"))
        QTimer::singleShot(60, page, [page] {
            if (auto *save = page->findChild<QAbstractButton *>(QStringLiteral("emoji-settings-save-button")))
                save->click();
        });
    return page;
}

} // namespace ovrel::render
