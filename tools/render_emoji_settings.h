#pragma once

// The emoji settings page for render_page: emoji-ask, emoji-session, emoji-budget (the three modes,
// the budget filled), emoji-loading, emoji-failure and emoji-saving (a save on its way). The budget
// fields stand side by side from an available width of 560: the page is 40 wider than that.

#include "core/async.h"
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

template <typename T> QCoro::Task<T> unused()
{
    throw std::logic_error("not a call of the emoji settings page");
    if constexpr (std::is_void_v<T>)
        co_return;
    else
        co_return T{};
}

} // namespace emoji_detail

// Answers the emoji preferences of the render; every other call fails.
class SampleEmojiChatRepository final : public ChatRepository
{
public:
    QString name;

    QCoro::Task<EmojiPreferences> getEmojiPreferences() override
    {
        if (name == QLatin1String("emoji-loading"))
            co_await emoji_detail::Never{};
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
        co_await emoji_detail::Never{};
        co_return current;
    }

    QCoro::Task<QList<Conversation>> listConversations(ListConversationsQuery) override
    {
        return emoji_detail::unused<QList<Conversation>>();
    }
    QCoro::Task<Conversation> getConversation(QString) override
    {
        return emoji_detail::unused<Conversation>();
    }
    QCoro::Task<Conversation> createConversation(Persona, std::optional<QString>) override
    {
        return emoji_detail::unused<Conversation>();
    }
    QCoro::Task<QList<ChatTurn>> listTurns(QString) override
    {
        return emoji_detail::unused<QList<ChatTurn>>();
    }
    QCoro::Task<GenerationStart> createTurn(CreateTurnRequest) override
    {
        return emoji_detail::unused<GenerationStart>();
    }
    QCoro::Task<GenerationStart> retryTurn(RetryTurnRequest) override
    {
        return emoji_detail::unused<GenerationStart>();
    }
    QCoro::Task<ChatRevision> createRevision(ChatTurn, QString) override
    {
        return emoji_detail::unused<ChatRevision>();
    }
    QCoro::Task<GenerationStart> resendRevision(ResendRevisionRequest) override
    {
        return emoji_detail::unused<GenerationStart>();
    }
    QCoro::Task<ConversationBranch> createBranch(Conversation, ChatTurn, QString) override
    {
        return emoji_detail::unused<ConversationBranch>();
    }
    QCoro::Task<void> deleteTurn(ChatTurn) override { return emoji_detail::unused<void>(); }
    QCoro::Task<void> cancelGeneration(QString) override { return emoji_detail::unused<void>(); }
    std::unique_ptr<GenerationEventStream> streamGenerationEvents(QString, qint64) override
    {
        return nullptr;
    }
    QCoro::Task<AttachmentUploadIntent> createChatAttachmentUploadIntent(PickedChatAttachment) override
    {
        return emoji_detail::unused<AttachmentUploadIntent>();
    }
    QCoro::Task<void> uploadChatAttachment(AttachmentUploadIntent, PickedChatAttachment) override
    {
        return emoji_detail::unused<void>();
    }
    QCoro::Task<ChatAttachment> completeChatAttachmentUpload(AttachmentUploadIntent,
                                                             PickedChatAttachment) override
    {
        return emoji_detail::unused<ChatAttachment>();
    }
    QCoro::Task<void> cancelChatAttachmentUpload(AttachmentUploadIntent) override
    {
        return emoji_detail::unused<void>();
    }
    QCoro::Task<void> deleteChatAttachment(ChatAttachment) override { return emoji_detail::unused<void>(); }
    QCoro::Task<ChatAttachment> getChatAttachment(QString) override
    {
        return emoji_detail::unused<ChatAttachment>();
    }
    QCoro::Task<AttachmentImageData> downloadChatAttachmentImage(ChatAttachment) override
    {
        return emoji_detail::unused<AttachmentImageData>();
    }
    QCoro::Task<QList<Persona>> listPersonas() override { return emoji_detail::unused<QList<Persona>>(); }
    QCoro::Task<Persona> createPersona(PersonaContent) override { return emoji_detail::unused<Persona>(); }
    QCoro::Task<PersonaImportPreview> analyzePersonaImport(PersonaImportFormat, QString) override
    {
        return emoji_detail::unused<PersonaImportPreview>();
    }
    QCoro::Task<Persona> commitPersonaImport(PersonaImportPreview) override
    {
        return emoji_detail::unused<Persona>();
    }
    QCoro::Task<StoryDraft> createStoryDraft(CreateStoryDraftRequest) override
    {
        return emoji_detail::unused<StoryDraft>();
    }
    QCoro::Task<StoryDraft> getStoryDraft(QString) override { return emoji_detail::unused<StoryDraft>(); }
    std::unique_ptr<GenerationEventStream> streamStoryDraftEvents(QString, qint64) override
    {
        return nullptr;
    }
    QCoro::Task<StoryBibleVersion> getStoryBibleVersion(QString) override
    {
        return emoji_detail::unused<StoryBibleVersion>();
    }
    QCoro::Task<StoryBibleVersion> updateStoryBibleVersion(StoryBibleVersion, StoryBibleContent) override
    {
        return emoji_detail::unused<StoryBibleVersion>();
    }
    QCoro::Task<StoryBibleVersion> confirmStoryBibleVersion(StoryBibleVersion) override
    {
        return emoji_detail::unused<StoryBibleVersion>();
    }
    QCoro::Task<QList<EmojiSend>> listEmojiSends(QString) override
    {
        return emoji_detail::unused<QList<EmojiSend>>();
    }
    QCoro::Task<EmojiSend> sendEmoji(SendEmojiRequest) override { return emoji_detail::unused<EmojiSend>(); }
    QCoro::Task<QList<EmojiCandidate>> matchExistingEmoji(QString, QString) override
    {
        return emoji_detail::unused<QList<EmojiCandidate>>();
    }
    QCoro::Task<EmojiAsset> getEmojiAsset(QString) override { return emoji_detail::unused<EmojiAsset>(); }
    QCoro::Task<EmojiImageData> downloadEmojiAsset(EmojiAsset) override
    {
        return emoji_detail::unused<EmojiImageData>();
    }
    QCoro::Task<EmojiReviewResult> reviewGeneratedEmoji(EmojiReviewAction, EmojiAsset,
                                                        std::optional<QString>) override
    {
        return emoji_detail::unused<EmojiReviewResult>();
    }
    QCoro::Task<void> suppressEmoji(QString) override { return emoji_detail::unused<void>(); }
    QCoro::Task<void> sendEmojiFeedback(EmojiFeedbackRequest) override
    {
        return emoji_detail::unused<void>();
    }
    QCoro::Task<std::optional<EmojiImageGenerationGrant>> getImageGenerationGrant(QString) override
    {
        return emoji_detail::unused<std::optional<EmojiImageGenerationGrant>>();
    }
    QCoro::Task<EmojiImageGenerationGrant>
    createImageGenerationGrant(CreateImageGenerationGrantRequest) override
    {
        return emoji_detail::unused<EmojiImageGenerationGrant>();
    }
    QCoro::Task<void> revokeImageGenerationGrant(QString) override { return emoji_detail::unused<void>(); }
    QCoro::Task<EmojiImageGenerationJob>
    createEmojiImageGenerationJob(CreateEmojiImageGenerationJobRequest) override
    {
        return emoji_detail::unused<EmojiImageGenerationJob>();
    }
    QCoro::Task<EmojiImageGenerationJob> getEmojiImageGenerationJob(QString) override
    {
        return emoji_detail::unused<EmojiImageGenerationJob>();
    }
    QCoro::Task<void> cancelEmojiImageGenerationJob(QString) override { return emoji_detail::unused<void>(); }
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
