/*
 * Runs one open chat conversation: it loads it, sends messages, follows the reply as it streams,
 * and carries out edits, retries, branches and deletions. Results go into m_state, which the
 * screen reads after the changed signal. The transcript itself is merged by remerge from
 * m_sources, which holds the last listing, the turns known only locally, the live turn and the
 * chosen branch. Listings and local changes carry numbers from m_readsBegun, so answers that
 * arrive out of order can be ranked. Work that awaits the service runs in coroutines that copy
 * what they need first and check that the controller still lives before touching it again.
 */
#include "features/chat/conversation_controller.h"

#include "core/async.h"
#include "core/failure.h"
#include "core/failure_log.h"
#include "core/log_categories.h"
#include "core/release_off_thread.h"
#include "core/settle.h"
#include "core/when_all.h"
#include "features/ai_services/ai_service_repository.h"
#include "features/chat/chat_conversation_writer.h"
#include "features/chat_client/conversation_repository.h"
#include "features/chat_client/emoji_repository.h"
#include "features/chat_client/turn_repository.h"
#include "platform/clipboard.h"

#include <QPointer>
#include <QScopedValueRollback>
#include <algorithm>

namespace ovrel {
namespace {

// Saves the edited text as a revision of `turn` (unless `done` holds one of this text), then
// resends that on a new branch.
QCoro::Task<GenerationStart> reviseAndResend(std::shared_ptr<TurnRepository> repository, ChatTurn turn,
                                             QString markdown, ResendRevisionRequest request,
                                             std::shared_ptr<EditProgress> done)
{
    // A retry with unchanged text goes straight to the resend. If the first attempt saved the
    // revision of "a" and then failed to resend, a second attempt with "a" reuses that revision,
    // while one with "b" creates a new one.
    if (done->revision && done->revision->first == markdown) {
        request.revision = done->revision->second;
    } else {
        done->revision.reset();
        auto revising = repository->createRevision(std::move(turn), markdown);
        request.revision = co_await std::move(revising);
        // Recorded before the resend begins, so a failure in the resend leaves the revision in
        // `done` for the next attempt. The text is moved only here, after its last use.
        done->revision.emplace(std::move(markdown), request.revision);
    }
    auto resending = repository->resendRevision(std::move(request));
    GenerationStart start = co_await std::move(resending);
    co_return start;
}

// Carries both results of createAndSwitchBranch, as branchFrom needs the id and name of the branch
// as well as the conversation that the writer returned.
struct SwitchedBranch
{
    ConversationBranch branch;
    Conversation conversation;
};

// Creates the branch from `turn` (unless `done` holds one of this name) and makes it the
// conversation's active one.
QCoro::Task<SwitchedBranch> createAndSwitchBranch(std::shared_ptr<TurnRepository> repository,
                                                  std::shared_ptr<ChatConversationWriter> writer,
                                                  Conversation conversation, ChatTurn turn, QString name,
                                                  std::shared_ptr<BranchProgress> done)
{
    SwitchedBranch switched;
    if (done->branch && done->branch->first == name) {
        switched.branch = done->branch->second;
    } else {
        // Cleared before the request because branchFrom reads a filled `done->branch` after a
        // failure as "created but not switched to". Without the reset, a failed creation under a
        // new name would be reported as a success of the earlier branch.
        done->branch.reset();
        auto creating = repository->createBranch(conversation, std::move(turn), name);
        switched.branch = co_await std::move(creating);
        // Recorded before the switch is tried, so that a failure from here on needs only the
        // switch to be repeated.
        done->branch.emplace(std::move(name), switched.branch);
    }
    ConversationUpdate update;
    update.activeBranchId = switched.branch.id;
    auto switching = writer->updateConversation(std::move(conversation), std::move(update));
    switched.conversation = co_await std::move(switching);
    co_return switched;
}

// The reply as the live view showed it, kept as a turn until a listing shows it committed.
ChatTurn keptReply(const GenerationRunState &run, const QString &runId, const QString &turnId,
                   const ChatTurn &userTurn)
{
    // Built from the user turn, since the run knows only ids and bubbles: the reply takes the same
    // branch and the next ordinal, so a user turn with ordinal 7 gives a reply with ordinal 8.
    ChatTurn reply;
    reply.id = turnId;
    reply.branchId = userTurn.branchId;
    reply.generationRunId = runId;
    reply.role = ChatMessageRole::assistant;
    reply.ordinal = userTurn.ordinal + 1;
    const bool completed =
        run.ending == run_events::RunEnding::completed || run.ending == run_events::RunEnding::emojiCompleted;
    // An ending other than the two completed ones, or no ending at all, leaves the reply marked
    // partial.
    reply.status = completed ? ChatTurnStatus::completed : ChatTurnStatus::partial;
    // Each live bubble becomes a bubble with a single markdown part, in the order in which the run
    // holds them; the index itself is not kept.
    for (const auto &[index, markdown] : run.bubbles) {
        ChatMessagePart part;
        part.kind = ChatPartKind::markdown;
        part.text = markdown;
        reply.bubbles.append(ChatBubble{{part}});
    }
    return reply;
}

} // namespace

// Wires the run, the attachments and the sticker runtime to this object, which is passed to each
// of them as its parent. The reload coalescer comes first because the run is given it. A null
// clipboard or clock is replaced by the system's own.
ConversationController::ConversationController(ConversationControllerArguments arguments, QObject *parent)
    : QObject(parent), m_conversationId(std::move(arguments.conversationId)),
      m_conversationRepository(std::move(arguments.conversationRepository)),
      m_turnRepository(std::move(arguments.turnRepository)),
      m_emojiRepository(std::move(arguments.emojiRepository)),
      m_aiServiceRepository(std::move(arguments.aiServiceRepository)),
      m_mutationWriter(std::move(arguments.mutationWriter)),
      m_launchOptions(std::move(arguments.launchOptions)),
      m_clipboard(arguments.clipboard ? std::move(arguments.clipboard) : std::make_shared<SystemClipboard>())
{
    QPointer<ConversationController> self(this);
    // The callback can be called after the controller is gone, so it holds a QPointer and then
    // answers with a finished task whose true asks for no further read. The inner coroutine lambda
    // captures nothing, because its frame would outlive the temporary lambda object that held the
    // captures.
    m_reloads = std::make_shared<ReloadCoalescer>([self]() -> QCoro::Task<bool> {
        if (self && !self->m_disposed)
            return self->readTurns();
        return []() -> QCoro::Task<bool> { co_return true; }();
    });
    m_run = new GenerationRun(m_turnRepository, m_reloads, arguments.reconnectDelays, arguments.timers, this);
    connect(m_run, &GenerationRun::changed, this, &ConversationController::applyRun);
    connect(m_run, &GenerationRun::eventApplied, this, &ConversationController::contentAdded);
    connect(m_run, &GenerationRun::statusMessage, this, [this](const std::optional<QString> &text) {
        // Every applied event clears the banner; most find none to clear.
        if (m_state.statusMessage == text)
            return;
        m_state.statusMessage = text;
        Q_EMIT changed();
    });
    connect(m_run, &GenerationRun::emojiSent, this, [this] { fireAndForget(lcChat(), reloadEmojiSends()); });
    connect(m_run, &GenerationRun::emojiGenerationQueued, this,
            [this](const QString &jobId, const QString &turnId) {
                // m_emoji is created further down in this constructor. The connection may come
                // earlier because no run begins before the constructor has returned.
                fireAndForget(lcChat(), m_emoji->attachQueued(jobId, turnId));
            });
    connect(m_run, &GenerationRun::finished, this, &ConversationController::runFinished);

    ComposerAttachments::Settings attachmentSettings;
    attachmentSettings.pollInterval = arguments.attachmentPollInterval;
    attachmentSettings.pollAttempts = arguments.attachmentPollAttempts;
    attachmentSettings.timers = arguments.timers;
    m_attachments =
        new ComposerAttachments(std::move(arguments.attachmentRepository),
                                std::move(arguments.attachmentPicker), std::move(attachmentSettings), this);
    // Held back while m_beginning is set, so that the screen does not draw the moment when the
    // attachments have been taken away but the sent turn is not yet in the transcript.
    connect(m_attachments, &ComposerAttachments::changed, this, [this] {
        if (!m_beginning)
            Q_EMIT changed();
    });
    connect(m_attachments, &ComposerAttachments::message, this, &ConversationController::message);

    EmojiRuntime::SendsReload reloadSends = [self]() -> QCoro::Task<void> {
        if (self && !self->m_disposed)
            return self->reloadEmojiSends();
        return []() -> QCoro::Task<void> { co_return; }();
    };
    std::shared_ptr<const Clock> clock =
        arguments.clock ? std::move(arguments.clock) : std::make_shared<const SystemClock>();
    m_emoji =
        new EmojiRuntime(m_emojiRepository, m_conversationId, std::move(clock), std::move(reloadSends), this);
    connect(m_emoji, &EmojiRuntime::changed, this, &ConversationController::changed);
    connect(m_emoji, &EmojiRuntime::message, this, &ConversationController::message);
    connect(m_emoji, &EmojiRuntime::jobFinished, this, &ConversationController::contentAdded);
}

// Coroutines still waiting for the service may resume after this; they hold their own references
// to the repositories and give up once they see that the controller has gone.
ConversationController::~ConversationController()
{
    // Set before anything is torn down: a QPointer to this object is cleared only in the QObject
    // destructor, which runs after this body, so until then the flag is what stops callbacks from
    // working on a half-closed controller.
    m_disposed = true;
    m_run->abandon();
    // Unsent attachments are discarded; those of the message being created wait for its answer.
    m_attachments->close();
    // A long conversation's turns are freed on a pool thread, not in the frame the next page opens.
    releaseOffThread(std::pair(std::move(m_state.turns), std::move(m_sources)));
}

bool ConversationController::isUnconfirmedReply(const QString &turnId) const
{
    return ovrel::isUnconfirmedReply(m_sources, turnId);
}

// Takes a snapshot of what decides which actions a turn can offer. Until a conversation is loaded,
// its status keeps the default of TurnOfferContext.
TurnOfferContext ConversationController::offerContext() const
{
    TurnOfferContext context;
    if (m_state.conversation)
        context.conversationStatus = m_state.conversation->status;
    context.connectionSelected = m_state.selectedConnection.has_value();
    context.modelSelected = m_state.selectedModel.has_value();
    context.runActive = m_run->isActive();
    context.sending = m_state.sending;
    context.turnActionPending = m_state.pendingTurnActionId.has_value();
    return context;
}

// Says whether the state allows a send, without looking at the text, which is not held here. send
// refuses an empty message without attachments on its own.
bool ConversationController::canSend() const
{
    return !m_state.sending && !m_attachments->state().picking && !m_run->isActive() &&
           m_state.selectedConnection && m_state.selectedModel && m_attachments->allReady();
}

// ---- Loading -------------------------------------------------------------------------------

QCoro::Task<void> ConversationController::load()
{
    QPointer<ConversationController> self(this);
    m_state.loading = true;
    m_state.loadError.reset();
    Q_EMIT changed();

    const std::shared_ptr<ConversationRepository> conversationClient = m_conversationRepository;
    const std::shared_ptr<TurnRepository> turnClient = m_turnRepository;
    const std::shared_ptr<AiServiceRepository> ai = m_aiServiceRepository;
    const QString conversationId = m_conversationId;
    // Numbered when the read begins, not when it answers, because the start decides which changes
    // a listing can contain. The counter is shared with readTurns.
    const quint64 readNumber = ++m_readsBegun;
    std::exception_ptr failure;
    std::optional<std::tuple<Conversation, QList<ChatTurn>, QList<AiServiceConnection>, QList<EmojiSend>>>
        read;
    try {
        // The four reads run together. The sticker read turns its own failure into an empty list,
        // so only the other three can make the load fail.
        auto reads =
            whenAll(conversationClient->getConversation(conversationId),
                    turnClient->listTurns(conversationId), ai->listConnections(), listEmojiSendsSilently());
        read.emplace(co_await std::move(reads));
    } catch (...) {
        failure = std::current_exception();
        logFailure(lcChat(), "chat not loaded", failure);
    }
    // The same check follows the waits in the other coroutines here. The pointer has to be tested
    // first, since m_disposed is a member and cannot be read once the object is destroyed.
    if (!self || m_disposed)
        co_return;
    if (failure) {
        m_state.loading = false;
        m_state.loadError = userTextOf(failure, chat_texts::loadFailed());
        Q_EMIT changed();
        co_return;
    }

    auto &[conversation, turns, connections, sends] = *read;
    QList<AiServiceConnection> chatConnections;
    QList<AiServiceConnection> imageConnections;
    for (const AiServiceConnection &connection : std::as_const(connections)) {
        if (connection.kind == AiServiceKind::chat && connection.enabled)
            chatConnections.append(connection);
        if (isUsableImageConnection(connection))
            imageConnections.append(connection);
    }
    // Lower priority values come first, and equal ones keep the order of the service's list: 5, 1,
    // 5 becomes 1, then the first 5, then the second. The comparison can dereference imageSettings
    // because isUsableImageConnection admits only connections that have them.
    std::stable_sort(imageConnections.begin(), imageConnections.end(),
                     [](const AiServiceConnection &a, const AiServiceConnection &b) {
                         return a.imageSettings->priority < b.imageSettings->priority;
                     });

    // A branch chosen here that the service does not know yet stays the conversation's.
    if (m_sources.branch)
        conversation.activeBranchId = m_sources.branch->branchId;
    m_state.conversation = std::move(conversation);
    // A listing that began earlier than the one already applied is dropped. If this load is read 1
    // and a reload, read 2, has answered first, listedRead is 2 and the turns of read 1 are
    // ignored, though the conversation and connections are still taken.
    if (readNumber > m_sources.listedRead) {
        m_sources.listed = std::move(turns);
        m_sources.listedRead = readNumber;
        settleSources(m_sources);
    }
    m_state.emojiSends = groupEmojiSends(sends);
    m_state.chatConnections = std::move(chatConnections);
    m_state.imageConnections = std::move(imageConnections);
    // The model choice reads the previous selection, so the connection goes first.
    std::optional<QString> wanted;
    if (m_launchOptions)
        wanted = m_launchOptions->connectionId;
    else if (m_state.selectedConnection)
        wanted = m_state.selectedConnection->id;
    // The connection from the launch options is preferred on each load; the current selection
    // counts only when the controller was opened without them.
    m_state.selectedConnection = chooseConnectionAmong(m_state.chatConnections, wanted);
    m_state.selectedModel = initialModel(m_state.selectedConnection);
    m_state.loading = false;
    remerge();
    Q_EMIT changed();
    Q_EMIT contentAdded();
    fireAndForget(lcChat(), m_emoji->load());
}

std::optional<AiServiceConnection>
ConversationController::chooseConnectionAmong(const QList<AiServiceConnection> &connections,
                                              const std::optional<QString> &wanted)
{
    // Choice in four steps: the wanted connection if it has a usable model, the first that has
    // one, the wanted one without any, the first of all. With A (no usable model) wanted and B
    // (one usable model) also listed, B is chosen; with A alone, A is, and the model stays empty.
    const AiServiceConnection *wantedConnection = nullptr;
    if (wanted)
        for (const AiServiceConnection &connection : connections)
            if (connection.id == *wanted)
                wantedConnection = &connection;
    if (wantedConnection && !usableModels(*wantedConnection).isEmpty())
        return *wantedConnection;
    // A connection without a usable model is chosen only when no other has one.
    for (const AiServiceConnection &connection : connections)
        if (!usableModels(connection).isEmpty())
            return connection;
    if (wantedConnection)
        return *wantedConnection;
    if (connections.isEmpty())
        return std::nullopt;
    return connections.first();
}

std::optional<AiServiceModel>
ConversationController::initialModel(const std::optional<AiServiceConnection> &connection) const
{
    // On the launch connection the launch model is wanted, elsewhere the model selected so far;
    // when it is not usable there, the first usable one is taken. Launched with A and m1, a switch
    // to B with m2 and m3 gives m2, and a switch back to A gives m1 again.
    const QList<AiServiceModel> models = usableModels(connection);
    const std::optional<QString> launchConnectionId =
        m_launchOptions ? std::optional<QString>(m_launchOptions->connectionId) : std::nullopt;
    const std::optional<QString> connectionId =
        connection ? std::optional<QString>(connection->id) : std::nullopt;
    // Comparing the optionals also covers the case where both are empty: nothing is wanted then,
    // and the empty model list leads to no selection.
    std::optional<QString> wanted;
    if (launchConnectionId == connectionId)
        wanted = m_launchOptions ? std::optional<QString>(m_launchOptions->modelId) : std::nullopt;
    else if (m_state.selectedModel)
        wanted = m_state.selectedModel->id;
    if (wanted)
        for (const AiServiceModel &model : models)
            if (model.id == *wanted)
                return model;
    if (models.isEmpty())
        return std::nullopt;
    return models.first();
}

QList<AiServiceModel>
ConversationController::usableModels(const std::optional<AiServiceConnection> &connection)
{
    QList<AiServiceModel> models;
    if (!connection)
        return models;
    for (const AiServiceModel &model : connection->models)
        if (model.enabled && model.capability != AiServiceModelCapability::disabled)
            models.append(model);
    return models;
}

bool ConversationController::isUsableImageConnection(const AiServiceConnection &connection)
{
    // Order matters in this chain: the presence of imageSettings is tested before its enabled flag
    // is read.
    return connection.kind == AiServiceKind::imageGeneration && connection.enabled &&
           connection.apiKeyConfigured &&
           connection.verificationStatus == AiServiceVerificationStatus::valid && connection.imageSettings &&
           connection.imageSettings->enabled && !usableModels(connection).isEmpty();
}

// ---- Reloads and the merge -------------------------------------------------------------------

QCoro::Task<void> ConversationController::reload()
{
    // The user's refresh also looks again at the sticker jobs no stream follows.
    m_emoji->refreshJobs();
    return ReloadCoalescer::finished(m_reloads->request());
}

void ConversationController::syncChanged(qint64 epoch)
{
    // The first epoch is only remembered, as there is nothing to compare it with. With 5 stored, 6
    // asks for a reload, while 5 again or 3 does not; the new value is stored in each case, so
    // after 3 a 4 counts as a rise. While loading or after a failed load no reload is asked for.
    const bool rose = m_syncEpoch && epoch > *m_syncEpoch;
    m_syncEpoch = epoch;
    if (rose && !m_state.loading && !m_state.loadError)
        fireAndForget(lcChat(), ReloadCoalescer::finished(m_reloads->request()));
}

// One read for the coalescer. The result true means that the read settles the request; false means
// that a local change happened while it was under way and the turns have to be read again.
// Failures return true, so they are not repeated at once.
QCoro::Task<bool> ConversationController::readTurns()
{
    QPointer<ConversationController> self(this);
    const std::shared_ptr<TurnRepository> repository = m_turnRepository;
    const QString conversationId = m_conversationId;
    const quint64 readNumber = ++m_readsBegun;
    // Compared at the end with the then current count. If it was 3 at the start and a deletion
    // made it 4 during the wait, the listing may still show the deleted turn.
    const quint64 changesBefore = m_localChanges;
    std::optional<std::tuple<QList<ChatTurn>, QList<EmojiSend>>> read;
    std::optional<QString> failure;
    try {
        auto reads = whenAll(repository->listTurns(conversationId), listEmojiSendsSilently());
        read.emplace(co_await std::move(reads));
    } catch (...) {
        logFailure(lcChat(), "turn reload", std::current_exception());
        // A failure without a text of its own shows nothing; the next reload tries again.
        if (QString reason = userTextOf(QString()); !reason.isEmpty())
            failure = std::move(reason);
    }
    if (!self || m_disposed || (!read && !failure))
        co_return true;
    if (failure) {
        // A running run reloads when it ends; its banner matters more.
        if (!m_run->isActive()) {
            m_state.statusMessage = failure;
            Q_EMIT changed();
        }
        co_return true;
    }
    auto &[turns, sends] = *read;
    // Works as in load: a listing older than the one applied must not bring back an earlier
    // transcript.
    if (readNumber > m_sources.listedRead) {
        m_sources.listed = std::move(turns);
        m_sources.listedRead = readNumber;
        settleSources(m_sources);
        remerge();
    }
    m_state.emojiSends = groupEmojiSends(sends);
    Q_EMIT changed();
    Q_EMIT contentAdded();
    // Applied, as every listing is; one that began before a local change is read once more, so
    // the change shows as the service has it.
    co_return m_localChanges == changesBefore;
}

// Has to follow a change to m_sources before changed is emitted, since the screen sees only the
// merged result in m_state. An equal merge leaves the present list in place.
void ConversationController::remerge()
{
    m_liveTurnId = shownLiveTurn(m_sources);
    QList<ChatTurn> turns = mergeTranscript(m_sources);
    if (turns != m_state.turns)
        m_state.turns = std::move(turns);
}

// For changes made here after the service confirmed them. Raising the count makes a read already
// under way ask for another one.
void ConversationController::localChange()
{
    ++m_localChanges;
    remerge();
}

// ---- Sending and the run ---------------------------------------------------------------------

QCoro::Task<bool> ConversationController::send(QString markdown)
{
    QPointer<ConversationController> self(this);
    const std::optional<QList<QString>> recordIds = m_attachments->recordIds();
    // Tested again here rather than relying on canSend. An empty text is accepted when at least
    // one attachment goes along, and an absent id list refuses the send.
    if (!recordIds || (markdown.isEmpty() && recordIds->isEmpty()) || !m_state.conversation ||
        !m_state.selectedConnection || !m_state.selectedModel || m_run->isActive() || m_state.sending)
        co_return false;
    const QList<QString> attachmentIds = *recordIds;

    // Set before the first wait, so a second call made meanwhile is turned away by the check
    // above.
    m_state.sending = true;
    m_state.statusMessage.reset();
    Q_EMIT changed();

    CreateTurnRequest request;
    request.conversation = *m_state.conversation;
    // The quote is only copied. It is cleared in beginGeneration, so after a failed send it is
    // still there for the next try.
    request.quotedTurn = m_state.quotedTurn;
    request.attachmentIds = attachmentIds;
    request.markdown = std::move(markdown);
    request.chatConnectionId = m_state.selectedConnection->id;
    request.providerModelId = m_state.selectedModel->id;
    request.displayMode = m_state.displayMode;
    const std::shared_ptr<TurnRepository> repository = m_turnRepository;
    // The objects themselves: the answer decides them even when the screen has gone meanwhile.
    const OutgoingAttachments attachments = m_attachments->beginSend();

    std::optional<GenerationStart> start;
    std::exception_ptr failure;
    try {
        auto creating = repository->createTurn(std::move(request));
        start.emplace(co_await std::move(creating));
    } catch (...) {
        failure = std::current_exception();
        logFailure(lcChat(), "message not sent", failure);
    }

    // Done before the check for a closed screen, because the attachments have been used by the
    // message whether or not anyone still looks at it. It works on the outgoing objects, not on
    // this controller.
    if (start)
        attachments.markSent();
    if (!self || m_disposed) {
        // The screen closed while the message was created: a message that was not created leaves
        // nothing behind on the service.
        if (failure)
            attachments.discardUnsent();
        co_return false;
    }

    if (start) {
        {
            // The attachments' change signal is muted here; the one emitted at the end of
            // beginGeneration covers both the emptied strip and the new turn.
            const QScopedValueRollback<bool> quiet(m_beginning, true);
            m_attachments->endSend(true);
        }
        beginGeneration(std::move(*start), false);
        co_return true;
    }
    m_attachments->endSend(false);
    // Only the service's own reason says that the attachments stayed.
    const QString reason = userTextOf(failure, QString());
    // Without a reason from the service the general text shows. With a reason, the note about kept
    // attachments is put in front only if the message had some.
    m_state.statusMessage = reason.isEmpty()          ? chat_texts::sendFailed()
                            : attachmentIds.isEmpty() ? reason
                                                      : chat_texts::attachmentsKept() + reason;
    m_state.sending = false;
    Q_EMIT changed();
    co_return false;
}

// Common end of a send, an edit and a retry: it puts the user turn into the transcript and hands
// the run to m_run. `branch` is true for the latter two, where the reply goes to a new branch.
void ConversationController::beginGeneration(GenerationStart start, bool branch)
{
    const ChatTurn &userTurn = start.userTurn;
    // The branch is taken from the ordinal before the user turn, so a resent turn with ordinal 5
    // gives a choice at 4 and the turn itself comes from the new branch.
    if (branch) {
        // The service continues on a new branch from before the user turn.
        chooseBranch(m_sources, BranchChoice{userTurn.branchId, userTurn.ordinal - 1});
        if (m_state.conversation)
            m_state.conversation->activeBranchId = userTurn.branchId;
    }
    // Removing an entry of the same id first keeps one local copy per turn. The stored read count
    // separates listings that began before this moment from later ones: with 4 stored, listing 4
    // may lack the turn, while listing 5 was begun after it existed.
    m_sources.sent.removeIf([&](const LocalTurn &local) { return local.turn.id == userTurn.id; });
    m_sources.sent.append(LocalTurn{userTurn, m_readsBegun});
    // Kept for applyRun, which needs its branch and ordinal to build the reply when the run ends.
    m_runUserTurn = userTurn;
    m_state.quotedTurn.reset();
    m_state.pendingTurnActionId.reset();
    m_state.sending = false;
    ++m_localChanges;
    {
        // Changes of the run during begin still go through applyRun, but without a signal. The
        // explicit call after this block then emits one for the whole step.
        const QScopedValueRollback<bool> quiet(m_beginning, true);
        m_run->begin(start.generationRunId, start.outputTurnId);
    }
    applyRun();
    Q_EMIT contentAdded();
}

void ConversationController::applyRun()
{
    const GenerationRunState &run = m_run->state();
    // Entered when a run starts or ends, not for each streamed event. A reply is kept only when
    // the id goes from set to empty and the run has bubbles; the old id is still in m_runId at
    // that point, which is why it is overwritten only afterwards.
    if (run.runId != m_runId) {
        // The reply that just ended stays shown as a turn until a listing has it committed.
        if (m_runId && !run.runId && shownLiveTurn(m_sources) && m_runUserTurn && !run.bubbles.empty()) {
            const QString turnId = *m_sources.liveTurnId;
            m_sources.replies.removeIf([&](const LocalTurn &local) { return local.turn.id == turnId; });
            m_sources.replies.append(
                LocalTurn{keptReply(run, *m_runId, turnId, *m_runUserTurn), m_readsBegun});
        }
        m_runId = run.runId;
        // Must come after the kept reply has been stored, because that step still reads the old
        // live turn id. On the end of a run it becomes empty, and the merge then has the kept
        // reply to show in its place.
        m_sources.liveTurnId = run.runId ? run.outputTurnId : std::nullopt;
        remerge();
    }
    if (!m_beginning)
        Q_EMIT changed();
}

void ConversationController::runFinished(const std::optional<QString> &candidate)
{
    if (m_disposed)
        return;
    // A later event: the sticker jobs whose streams were lost are read again.
    m_emoji->refreshJobs();
    if (!candidate || m_offeredStickerTurnIds.contains(*candidate))
        return;
    // A reply is offered a sticker at most once while the screen lives.
    m_offeredStickerTurnIds.insert(*candidate);
    // The offer carries the turn as the merged transcript has it; a candidate that is not found
    // there emits nothing.
    for (const ChatTurn &turn : std::as_const(m_state.turns))
        if (turn.id == *candidate) {
            Q_EMIT stickerOffered(turn);
            break;
        }
}

QCoro::Task<void> ConversationController::stop()
{
    return m_run->stop();
}

void ConversationController::resume()
{
    m_run->resume();
}

// ---- Choices -----------------------------------------------------------------------------------

void ConversationController::chooseConnection(const QString &connectionId)
{
    std::optional<AiServiceConnection> chosen;
    for (const AiServiceConnection &connection : std::as_const(m_state.chatConnections))
        if (connection.id == connectionId) {
            chosen = connection;
            break;
        }
    // The model choice reads the model chosen so far, so the connection goes first.
    m_state.selectedConnection = std::move(chosen);
    m_state.selectedModel = initialModel(m_state.selectedConnection);
    Q_EMIT changed();
}

void ConversationController::chooseModel(const QString &modelId)
{
    std::optional<AiServiceModel> chosen;
    for (const AiServiceModel &model : usableModels(m_state.selectedConnection))
        if (model.id == modelId) {
            chosen = model;
            break;
        }
    m_state.selectedModel = std::move(chosen);
    Q_EMIT changed();
}

void ConversationController::chooseDisplayMode(ChatDisplayMode mode)
{
    m_state.displayMode = mode;
    Q_EMIT changed();
}

void ConversationController::quoteTurn(const ChatTurn &turn)
{
    m_state.quotedTurn = turn;
    Q_EMIT changed();
    Q_EMIT message(chat_texts::quoted());
}

void ConversationController::removeQuote()
{
    // The request under way has already copied the quote, and a successful send clears it, so a
    // removal in between is ignored.
    if (m_run->isActive() || m_state.sending)
        return;
    m_state.quotedTurn.reset();
    Q_EMIT changed();
}

void ConversationController::setStatusMessage(std::optional<QString> message)
{
    m_state.statusMessage = std::move(message);
    Q_EMIT changed();
}

// ---- Turn actions ------------------------------------------------------------------------------

void ConversationController::copyTurn(const ChatTurn &turn)
{
    const QString plain = turn.plainText();
    if (plain.isEmpty()) {
        Q_EMIT message(chat_texts::nothingToCopy());
        return;
    }
    try {
        m_clipboard->setText(plain);
    } catch (...) {
        logFailure(lcChat(), "turn not copied", std::current_exception());
        Q_EMIT message(chat_texts::copyFailed());
        return;
    }
    Q_EMIT message(chat_texts::copied());
}

// Returns the text of the failure, or nothing when the resend began or the screen has gone. `done`
// belongs to the caller and carries the saved revision from one attempt to the next.
QCoro::Task<std::optional<QString>> ConversationController::resendEdited(ChatTurn turn, QString edited,
                                                                         std::shared_ptr<EditProgress> done)
{
    if (!m_state.selectedConnection || !m_state.selectedModel)
        co_return chat_texts::resendFailed();
    QPointer<ConversationController> self(this);
    const std::shared_ptr<TurnRepository> repository = m_turnRepository;
    ResendRevisionRequest request;
    request.branchName = chat_texts::editBranchName();
    request.chatConnectionId = m_state.selectedConnection->id;
    request.providerModelId = m_state.selectedModel->id;
    request.displayMode = m_state.displayMode;
    m_state.pendingTurnActionId = turn.id;
    m_state.statusMessage.reset();
    Q_EMIT changed();

    // settle hands a failure back as a value instead of throwing it, so one path after the wait
    // handles both outcomes. start.value is read only after failTurnAction has found no failure.
    auto resending = settle(reviseAndResend(repository, turn, std::move(edited), std::move(request), done));
    Settled<GenerationStart> start = co_await std::move(resending);
    if (!self || m_disposed)
        co_return std::nullopt;
    if (std::optional<QString> failure = failTurnAction(start.failure, chat_texts::resendFailed()))
        co_return failure;
    beginGeneration(std::move(*start.value), true);
    co_return std::nullopt;
}

// Like resendEdited, but without a revision to save. The failure text is not returned, as
// failTurnAction has already emitted it as a message.
QCoro::Task<void> ConversationController::retryTurn(ChatTurn turn)
{
    if (!m_state.selectedConnection || !m_state.selectedModel)
        co_return;
    QPointer<ConversationController> self(this);
    RetryTurnRequest request;
    request.turn = turn;
    request.chatConnectionId = m_state.selectedConnection->id;
    request.providerModelId = m_state.selectedModel->id;
    request.displayMode = m_state.displayMode;
    const std::shared_ptr<TurnRepository> repository = m_turnRepository;
    m_state.pendingTurnActionId = turn.id;
    m_state.statusMessage.reset();
    Q_EMIT changed();

    auto retrying = settle(repository->retryTurn(std::move(request)));
    Settled<GenerationStart> start = co_await std::move(retrying);
    if (!self || m_disposed || failTurnAction(start.failure, chat_texts::retryFailed()))
        co_return;
    beginGeneration(std::move(*start.value), true);
}

QCoro::Task<std::optional<QString>> ConversationController::branchFrom(ChatTurn turn, QString name,
                                                                       std::shared_ptr<BranchProgress> done)
{
    // Without a writer the branch could not be switched to: none is made on the service.
    if (!m_state.conversation || !m_mutationWriter) {
        const QString failure = chat_texts::branchFailed();
        finishTurnActionWithError(failure);
        co_return failure;
    }
    QPointer<ConversationController> self(this);
    const Conversation conversation = *m_state.conversation;
    const std::shared_ptr<TurnRepository> repository = m_turnRepository;
    const std::shared_ptr<ChatConversationWriter> writer = m_mutationWriter;
    // A branch made by an earlier attempt from this turn that could not be switched to.
    if (std::shared_ptr<BranchProgress> &kept = m_unswitchedBranches[turn.id]; kept && kept != done)
        done->branch = kept->branch;
    // Stored before the wait, so the progress outlives the caller's own copy. If branch "A" was
    // created but not switched to, a new attempt from the same turn takes it over: under the name
    // "A" only the switch is made, under "B" a branch is created.
    m_unswitchedBranches[turn.id] = done;
    m_state.pendingTurnActionId = turn.id;
    Q_EMIT changed();

    auto creating =
        settle(createAndSwitchBranch(repository, writer, conversation, turn, std::move(name), done));
    Settled<SwitchedBranch> switched = co_await std::move(creating);
    if (!self || m_disposed)
        co_return std::nullopt;
    // A filled `done->branch` tells the two failures apart: the creation succeeded and the switch
    // did not. A failed creation has left it empty and takes the general path below.
    if (switched.failure && done->branch) {
        logFailure(lcChat(), "branch not switched", switched.failure);
        // The branch exists on the service; only the switch to it failed, and a retry only switches.
        const QString failure = QStringLiteral("已创建分支“") + done->branch->second.name +
                                QStringLiteral("”，但未能切换到该分支，请重试。");
        finishTurnActionWithError(failure);
        co_return failure;
    }
    if (std::optional<QString> failure = failTurnAction(switched.failure, chat_texts::branchFailed()))
        co_return failure;
    // Forgotten only after both steps succeeded; otherwise a later branch from this turn with the
    // same name would switch to the old one instead of creating its own.
    m_unswitchedBranches.erase(turn.id);
    m_state.conversation = std::move(switched.value->conversation);
    // The branch shows at once, whether or not the service has taken the switch yet.
    chooseBranch(m_sources, BranchChoice{switched.value->branch.id, turn.ordinal});
    // These are cleared before localChange and the signal, so the screen gets the new branch, no
    // quote and an unlocked turn in one update.
    m_state.quotedTurn.reset();
    m_state.pendingTurnActionId.reset();
    localChange();
    Q_EMIT changed();
    // The dialog closes at once; the turns of the branch follow.
    fireAndForget(lcChat(), showSwitchedBranch(switched.value->branch.name));
    co_return std::nullopt;
}

// Announces the branch after the reload has finished, so the message does not run ahead of the
// turns. The name is taken by value because the caller does not wait and its own copy is gone by
// then.
QCoro::Task<void> ConversationController::showSwitchedBranch(QString name)
{
    QPointer<ConversationController> self(this);
    QCoro::Task<void> reloading = ReloadCoalescer::finished(m_reloads->request());
    co_await std::move(reloading);
    if (self && !m_disposed)
        Q_EMIT message(QStringLiteral("已切换到分支“") + name + QStringLiteral("”。"));
}

QCoro::Task<void> ConversationController::deleteTurn(ChatTurn turn)
{
    QPointer<ConversationController> self(this);
    const std::shared_ptr<TurnRepository> repository = m_turnRepository;
    m_state.pendingTurnActionId = turn.id;
    Q_EMIT changed();

    auto deleting = settle(repository->deleteTurn(turn));
    const Settled<void> deleted = co_await std::move(deleting);
    if (!self || m_disposed || failTurnAction(deleted.failure, chat_texts::deleteFailed()))
        co_return;
    // Stores how many reads had begun when the deletion was confirmed. With 4 stored, listing 4
    // may still contain the turn, as it began earlier; listing 5 began after the deletion.
    m_sources.deleted.insert(turn.id, m_readsBegun);
    // A quote of the deleted turn would otherwise go out with the next message. It is dropped only
    // after the service has confirmed the deletion.
    if (m_state.quotedTurn && m_state.quotedTurn->id == turn.id)
        m_state.quotedTurn.reset();
    m_state.pendingTurnActionId.reset();
    localChange();
    Q_EMIT changed();
    Q_EMIT message(chat_texts::deleted());
}

void ConversationController::finishTurnActionWithError(const QString &text)
{
    // The turn is unlocked and the state published before the message goes out, so whoever reacts
    // to the message finds no action pending.
    m_state.pendingTurnActionId.reset();
    Q_EMIT changed();
    Q_EMIT message(text);
}

// Returns nothing when there was no error, so callers use the result as the test for failure.
// Otherwise it has already logged the error, ended the action and emitted the message, and the
// caller only has to leave.
std::optional<QString> ConversationController::failTurnAction(const std::exception_ptr &error,
                                                              const QString &fallback)
{
    if (!error)
        return std::nullopt;
    logFailure(lcChat(), "turn action failed", error);
    const QString failure = userTextOf(error, fallback);
    finishTurnActionWithError(failure);
    return failure;
}

// ---- Sticker sends ---------------------------------------------------------------------------

QCoro::Task<QList<EmojiSend>> ConversationController::listEmojiSendsSilently()
{
    // Copied to locals because the read may outlast the controller: after the wait nothing of this
    // object is touched.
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

// Refreshes the stickers alone, without the turns, after one was sent or when the sticker runtime
// asks for it.
QCoro::Task<void> ConversationController::reloadEmojiSends()
{
    QPointer<ConversationController> self(this);
    auto reading = listEmojiSendsSilently();
    const QList<EmojiSend> sends = co_await std::move(reading);
    if (!self || m_disposed)
        co_return;
    m_state.emojiSends = groupEmojiSends(sends);
    Q_EMIT changed();
    Q_EMIT contentAdded();
}

// Groups the sends by the turn they are shown at, in the order in which the turns first occur. The
// reply's own turn is preferred over the turn replied to, and a send with neither is left out.
// Sends for t2 at 10:05, t1 at 10:03 and t2 at 10:01 give t2 with 10:01 and 10:05, then t1.
EmojiSendGroups ConversationController::groupEmojiSends(const QList<EmojiSend> &sends)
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
            // The id decides between sends of the same time, so their order does not depend on how
            // the service listed them.
            if (a.sentAt != b.sentAt)
                return a.sentAt < b.sentAt;
            return a.id < b.id;
        });
    return groups;
}

} // namespace ovrel

#include "moc_conversation_controller.cpp"
