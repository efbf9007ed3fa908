// The smart emoji of the chat screen: the sticker sends, the emoji runtime, generated stickers and
// their jobs, the session's image grant and the settings. One emoji action runs at a time
// (m_emojiActionTurnId) and one grant change (m_sessionImageGrantBusy); every step after an await
// runs only while the page is still shown.

#include "core/async.h"
#include "core/settle.h"
#include "features/ai_services/ai_service_connection.h"
#include "features/chat/chat_page.h"
#include "features/chat/chat_repository_exception.h"
#include "features/chat/emoji_dialogs.h"
#include "features/chat/emoji_repository.h"
#include "navigation/navigator.h"

#include <algorithm>

namespace ovrel {
namespace {

QString emojiText(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

constexpr char32_t confirmGenerationGlyph = 0xE412; // sparkles
const char *const grantFailedText = "自动生图授权未开启，请稍后重试。";

// Event streams of sticker jobs followed at once. Each holds one of the six connections Qt keeps
// per host; with the reply's own stream, requests keep three.
constexpr std::size_t maxEmojiJobStreams = 2;

// The answer of a grant dialog whose page has gone; the dialog went with it.
QCoro::Task<std::optional<QString>> grantNotOpened()
{
    co_return std::nullopt;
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

bool ChatPage::beginEmojiAction(const QString &id)
{
    if (m_emojiActionTurnId)
        return false;
    m_emojiActionTurnId = id;
    updateViews();
    return true;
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

QCoro::Task<void> ChatPage::loadEmojiRuntime()
{
    QPointer<ChatPage> self(this);
    const std::shared_ptr<EmojiRepository> repository = m_emojiRepository;
    const QString conversationId = m_conversationId;
    auto readingPreferences = settle(repository->getEmojiPreferences());
    Settled<EmojiPreferences> preferencesOutcome = co_await std::move(readingPreferences);
    std::optional<EmojiPreferences> preferences = std::move(preferencesOutcome.value);
    // On a failure both fields keep what they held.
    if (!preferences || !shown(self))
        co_return;
    std::optional<EmojiImageGenerationGrant> grant;
    if (preferences->generationAuthorizationMode == EmojiGenerationAuthorizationMode::allowSession &&
        preferences->automaticGenerationEnabled) {
        auto readingGrant = settle(repository->getImageGenerationGrant(conversationId));
        Settled<std::optional<EmojiImageGenerationGrant>> grantOutcome = co_await std::move(readingGrant);
        grant = grantOutcome.value.value_or(std::nullopt);
        if (!shown(self))
            co_return;
    }
    m_emojiPreferences = std::move(preferences);
    m_sessionImageGrant =
        grant && grant->status == EmojiImageGenerationGrantStatus::active ? grant : std::nullopt;
    updateViews();
}

QCoro::Task<void> ChatPage::requestEmojiGeneration(ChatTurn turn, bool suggested)
{
    QPointer<ChatPage> self(this);
    if (m_emojiActionTurnId || m_emojiGenerations.count(turn.id))
        co_return;
    const std::shared_ptr<EmojiRepository> repository = m_emojiRepository;
    if (!m_emojiPreferences) {
        auto reading = settle(repository->getEmojiPreferences());
        Settled<EmojiPreferences> preferencesOutcome = co_await std::move(reading);
        std::optional<EmojiPreferences> preferences = std::move(preferencesOutcome.value);
        if (!shown(self))
            co_return;
        if (!preferences) {
            showMessage(emojiText("智能表情设置暂时不可用，文字聊天不受影响。"));
            co_return;
        }
        m_emojiPreferences = std::move(preferences);
        updateViews();
    }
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
    if (!shown(self) || !confirmed || m_emojiActionTurnId || m_emojiGenerations.count(turn.id) ||
        !m_conversation || !m_emojiPreferences)
        co_return;

    beginEmojiAction(turn.id);
    CreateEmojiImageGenerationJobRequest request;
    request.connectionId = connection.id;
    request.conversation = *m_conversation;
    request.modelId = model.id;
    request.outputSpec = emojiOutputSpec(*connection.imageSettings);
    request.preferenceVersion = m_emojiPreferences->version;
    request.sourceTurnId = turn.id;
    std::optional<EmojiImageGenerationJob> job;
    QString failure;
    try {
        auto creating = repository->createEmojiImageGenerationJob(std::move(request));
        job = co_await std::move(creating);
    } catch (const ChatRepositoryException &error) {
        failure = error.message();
    } catch (...) {
        failure = emojiText("图片生成任务未创建，文字回复不受影响。");
    }
    if (!shown(self))
        co_return;
    m_emojiActionTurnId.reset();
    updateViews();
    if (job)
        trackEmojiImageJob(*job);
    else
        showMessage(failure);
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
        fireAndForget(load());
}

QCoro::Task<void> ChatPage::sendExistingEmoji(ChatTurn turn)
{
    QPointer<ChatPage> self(this);
    if (!beginEmojiAction(turn.id))
        co_return;
    const std::shared_ptr<EmojiRepository> repository = m_emojiRepository;
    const QString conversationId = m_conversationId;
    bool failed = false;
    bool sent = false;
    try {
        auto matching = repository->matchExistingEmoji(turn.id, conversationId);
        const QList<EmojiCandidate> candidates = co_await std::move(matching);
        if (!candidates.isEmpty()) {
            auto sending = repository->sendEmoji(
                SendEmojiRequest{conversationId, candidates.first().emojiAssetId, turn.id});
            co_await std::move(sending);
            sent = true;
        }
    } catch (...) {
        failed = true;
    }
    if (!shown(self))
        co_return;
    m_emojiActionTurnId.reset();
    updateViews();
    if (failed)
        showMessage(emojiText("暂时没有可用表情，文字回复不受影响。"));
    else if (!sent)
        showMessage(emojiText("没有合适的已审核表情，已保留文字回复。"));
    else
        co_await reloadEmojiSends();
}

void ChatPage::trackEmojiImageJob(EmojiImageGenerationJob job)
{
    // The job this one replaces under the turn shows nowhere any more: its stream goes too.
    std::optional<QString> replaced;
    if (const auto earlier = m_emojiGenerations.find(job.sourceTurnId);
        earlier != m_emojiGenerations.end() && earlier->second.job.id != job.id)
        replaced = earlier->second.job.id;
    m_emojiGenerations[job.sourceTurnId] = EmojiGenerationState{job, 0, false};
    bool freed = false;
    for (const std::optional<QString> &id : {std::optional<QString>(job.id), replaced}) {
        if (!id)
            continue;
        m_waitingEmojiJobs.removeAll(*id);
        if (const auto found = m_emojiJobSubscriptions.find(*id); found != m_emojiJobSubscriptions.end()) {
            const std::shared_ptr<EmojiJobSubscription> previous = found->second;
            m_emojiJobSubscriptions.erase(found);
            previous->cancel();
            freed = true;
        }
    }
    updateViews();
    const bool streamFree = m_emojiJobSubscriptions.size() < maxEmojiJobStreams;
    if (!job.isTerminal()) {
        if (streamFree && m_waitingEmojiJobs.isEmpty()) {
            followEmojiImageJob(job.id);
            return;
        }
        // Behind the jobs that waited before it.
        m_waitingEmojiJobs.append(job.id);
    }
    if (freed || (streamFree && !m_waitingEmojiJobs.isEmpty()))
        fireAndForget(readWaitingEmojiJobs());
}

void ChatPage::followEmojiImageJob(const QString &jobId)
{
    QPointer<ChatPage> self(this);
    // The subscription ends at its first error or at its end; either way the job is read once.
    m_emojiJobSubscriptions[jobId] = EmojiJobSubscription::follow(
        m_emojiRepository->streamEmojiImageGenerationJobEvents(jobId),
        [self](const EmojiImageGenerationEvent &event) {
            if (shown(self))
                self->handleEmojiImageEvent(event);
        },
        [self, jobId](std::exception_ptr) {
            if (!shown(self))
                return;
            self->m_emojiJobSubscriptions.erase(jobId);
            fireAndForget(self->resolveEmojiImageJob(jobId));
            fireAndForget(self->readWaitingEmojiJobs());
        });
}

void ChatPage::endEmojiJobStream(const QString &jobId)
{
    const auto found = m_emojiJobSubscriptions.find(jobId);
    if (found == m_emojiJobSubscriptions.end())
        return;
    const std::shared_ptr<EmojiJobSubscription> subscription = found->second;
    m_emojiJobSubscriptions.erase(found);
    subscription->cancel();
    fireAndForget(readWaitingEmojiJobs());
}

QCoro::Task<void> ChatPage::readWaitingEmojiJobs()
{
    // One round at a time; a stream that ends meanwhile asks the running round for another.
    if (m_readingWaitingEmojiJobs) {
        m_readWaitingEmojiJobsAgain = true;
        co_return;
    }
    QPointer<ChatPage> self(this);
    const std::shared_ptr<EmojiRepository> repository = m_emojiRepository;
    m_readingWaitingEmojiJobs = true;
    do {
        m_readWaitingEmojiJobsAgain = false;
        // Their statuses went unseen while they waited.
        const QList<QString> waiting = m_waitingEmojiJobs;
        for (const QString &jobId : waiting) {
            auto reading = settle(repository->getEmojiImageGenerationJob(jobId));
            Settled<EmojiImageGenerationJob> read = co_await std::move(reading);
            if (!shown(self))
                co_return;
            // Followed again, or its entry replaced or removed, meanwhile.
            const auto entry = emojiGenerationOfJob(jobId);
            if (!m_waitingEmojiJobs.contains(jobId) || entry == m_emojiGenerations.end()) {
                m_waitingEmojiJobs.removeAll(jobId);
                continue;
            }
            if (read.value) {
                entry->second = EmojiGenerationState{*read.value, entry->second.lastSeq, false};
                updateViews();
                if (read.value->isTerminal()) {
                    m_waitingEmojiJobs.removeAll(jobId);
                    continue;
                }
            }
            // Still open, or unread: its stream tells, and a read follows the stream's end.
            if (m_emojiJobSubscriptions.size() < maxEmojiJobStreams) {
                m_waitingEmojiJobs.removeAll(jobId);
                followEmojiImageJob(jobId);
            }
        }
    } while (m_readWaitingEmojiJobsAgain && !m_waitingEmojiJobs.isEmpty());
    m_readingWaitingEmojiJobs = false;
}

std::map<QString, EmojiGenerationState>::iterator ChatPage::emojiGenerationOfJob(const QString &jobId)
{
    return std::find_if(m_emojiGenerations.begin(), m_emojiGenerations.end(),
                        [&](const auto &entry) { return entry.second.job.id == jobId; });
}

void ChatPage::handleEmojiImageEvent(const EmojiImageGenerationEvent &event)
{
    const auto entry = emojiGenerationOfJob(event.jobId);
    if (entry == m_emojiGenerations.end() || event.seq <= entry->second.lastSeq)
        return;
    EmojiImageGenerationJob job = entry->second.job;
    job.status = event.status;
    job.outputAssetIds = event.outputAssetIds;
    entry->second = EmojiGenerationState{std::move(job), event.seq, false};
    updateViews();
    if (!event.isTerminal())
        return;
    endEmojiJobStream(event.jobId);
    scrollToBottom();
}

QCoro::Task<void> ChatPage::resolveEmojiImageJob(QString jobId)
{
    QPointer<ChatPage> self(this);
    {
        const auto entry = emojiGenerationOfJob(jobId);
        if (entry == m_emojiGenerations.end() || entry->second.job.isTerminal())
            co_return;
    }
    const std::shared_ptr<EmojiRepository> repository = m_emojiRepository;
    auto reading = settle(repository->getEmojiImageGenerationJob(jobId));
    Settled<EmojiImageGenerationJob> jobOutcome = co_await std::move(reading);
    const std::optional<EmojiImageGenerationJob> read = std::move(jobOutcome.value);
    if (!shown(self))
        co_return;
    // Looked up again: the entry may have been replaced or removed meanwhile.
    const auto entry = emojiGenerationOfJob(jobId);
    if (entry == m_emojiGenerations.end())
        co_return;
    const qint64 lastSeq = entry->second.lastSeq;
    entry->second = read ? EmojiGenerationState{*read, lastSeq, false}
                         : EmojiGenerationState{entry->second.job, lastSeq, true};
    updateViews();
}

void ChatPage::attachQueuedEmojiImageJob(const QString &jobId, const QString &turnId)
{
    fireAndForget(attachQueuedEmojiImageJobTask(jobId, turnId));
}

QCoro::Task<void> ChatPage::attachQueuedEmojiImageJobTask(QString jobId, QString turnId)
{
    QPointer<ChatPage> self(this);
    const std::shared_ptr<EmojiRepository> repository = m_emojiRepository;
    auto reading = settle(repository->getEmojiImageGenerationJob(jobId));
    Settled<EmojiImageGenerationJob> jobOutcome = co_await std::move(reading);
    const std::optional<EmojiImageGenerationJob> job = std::move(jobOutcome.value);
    if (job && shown(self) && job->sourceTurnId == turnId)
        trackEmojiImageJob(*job);
}

QCoro::Task<void> ChatPage::reviewGeneratedEmoji(EmojiAsset asset, EmojiReviewAction action)
{
    QPointer<ChatPage> self(this);
    if (!beginEmojiAction(asset.id))
        co_return;
    const std::shared_ptr<EmojiRepository> repository = m_emojiRepository;
    const std::optional<QString> conversationId =
        action == EmojiReviewAction::discard ? std::nullopt : std::optional<QString>(m_conversationId);
    std::optional<EmojiReviewResult> result;
    std::optional<QString> failure;
    try {
        auto reviewing = repository->reviewGeneratedEmoji(action, asset, conversationId);
        result = co_await std::move(reviewing);
    } catch (const ChatRepositoryException &error) {
        failure = error.message();
    } catch (...) {
        // Not the chat client's: the marker is cleared and nothing is shown.
    }
    if (!shown(self))
        co_return;
    m_emojiActionTurnId.reset();
    if (!result) {
        updateViews();
        if (failure)
            showMessage(*failure);
        co_return;
    }
    std::erase_if(m_emojiGenerations,
                  [&](const auto &entry) { return entry.second.job.outputAssetIds.contains(asset.id); });
    updateViews();
    if (result->emojiSend) {
        co_await reloadEmojiSends();
        if (!shown(self))
            co_return;
    }
    switch (action) {
    case EmojiReviewAction::sendOnce:
        showMessage(emojiText("表情已发送，本次后不会自动复用。"));
        break;
    case EmojiReviewAction::saveAndSend:
        showMessage(emojiText("表情已保存并发送。"));
        break;
    case EmojiReviewAction::discard:
        showMessage(emojiText("候选表情已丢弃。"));
        break;
    }
}

QCoro::Task<void> ChatPage::cancelEmojiGeneration(EmojiImageGenerationJob job)
{
    QPointer<ChatPage> self(this);
    if (!beginEmojiAction(job.id))
        co_return;
    const std::shared_ptr<EmojiRepository> repository = m_emojiRepository;
    std::optional<QString> failure;
    try {
        auto cancelling = repository->cancelEmojiImageGenerationJob(job.id);
        co_await std::move(cancelling);
    } catch (const ChatRepositoryException &error) {
        failure = error.message();
    } catch (...) {
    }
    if (!shown(self))
        co_return;
    // The new status comes through the job's stream, or the read after its end.
    m_emojiActionTurnId.reset();
    updateViews();
    if (failure)
        showMessage(*failure);
}

QCoro::Task<void> ChatPage::toggleSessionImageGrant()
{
    QPointer<ChatPage> self(this);
    if (m_sessionImageGrantBusy)
        co_return;
    const std::shared_ptr<EmojiRepository> repository = m_emojiRepository;
    const QString conversationId = m_conversationId;
    if (!m_sessionImageGrant || m_sessionImageGrant->status != EmojiImageGenerationGrantStatus::active) {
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

    const EmojiImageGenerationGrant grant = *m_sessionImageGrant;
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
    if (!shown(self) || !confirmed || m_sessionImageGrantBusy)
        co_return;
    m_sessionImageGrantBusy = true;
    updateViews();
    bool revoked = false;
    std::optional<QString> failure;
    try {
        auto revoking = repository->revokeImageGenerationGrant(conversationId);
        co_await std::move(revoking);
        revoked = true;
    } catch (const ChatRepositoryException &error) {
        failure = error.message();
    } catch (...) {
    }
    if (!shown(self))
        co_return;
    m_sessionImageGrantBusy = false;
    if (revoked)
        m_sessionImageGrant.reset();
    updateViews();
    if (revoked)
        showMessage(emojiText("本会话自动生图已关闭。"));
    else if (failure)
        showMessage(*failure);
}

QCoro::Task<std::optional<QString>> ChatPage::openSessionImageGrant(SessionGrantInput input)
{
    QPointer<ChatPage> self(this);
    if (m_sessionImageGrantBusy)
        co_return emojiText(grantFailedText);
    const std::shared_ptr<EmojiRepository> repository = m_emojiRepository;
    m_sessionImageGrantBusy = true;
    updateViews();
    CreateImageGenerationGrantRequest request;
    request.conversationId = m_conversationId;
    request.expiresAt = m_clock->now().toUTC().addSecs(28800);
    request.maxCostMinor = input.maxCostMinor;
    request.maxJobs = input.maxJobs;
    std::optional<EmojiImageGenerationGrant> grant;
    QString failure = emojiText(grantFailedText);
    try {
        auto creating = repository->createImageGenerationGrant(std::move(request));
        grant = co_await std::move(creating);
    } catch (const ChatRepositoryException &error) {
        failure = error.message();
    } catch (...) {
    }
    if (!shown(self))
        co_return std::nullopt;
    m_sessionImageGrantBusy = false;
    if (grant)
        m_sessionImageGrant = grant;
    updateViews();
    if (grant) {
        showMessage(emojiText("本会话自动生图已开启。"));
        co_return std::nullopt;
    }
    showMessage(failure);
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
        fireAndForget(page->reviewGeneratedEmoji(asset, action));
    };
    data.onEmojiCancel = [page](const EmojiImageGenerationJob &job) {
        fireAndForget(page->cancelEmojiGeneration(job));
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
