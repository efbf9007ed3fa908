// The smart emoji of the chat screen: the sticker sends, and the dialogs and views over the emoji
// runtime, which holds the preferences, the session's image grant, the sticker jobs and the one
// emoji action in flight. The page mirrors the runtime's state as it changes; every step after an
// await runs only while the page is still shown.

#include "core/async.h"
#include "core/failure_log.h"
#include "core/settle.h"
#include "features/ai_services/ai_service_connection.h"
#include "features/chat/chat_log.h"
#include "features/chat/chat_page.h"
#include "features/chat/chat_repository_exception.h"
#include "features/chat/emoji_dialogs.h"
#include "features/chat/emoji_repository.h"
#include "features/chat/emoji_runtime.h"
#include "navigation/navigator.h"

#include <algorithm>

namespace ovrel {
namespace {

QString emojiText(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

constexpr char32_t confirmGenerationGlyph = 0xE412; // sparkles

// The answer of a grant dialog whose page has gone; the dialog went with it.
QCoro::Task<std::optional<QString>> grantNotOpened()
{
    co_return std::nullopt;
}

// The reload of a page that has gone.
QCoro::Task<void> nothingToReload()
{
    co_return;
}

} // namespace

QCoro::Task<QList<EmojiSend>> ChatPage::listEmojiSendsSilently()
{
    const std::shared_ptr<EmojiRepository> repository = m_emojiRepository;
    const QString conversationId = m_conversationId;
    QList<EmojiSend> sends;
    try {
        auto reading = repository->listEmojiSends(conversationId);
        sends = co_await std::move(reading);
    } catch (...) {
        logFailure(lcChat(), "sticker sends not read", std::current_exception());
        // No stickers shown until the next successful read.
        sends.clear();
    }
    co_return sends;
}

EmojiSendGroups ChatPage::groupEmojiSends(const QList<EmojiSend> &sends)
{
    EmojiSendGroups groups;
    for (const EmojiSend &send : sends) {
        const std::optional<QString> key = send.assistantTurnId ? send.assistantTurnId : send.replyToTurnId;
        if (!key)
            continue;
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto &entry) { return entry.first == *key; });
        if (group == groups.end())
            groups.append({*key, {send}});
        else
            group->second.append(send);
    }
    for (auto &[key, list] : groups)
        std::stable_sort(list.begin(), list.end(), [](const EmojiSend &a, const EmojiSend &b) {
            if (a.sentAt != b.sentAt)
                return a.sentAt < b.sentAt;
            return a.id < b.id;
        });
    return groups;
}

QCoro::Task<void> ChatPage::reloadEmojiSends()
{
    QPointer<ChatPage> self(this);
    auto reading = listEmojiSendsSilently();
    const QList<EmojiSend> sends = co_await std::move(reading);
    if (!shown(self))
        co_return;
    m_emojiSendsByTurn = groupEmojiSends(sends);
    updateViews();
    scrollToBottom();
}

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

EmojiRuntime &ChatPage::emojiRuntime()
{
    if (m_emojiRuntime)
        return *m_emojiRuntime;
    QPointer<ChatPage> self(this);
    EmojiRuntime::SendsReload reloadSends = [self] {
        return shown(self) ? self->reloadEmojiSends() : nothingToReload();
    };
    m_emojiRuntime =
        std::make_unique<EmojiRuntime>(m_emojiRepository, m_conversationId, m_clock, std::move(reloadSends));
    connect(m_emojiRuntime.get(), &EmojiRuntime::changed, this, [this] { applyEmojiRuntime(); });
    connect(m_emojiRuntime.get(), &EmojiRuntime::message, this, [this](const QString &message) {
        if (!m_disposed)
            showMessage(message);
    });
    connect(m_emojiRuntime.get(), &EmojiRuntime::jobFinished, this, [this] {
        if (!m_disposed)
            scrollToBottom();
    });
    return *m_emojiRuntime;
}

void ChatPage::applyEmojiRuntime()
{
    if (m_disposed || !m_emojiRuntime)
        return;
    const EmojiRuntimeState &state = m_emojiRuntime->state();
    m_emojiPreferences = state.preferences;
    m_sessionImageGrant = state.sessionGrant;
    m_sessionImageGrantBusy = state.grantBusy;
    m_emojiGenerations = state.generations;
    m_emojiActionTurnId = state.actionId;
    updateViews();
}

QCoro::Task<void> ChatPage::loadEmojiRuntime()
{
    auto loading = emojiRuntime().load();
    co_await std::move(loading);
}

QCoro::Task<void> ChatPage::requestEmojiGeneration(ChatTurn turn, bool suggested)
{
    QPointer<ChatPage> self(this);
    if (emojiRuntime().state().actionId || emojiRuntime().hasGeneration(turn.id))
        co_return;
    auto ensuring = emojiRuntime().ensurePreferences();
    const bool havePreferences = co_await std::move(ensuring);
    if (!shown(self) || !havePreferences)
        co_return;
    if (m_imageConnections.isEmpty()) {
        co_await showNoImageProviderDialogFor(turn);
        co_return;
    }
    const AiServiceConnection connection = m_imageConnections.first();
    const AiServiceModel model = usableModels(connection).first();

    EmojiQuestion question;
    question.title = emojiText(suggested ? "为这条回复生成表情？" : "生成一张表情？");
    question.message =
        emojiText("将调用“") + connection.name + QStringLiteral(" / ") + model.displayName +
        emojiText("”。系统会根据人格和当前状态编排提示词，不发送完整聊天或长期记忆。外部供应商可能收费。");
    question.noLabel = emojiText("取消");
    question.yesLabel = emojiText("确认生成");
    question.yesKey = QStringLiteral("confirm-emoji-generation");
    question.yesGlyph = confirmGenerationGlyph;
    auto asking = askEmojiQuestion(this, std::move(question));
    const bool confirmed = co_await std::move(asking);
    // The dialog is modal, but another action may have started before it opened.
    if (!shown(self) || !confirmed || !m_conversation)
        co_return;
    const EmojiRuntimeState &state = emojiRuntime().state();
    if (state.actionId || emojiRuntime().hasGeneration(turn.id) || !state.preferences)
        co_return;

    CreateEmojiImageGenerationJobRequest request;
    request.connectionId = connection.id;
    request.conversation = *m_conversation;
    request.modelId = model.id;
    request.outputSpec = emojiOutputSpec(*connection.imageSettings);
    request.preferenceVersion = state.preferences->version;
    request.sourceTurnId = turn.id;
    auto creating = emojiRuntime().createJob(std::move(request));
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
        if (turn)
            co_await sendExistingEmoji(*turn);
        co_return;
    }
    if (!m_navigator)
        co_return;
    auto pushing = m_navigator->push(QStringLiteral("/me/ai-services"));
    co_await std::move(pushing);
    if (shown(self))
        fireAndForget(lcChat(), load());
}

QCoro::Task<void> ChatPage::sendExistingEmoji(ChatTurn turn)
{
    auto sending = emojiRuntime().sendExisting(turn.id);
    co_await std::move(sending);
}

void ChatPage::trackEmojiImageJob(EmojiImageGenerationJob job)
{
    emojiRuntime().track(std::move(job));
}

void ChatPage::attachQueuedEmojiImageJob(const QString &jobId, const QString &turnId)
{
    fireAndForget(lcChat(), emojiRuntime().attachQueued(jobId, turnId));
}

QCoro::Task<void> ChatPage::reviewGeneratedEmoji(EmojiAsset asset, EmojiReviewAction action)
{
    auto reviewing = emojiRuntime().review(std::move(asset), action);
    co_await std::move(reviewing);
}

QCoro::Task<void> ChatPage::cancelEmojiGeneration(EmojiImageGenerationJob job)
{
    auto cancelling = emojiRuntime().cancel(std::move(job));
    co_await std::move(cancelling);
}

QCoro::Task<void> ChatPage::toggleSessionImageGrant()
{
    QPointer<ChatPage> self(this);
    if (emojiRuntime().state().grantBusy)
        co_return;
    const std::optional<EmojiImageGenerationGrant> held = emojiRuntime().state().sessionGrant;
    if (!held || held->status != EmojiImageGenerationGrantStatus::active) {
        if (m_imageConnections.isEmpty()) {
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

    const EmojiImageGenerationGrant grant = *held;
    EmojiQuestion question;
    question.title = emojiText("关闭本会话自动生图？");
    question.message = emojiText("已使用 ") + QString::number(grant.jobsReservedOrUsed) +
                       QStringLiteral("/") + QString::number(grant.maxJobs) +
                       emojiText(" 次。关闭后不会影响文字聊天或已提交的任务。");
    question.noLabel = emojiText("保留");
    question.yesLabel = emojiText("关闭授权");
    question.yesKey = QStringLiteral("revoke-session-image-grant");
    auto asking = askEmojiQuestion(this, std::move(question));
    const bool confirmed = co_await std::move(asking);
    if (!shown(self) || !confirmed)
        co_return;
    auto revoking = emojiRuntime().revokeGrant();
    co_await std::move(revoking);
}

QCoro::Task<std::optional<QString>> ChatPage::openSessionImageGrant(SessionGrantInput input)
{
    auto opening = emojiRuntime().openGrant(input);
    std::optional<QString> failure = co_await std::move(opening);
    co_return failure;
}

void ChatPage::bindEmojiViews(TurnViewData &data) const
{
    if (const auto found = m_emojiGenerations.find(data.turn.id); found != m_emojiGenerations.end())
        data.emojiGeneration = found->second;
    data.emojiBusyId = m_emojiActionTurnId;
    // The views live inside the page's transcript, so they never outlive it.
    ChatPage *page = const_cast<ChatPage *>(this);
    data.onEmojiMessage = [page](const QString &message) { page->showMessage(message); };
    data.onEmojiReview = [page](const EmojiAsset &asset, EmojiReviewAction action) {
        fireAndForget(lcChat(), page->reviewGeneratedEmoji(asset, action));
    };
    data.onEmojiCancel = [page](const EmojiImageGenerationJob &job) {
        fireAndForget(lcChat(), page->cancelEmojiGeneration(job));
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
    QCoro::Task<void> reloading = load();
    co_await std::move(reloading);
}

} // namespace ovrel
