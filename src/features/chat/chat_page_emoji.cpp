// The smart emoji of the chat screen: the dialogs and views over the emoji runtime, which holds the
// preferences, the session's image grant, the sticker jobs and the one emoji action in flight.
// Every step after an await runs only while the page is still shown.

#include "core/async.h"
#include "core/failure_log.h"
#include "core/log_categories.h"
#include "core/settle.h"
#include "features/ai_services/ai_service_connection.h"
#include "features/chat/chat_page.h"
#include "features/chat/emoji_dialogs.h"
#include "features/chat/emoji_runtime.h"
#include "features/chat_client/chat_repository_exception.h"
#include "features/chat_client/emoji_repository.h"
#include "navigation/navigator.h"

#include <algorithm>

namespace ovrel {
namespace {

constexpr char32_t confirmGenerationGlyph = 0xE412; // sparkles

// The answer of a grant dialog whose page has gone; the dialog went with it.
QCoro::Task<std::optional<QString>> grantNotOpened()
{
    co_return std::nullopt;
}

} // namespace

EmojiImageOutputSpec ChatPage::emojiOutputSpec(const ImageGenerationSettings &settings)
{
    EmojiImageOutputSpec spec;
    switch (settings.outputFormat) {
    case ImageOutputFormat::png:
        spec.format = EmojiImageOutputFormat::png;
        break;
    case ImageOutputFormat::webp:
        spec.format = EmojiImageOutputFormat::webp;
        break;
    case ImageOutputFormat::jpeg:
        spec.format = EmojiImageOutputFormat::jpeg;
        break;
    }
    spec.width = ovrel::width(settings.sizePreset);
    spec.height = ovrel::height(settings.sizePreset);
    spec.transparentBackground = settings.transparentBackground;
    return spec;
}

QCoro::Task<void> ChatPage::requestEmojiGeneration(ChatTurn turn, bool suggested)
{
    QPointer<ChatPage> self(this);
    if (m_controller->emoji().state().actionId || m_controller->emoji().hasGeneration(turn.id))
        co_return;
    auto ensuring = m_controller->emoji().ensurePreferences();
    const bool havePreferences = co_await std::move(ensuring);
    if (!shown(self) || !havePreferences)
        co_return;
    if (m_controller->state().imageConnections.isEmpty()) {
        co_await showNoImageProviderDialogFor(turn);
        co_return;
    }
    const AiServiceConnection connection = m_controller->state().imageConnections.first();
    const AiServiceModel model = ConversationController::usableModels(connection).first();

    EmojiQuestion question;
    question.title = suggested ? QStringLiteral("为这条回复生成表情？") : QStringLiteral("生成一张表情？");
    question.message =
        QStringLiteral("将调用“") + connection.name + QStringLiteral(" / ") + model.displayName +
        QStringLiteral(
            "”。系统会根据人格和当前状态编排提示词，不发送完整聊天或长期记忆。外部供应商可能收费。");
    question.noLabel = QStringLiteral("取消");
    question.yesLabel = QStringLiteral("确认生成");
    question.yesKey = QStringLiteral("confirm-emoji-generation");
    question.yesGlyph = confirmGenerationGlyph;
    auto asking = askEmojiQuestion(this, std::move(question));
    const bool confirmed = co_await std::move(asking);
    // The dialog is modal, but another action may have started before it opened.
    if (!shown(self) || !confirmed || !m_controller->state().conversation)
        co_return;
    const EmojiRuntimeState &state = m_controller->emoji().state();
    if (state.actionId || m_controller->emoji().hasGeneration(turn.id) || !state.preferences)
        co_return;

    CreateEmojiImageGenerationJobRequest request;
    request.connectionId = connection.id;
    request.conversation = *m_controller->state().conversation;
    request.modelId = model.id;
    request.outputSpec = emojiOutputSpec(*connection.imageSettings);
    request.preferenceVersion = state.preferences->version;
    request.sourceTurnId = turn.id;
    auto creating = m_controller->emoji().createJob(std::move(request));
    co_await std::move(creating);
}

QCoro::Task<void> ChatPage::showNoImageProviderDialogFor(std::optional<ChatTurn> turn)
{
    QPointer<ChatPage> self(this);
    auto asking = showNoImageProviderDialog(this, turn.has_value());
    const std::optional<NoImageProviderAction> answer = co_await std::move(asking);
    if (!shown(self) || !answer)
        co_return;
    if (*answer == NoImageProviderAction::useExisting) {
        if (turn) {
            auto sending = m_controller->emoji().sendExisting(turn->id);
            co_await std::move(sending);
        }
        co_return;
    }
    if (!m_navigator)
        co_return;
    auto pushing = m_navigator->push(QStringLiteral("/me/ai-services"));
    co_await std::move(pushing);
    if (shown(self))
        fireAndForget(lcChat(), m_controller->load());
}

QCoro::Task<void> ChatPage::toggleSessionImageGrant()
{
    QPointer<ChatPage> self(this);
    if (m_controller->emoji().state().grantBusy)
        co_return;
    const std::optional<EmojiImageGenerationGrant> held = m_controller->emoji().state().sessionGrant;
    if (!held || held->status != EmojiImageGenerationGrantStatus::active) {
        if (m_controller->state().imageConnections.isEmpty()) {
            co_await showNoImageProviderDialogFor(std::nullopt);
            co_return;
        }
        // The dialog stays open while the grant is opened, and keeps its fields when that fails.
        SubmitFunction<SessionGrantInput> submit = [self](SessionGrantInput input) {
            return self ? self->openSessionImageGrant(input) : grantNotOpened();
        };
        auto asking = showSessionImageGrantDialog(this, std::move(submit));
        co_await std::move(asking);
        co_return;
    }

    // The use counts moved with every job under the grant since it was read.
    auto reading = m_controller->emoji().readGrant();
    co_await std::move(reading);
    if (!shown(self))
        co_return;
    const std::optional<EmojiImageGenerationGrant> current = m_controller->emoji().state().sessionGrant;
    const EmojiImageGenerationGrant grant = current ? *current : *held;
    EmojiQuestion question;
    question.title = QStringLiteral("关闭本会话自动生图？");
    question.message = QStringLiteral("已使用 ") + QString::number(grant.jobsReservedOrUsed) +
                       QStringLiteral("/") + QString::number(grant.maxJobs) +
                       QStringLiteral(" 次。关闭后不会影响文字聊天或已提交的任务。");
    question.noLabel = QStringLiteral("保留");
    question.yesLabel = QStringLiteral("关闭授权");
    question.yesKey = QStringLiteral("revoke-session-image-grant");
    auto asking = askEmojiQuestion(this, std::move(question));
    const bool confirmed = co_await std::move(asking);
    if (!shown(self) || !confirmed)
        co_return;
    auto revoking = m_controller->emoji().revokeGrant();
    co_await std::move(revoking);
}

QCoro::Task<std::optional<QString>> ChatPage::openSessionImageGrant(SessionGrantInput input)
{
    auto opening = m_controller->emoji().openGrant(input);
    std::optional<QString> failure = co_await std::move(opening);
    co_return failure;
}

void ChatPage::bindEmojiViews(TurnViewData &data) const
{
    const EmojiRuntimeState &emoji = m_controller->emoji().state();
    if (const auto found = emoji.generations.find(data.turn.id); found != emoji.generations.end())
        data.emojiGeneration = found->second;
    data.emojiBusyId = emoji.actionId;
    // The views live inside the page's transcript, so they never outlive it or its controller.
    ChatPage *page = const_cast<ChatPage *>(this);
    ConversationController *controller = m_controller;
    data.onEmojiMessage = [page](const QString &message) { page->showMessage(message); };
    data.onEmojiReview = [controller](const EmojiAsset &asset, EmojiReviewAction action) {
        fireAndForget(lcChat(), controller->emoji().review(asset, action));
    };
    data.onEmojiCancel = [controller](const EmojiImageGenerationJob &job) {
        fireAndForget(lcChat(), controller->emoji().cancel(job));
    };
}

QCoro::Task<void> ChatPage::openEmojiSettings()
{
    if (!m_navigator)
        co_return;
    QPointer<ChatPage> self(this);
    QCoro::Task<std::any> push = m_navigator->push(QStringLiteral("/me/emoji-settings"));
    co_await std::move(push);
    if (!shown(self))
        co_return;
    QCoro::Task<void> reloading = m_controller->load();
    co_await std::move(reloading);
}

} // namespace ovrel
