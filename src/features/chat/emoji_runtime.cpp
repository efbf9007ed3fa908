#include "features/chat/emoji_runtime.h"

#include "core/async.h"
#include "core/failure.h"
#include "core/failure_log.h"
#include "core/log_categories.h"
#include "core/settle.h"
#include "features/chat/chat_texts.h"
#include "features/chat/emoji_dialogs.h"
#include "features/chat_client/emoji_repository.h"

#include <QPointer>
#include <algorithm>

namespace ovrel {
EmojiRuntime::EmojiRuntime(std::shared_ptr<EmojiRepository> repository, QString conversationId,
                           std::shared_ptr<const Clock> clock, SendsReload reloadSends, QObject *parent)
    : QObject(parent), m_repository(std::move(repository)), m_conversationId(std::move(conversationId)),
      m_clock(std::move(clock)), m_reloadSends(std::move(reloadSends))
{
}

EmojiRuntime::~EmojiRuntime()
{
    const auto streams = std::exchange(m_jobStreams, {});
    for (const auto &[jobId, stream] : streams)
        stream->cancel();
}

QCoro::Task<void> EmojiRuntime::load()
{
    QPointer<EmojiRuntime> self(this);
    const std::shared_ptr<EmojiRepository> repository = m_repository;
    const QString conversationId = m_conversationId;
    auto readingPreferences = settle(repository->getEmojiPreferences());
    Settled<EmojiPreferences> preferences = co_await std::move(readingPreferences);
    // On a failure both keep what they held.
    if (!self || !preferences.value)
        co_return;
    std::optional<EmojiImageGenerationGrant> grant;
    if (preferences.value->generationAuthorizationMode == EmojiGenerationAuthorizationMode::allowSession &&
        preferences.value->automaticGenerationEnabled) {
        auto readingGrant = settle(repository->getImageGenerationGrant(conversationId));
        Settled<std::optional<EmojiImageGenerationGrant>> read = co_await std::move(readingGrant);
        if (!self)
            co_return;
        grant = read.value.value_or(std::nullopt);
    }
    m_state.preferences = std::move(preferences.value);
    m_state.sessionGrant =
        grant && grant->status == EmojiImageGenerationGrantStatus::active ? grant : std::nullopt;
    Q_EMIT changed();
}

QCoro::Task<bool> EmojiRuntime::ensurePreferences()
{
    if (m_state.preferences)
        co_return true;
    QPointer<EmojiRuntime> self(this);
    auto reading = settle(m_repository->getEmojiPreferences());
    Settled<EmojiPreferences> preferences = co_await std::move(reading);
    if (!self)
        co_return false;
    if (!preferences.value) {
        Q_EMIT message(chat_texts::preferencesUnavailable());
        co_return false;
    }
    m_state.preferences = std::move(preferences.value);
    Q_EMIT changed();
    co_return true;
}

bool EmojiRuntime::beginAction(const QString &id)
{
    if (m_state.actionId)
        return false;
    m_state.actionId = id;
    Q_EMIT changed();
    return true;
}

void EmojiRuntime::finishAction()
{
    m_state.actionId.reset();
    Q_EMIT changed();
}

QCoro::Task<void> EmojiRuntime::createJob(CreateEmojiImageGenerationJobRequest request)
{
    if (hasGeneration(request.sourceTurnId) || !beginAction(request.sourceTurnId))
        co_return;
    QPointer<EmojiRuntime> self(this);
    auto creating = settle(m_repository->createEmojiImageGenerationJob(std::move(request)));
    Settled<EmojiImageGenerationJob> job = co_await std::move(creating);
    if (!self)
        co_return;
    finishAction();
    if (job.value) {
        track(std::move(*job.value));
        co_return;
    }
    logFailure(lcChat(), "sticker job not created", job.failure);
    Q_EMIT message(userTextOf(job.failure, chat_texts::jobNotCreated()));
}

QCoro::Task<void> EmojiRuntime::sendExisting(QString turnId)
{
    if (!beginAction(turnId))
        co_return;
    QPointer<EmojiRuntime> self(this);
    const std::shared_ptr<EmojiRepository> repository = m_repository;
    const QString conversationId = m_conversationId;
    bool failed = false;
    bool sent = false;
    try {
        auto matching = repository->matchExistingEmoji(turnId, conversationId);
        const QList<EmojiCandidate> candidates = co_await std::move(matching);
        if (!candidates.isEmpty()) {
            SendEmojiRequest request{conversationId, candidates.first().emojiAssetId, turnId};
            auto sending = repository->sendEmoji(std::move(request));
            co_await std::move(sending);
            sent = true;
        }
    } catch (...) {
        logFailure(lcChat(), "existing sticker not sent", std::current_exception());
        failed = true;
    }
    if (!self)
        co_return;
    finishAction();
    if (failed) {
        Q_EMIT message(chat_texts::existingFailed());
    } else if (!sent) {
        Q_EMIT message(chat_texts::noExisting());
    } else if (m_reloadSends) {
        auto reloading = m_reloadSends();
        co_await std::move(reloading);
    }
}

void EmojiRuntime::track(EmojiImageGenerationJob job)
{
    // The job this one replaces under the turn shows nowhere any more: its stream goes too.
    std::optional<QString> replaced;
    if (const auto earlier = m_state.generations.find(job.sourceTurnId);
        earlier != m_state.generations.end() && earlier->second.job.id != job.id)
        replaced = earlier->second.job.id;
    m_state.generations[job.sourceTurnId] = EmojiGenerationState{job, 0, false};
    bool freed = false;
    for (const std::optional<QString> &id : {std::optional<QString>(job.id), replaced}) {
        if (!id)
            continue;
        m_waitingJobs.removeAll(*id);
        if (const auto found = m_jobStreams.find(*id); found != m_jobStreams.end()) {
            const std::unique_ptr<EmojiImageGenerationEventStream> previous = std::move(found->second);
            m_jobStreams.erase(found);
            previous->cancel();
            freed = true;
        }
    }
    Q_EMIT changed();
    const bool streamFree = m_jobStreams.size() < maxJobStreams;
    if (!job.isTerminal()) {
        if (streamFree && m_waitingJobs.isEmpty()) {
            follow(job.id);
            return;
        }
        // Behind the jobs that waited before it.
        m_waitingJobs.append(job.id);
    }
    if (freed || (streamFree && !m_waitingJobs.isEmpty()))
        fireAndForget(lcChat(), readWaitingJobs());
}

void EmojiRuntime::follow(const QString &jobId)
{
    QPointer<EmojiRuntime> self(this);
    // The stream ends at its first error or at its end; either way the job is read once.
    std::unique_ptr<EmojiImageGenerationEventStream> stream =
        m_repository->streamEmojiImageGenerationJobEvents(jobId);
    stream->follow(
        [self](const EmojiImageGenerationEvent &event) {
            if (self)
                self->handleEvent(event);
        },
        [self, jobId](std::exception_ptr) {
            if (!self)
                return;
            self->m_jobStreams.erase(jobId);
            fireAndForget(lcChat(), self->resolve(jobId));
            fireAndForget(lcChat(), self->readWaitingJobs());
        });
    m_jobStreams[jobId] = std::move(stream);
}

void EmojiRuntime::endJobStream(const QString &jobId)
{
    const auto found = m_jobStreams.find(jobId);
    if (found == m_jobStreams.end())
        return;
    const std::unique_ptr<EmojiImageGenerationEventStream> stream = std::move(found->second);
    m_jobStreams.erase(found);
    stream->cancel();
    fireAndForget(lcChat(), readWaitingJobs());
}

std::map<QString, EmojiGenerationState>::iterator EmojiRuntime::generationOfJob(const QString &jobId)
{
    return std::find_if(m_state.generations.begin(), m_state.generations.end(),
                        [&](const auto &entry) { return entry.second.job.id == jobId; });
}

void EmojiRuntime::handleEvent(const EmojiImageGenerationEvent &event)
{
    const auto entry = generationOfJob(event.jobId);
    if (entry == m_state.generations.end() || event.seq <= entry->second.lastSeq)
        return;
    EmojiImageGenerationJob job = entry->second.job;
    job.status = event.status;
    job.outputAssetIds = event.outputAssetIds;
    entry->second = EmojiGenerationState{std::move(job), event.seq, false};
    Q_EMIT changed();
    if (!event.isTerminal())
        return;
    endJobStream(event.jobId);
    Q_EMIT jobFinished();
}

QCoro::Task<void> EmojiRuntime::resolve(QString jobId)
{
    {
        const auto entry = generationOfJob(jobId);
        if (entry == m_state.generations.end() || entry->second.job.isTerminal())
            co_return;
    }
    QPointer<EmojiRuntime> self(this);
    auto reading = settle(m_repository->getEmojiImageGenerationJob(jobId));
    Settled<EmojiImageGenerationJob> read = co_await std::move(reading);
    if (!self)
        co_return;
    // Looked up again: the entry may have been replaced or removed meanwhile.
    const auto entry = generationOfJob(jobId);
    if (entry == m_state.generations.end())
        co_return;
    const qint64 lastSeq = entry->second.lastSeq;
    entry->second = read.value ? EmojiGenerationState{*read.value, lastSeq, false}
                               : EmojiGenerationState{entry->second.job, lastSeq, true};
    // Still open (or unread) without a stream: read again on the next refresh.
    if (!entry->second.job.isTerminal() && !m_jobStreams.count(jobId) && !m_lostJobs.contains(jobId))
        m_lostJobs.append(jobId);
    Q_EMIT changed();
}

void EmojiRuntime::refreshJobs()
{
    for (const QString &jobId : std::exchange(m_lostJobs, {}))
        if (!m_jobStreams.count(jobId) && !m_waitingJobs.contains(jobId) &&
            generationOfJob(jobId) != m_state.generations.end())
            m_waitingJobs.append(jobId);
    if (!m_waitingJobs.isEmpty())
        fireAndForget(lcChat(), readWaitingJobs());
}

QCoro::Task<void> EmojiRuntime::readWaitingJobs()
{
    // One round at a time; a stream that ends meanwhile asks the running round for another.
    if (m_readingWaitingJobs) {
        m_readWaitingJobsAgain = true;
        co_return;
    }
    QPointer<EmojiRuntime> self(this);
    const std::shared_ptr<EmojiRepository> repository = m_repository;
    m_readingWaitingJobs = true;
    do {
        m_readWaitingJobsAgain = false;
        // Their statuses went unseen while they waited.
        const QList<QString> waiting = m_waitingJobs;
        for (const QString &jobId : waiting) {
            auto reading = settle(repository->getEmojiImageGenerationJob(jobId));
            Settled<EmojiImageGenerationJob> read = co_await std::move(reading);
            if (!self)
                co_return;
            // Followed again, or its entry replaced or removed, meanwhile.
            const auto entry = generationOfJob(jobId);
            if (!m_waitingJobs.contains(jobId) || entry == m_state.generations.end()) {
                m_waitingJobs.removeAll(jobId);
                continue;
            }
            if (read.value) {
                entry->second = EmojiGenerationState{*read.value, entry->second.lastSeq, false};
                Q_EMIT changed();
                if (read.value->isTerminal()) {
                    m_waitingJobs.removeAll(jobId);
                    continue;
                }
            }
            // Still open, or unread: its stream tells, and a read follows the stream's end.
            if (m_jobStreams.size() < maxJobStreams) {
                m_waitingJobs.removeAll(jobId);
                follow(jobId);
            }
        }
    } while (m_readWaitingJobsAgain && !m_waitingJobs.isEmpty());
    m_readingWaitingJobs = false;
}

QCoro::Task<void> EmojiRuntime::attachQueued(QString jobId, QString turnId)
{
    QPointer<EmojiRuntime> self(this);
    auto reading = settle(m_repository->getEmojiImageGenerationJob(jobId));
    Settled<EmojiImageGenerationJob> job = co_await std::move(reading);
    if (!self || !job.value || job.value->sourceTurnId != turnId)
        co_return;
    track(std::move(*job.value));
    // The job was queued under the session grant, which counts it.
    if (m_state.sessionGrant) {
        auto readingGrant = readGrant();
        co_await std::move(readingGrant);
    }
}

QCoro::Task<void> EmojiRuntime::readGrant()
{
    QPointer<EmojiRuntime> self(this);
    auto reading = settle(m_repository->getImageGenerationGrant(m_conversationId));
    Settled<std::optional<EmojiImageGenerationGrant>> read = co_await std::move(reading);
    if (!self || !read.value || m_state.grantBusy)
        co_return;
    const std::optional<EmojiImageGenerationGrant> &grant = *read.value;
    m_state.sessionGrant =
        grant && grant->status == EmojiImageGenerationGrantStatus::active ? grant : std::nullopt;
    Q_EMIT changed();
}

QCoro::Task<void> EmojiRuntime::review(EmojiAsset asset, EmojiReviewAction action)
{
    if (!beginAction(asset.id))
        co_return;
    QPointer<EmojiRuntime> self(this);
    const std::optional<QString> conversationId =
        action == EmojiReviewAction::discard ? std::nullopt : std::optional<QString>(m_conversationId);
    auto reviewing = settle(m_repository->reviewGeneratedEmoji(action, asset, conversationId));
    Settled<EmojiReviewResult> result = co_await std::move(reviewing);
    if (!self)
        co_return;
    if (!result.value) {
        // A failure without a text of its own clears the marker and says nothing.
        finishAction();
        logFailure(lcChat(), "sticker not reviewed", result.failure);
        if (const QString failure = userTextOf(result.failure, QString()); !failure.isEmpty())
            Q_EMIT message(failure);
        co_return;
    }
    m_state.actionId.reset();
    std::erase_if(m_state.generations,
                  [&](const auto &entry) { return entry.second.job.outputAssetIds.contains(asset.id); });
    Q_EMIT changed();
    if (result.value->emojiSend && m_reloadSends) {
        auto reloading = m_reloadSends();
        co_await std::move(reloading);
        if (!self)
            co_return;
    }
    switch (action) {
    case EmojiReviewAction::sendOnce:
        Q_EMIT message(QStringLiteral("表情已发送，本次后不会自动复用。"));
        break;
    case EmojiReviewAction::saveAndSend:
        Q_EMIT message(QStringLiteral("表情已保存并发送。"));
        break;
    case EmojiReviewAction::discard:
        Q_EMIT message(QStringLiteral("候选表情已丢弃。"));
        break;
    }
}

QCoro::Task<void> EmojiRuntime::cancel(EmojiImageGenerationJob job)
{
    if (!beginAction(job.id))
        co_return;
    QPointer<EmojiRuntime> self(this);
    auto cancelling = settle(m_repository->cancelEmojiImageGenerationJob(job.id));
    const Settled<void> cancelled = co_await std::move(cancelling);
    if (!self)
        co_return;
    // The new status comes through the job's stream, or the read after its end.
    finishAction();
    if (!cancelled.failure)
        co_return;
    logFailure(lcChat(), "sticker job not cancelled", cancelled.failure);
    // A refusal may mean the job moved on unseen: read it again.
    if (!m_jobStreams.count(job.id)) {
        if (!m_lostJobs.contains(job.id))
            m_lostJobs.append(job.id);
        refreshJobs();
    }
    if (const QString failure = userTextOf(cancelled.failure, QString()); !failure.isEmpty())
        Q_EMIT message(failure);
}

QCoro::Task<std::optional<QString>> EmojiRuntime::openGrant(SessionGrantInput input)
{
    if (m_state.grantBusy)
        co_return chat_texts::grantFailed();
    QPointer<EmojiRuntime> self(this);
    m_state.grantBusy = true;
    Q_EMIT changed();
    CreateImageGenerationGrantRequest request;
    request.conversationId = m_conversationId;
    request.expiresAt = m_clock->now().toUTC().addSecs(28800);
    request.maxCostMinor = input.maxCostMinor;
    request.maxJobs = input.maxJobs;
    auto creating = settle(m_repository->createImageGenerationGrant(std::move(request)));
    Settled<EmojiImageGenerationGrant> grant = co_await std::move(creating);
    if (!self)
        co_return std::nullopt;
    m_state.grantBusy = false;
    if (grant.value)
        m_state.sessionGrant = grant.value;
    Q_EMIT changed();
    if (grant.value) {
        Q_EMIT message(chat_texts::grantOpened());
        co_return std::nullopt;
    }
    logFailure(lcChat(), "session image grant not opened", grant.failure);
    const QString failure = userTextOf(grant.failure, chat_texts::grantFailed());
    Q_EMIT message(failure);
    co_return failure;
}

QCoro::Task<void> EmojiRuntime::revokeGrant()
{
    if (m_state.grantBusy)
        co_return;
    QPointer<EmojiRuntime> self(this);
    m_state.grantBusy = true;
    Q_EMIT changed();
    auto revoking = settle(m_repository->revokeImageGenerationGrant(m_conversationId));
    const Settled<void> revoked = co_await std::move(revoking);
    if (!self)
        co_return;
    m_state.grantBusy = false;
    if (!revoked.failure)
        m_state.sessionGrant.reset();
    Q_EMIT changed();
    if (!revoked.failure) {
        Q_EMIT message(chat_texts::grantRevoked());
        co_return;
    }
    logFailure(lcChat(), "session image grant not revoked", revoked.failure);
    if (const QString failure = userTextOf(revoked.failure, QString()); !failure.isEmpty())
        Q_EMIT message(failure);
}

} // namespace ovrel

#include "moc_emoji_runtime.cpp"
