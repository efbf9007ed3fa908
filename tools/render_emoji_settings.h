#pragma once

// The emoji settings page for render_page: emoji-ask, emoji-session, emoji-budget (the three modes,
// the budget filled), emoji-loading, emoji-failure and emoji-saving (a save on its way). The budget
// fields stand side by side from an available width of 560: the page is 40 wider than that.

#include "core/async.h"
#include "fakes/unused_chat_repository.h"
#include "features/chat/chat_repository.h"
#include "features/chat/chat_repository_exception.h"
#include "features/emoji/emoji_settings_page.h"
#include "navigation/navigator.h"

#include <QAbstractButton>
#include <QString>
#include <QTimer>
#include <coroutine>
#include <stdexcept>
#include <type_traits>

namespace ovrel::render {

namespace emoji_detail {

struct Never
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept {}
};

} // namespace emoji_detail

// Answers the emoji preferences of the render; every other call fails.
class SampleEmojiChatRepository final : public UnusedChatRepository
{
public:
    QString name;

    QCoro::Task<EmojiPreferences> getEmojiPreferences() override
    {
        if (name == QLatin1String("emoji-loading"))
            co_await emoji_detail::Never();
        if (name == QLatin1String("emoji-failure"))
            throw chatConnectivityFailure();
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
        co_return p;
    }
    QCoro::Task<EmojiPreferences> replaceEmojiPreferences(EmojiPreferences current,
                                                          EmojiPreferencesChange) override
    {
        co_await emoji_detail::Never();
        co_return current;
    }

    std::unique_ptr<GenerationEventStream> streamGenerationEvents(QString, qint64) override
    {
        return nullptr;
    }
    std::unique_ptr<GenerationEventStream> streamStoryDraftEvents(QString, qint64) override
    {
        return nullptr;
    }
    std::unique_ptr<EmojiImageGenerationEventStream> streamEmojiImageGenerationJobEvents(QString) override
    {
        return nullptr;
    }
};

// The page for `name`, or nullptr when the name is not one of these. "emoji-saving" presses save
// once the page has its answer.
inline QWidget *makeEmojiSettingsPage(const QString &name, Navigator *navigator)
{
    if (!name.startsWith(QLatin1String("emoji-")))
        return nullptr;
    static SampleEmojiChatRepository repository;
    repository.name = name;
    auto *page = new EmojiSettingsPage(repository, *navigator);
    if (name == QLatin1String("emoji-saving"))
        QTimer::singleShot(60, page, [page] {
            if (auto *save = page->findChild<QAbstractButton *>(QStringLiteral("emoji-settings-save-button")))
                save->click();
        });
    return page;
}

} // namespace ovrel::render
