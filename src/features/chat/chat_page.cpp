#include "features/chat/chat_page.h"

#include "core/async.h"
#include "core/when_all.h"
#include "features/ai_services/ai_service_repository.h"
#include "features/chat/chat_repository.h"
#include "features/chat/chat_repository_exception.h"
#include "features/chat/chat_scroll_controller.h"
#include "navigation/navigator.h"
#include "widgets/buttons.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"
#include "widgets/snack_bar_host.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <boost/json/value.hpp>

namespace ovrel {
namespace {

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

inline constexpr char32_t backGlyph = 0xE048; // arrow-left

// The value of `key` when it is a JSON text.
std::optional<QString> textField(const boost::json::object &data, const char *key)
{
    const boost::json::value *value = data.if_contains(key);
    if (!value || !value->is_string())
        return std::nullopt;
    const boost::json::string &string = value->get_string();
    return QString::fromUtf8(string.data(), static_cast<qsizetype>(string.size()));
}

// The value of `key` when it is a JSON integer literal (never a real number, never a text).
std::optional<qint64> integerField(const boost::json::object &data, const char *key)
{
    const boost::json::value *value = data.if_contains(key);
    if (!value)
        return std::nullopt;
    if (value->is_int64())
        return value->get_int64();
    if (value->is_uint64() && value->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<qint64>(value->get_uint64());
    return std::nullopt;
}

const boost::json::object *objectField(const boost::json::object &data, const char *key)
{
    const boost::json::value *value = data.if_contains(key);
    return value && value->is_object() ? &value->get_object() : nullptr;
}

// The banner a terminal event leaves, if any.
std::optional<QString> terminalBanner(const GenerationEvent &event)
{
    if (event.event == QLatin1String("run.stopped"))
        return text(chat_page_text::runStopped);
    if (event.event == QLatin1String("run.interrupted"))
        return text(chat_page_text::runInterrupted);
    if (event.event == QLatin1String("run.unknown"))
        return text(chat_page_text::runUnknown);
    if (event.event == QLatin1String("run.failed")) {
        if (const boost::json::object *error = objectField(event.data, "error"))
            if (const std::optional<QString> title = textField(*error, "title"); title && !title->isEmpty())
                return *title;
        return text(chat_page_text::runFailed);
    }
    return std::nullopt;
}

} // namespace

ChatPage::ChatPage(ChatPageArguments arguments, QWidget *parent)
    : QWidget(parent), m_conversationId(std::move(arguments.conversationId)),
      m_chatRepository(std::move(arguments.chatRepository)),
      m_aiServiceRepository(std::move(arguments.aiServiceRepository)),
      m_mutationWriter(std::move(arguments.mutationWriter)),
      m_usageRepository(std::move(arguments.usageRepository)),
      m_launchOptions(std::move(arguments.launchOptions)),
      m_attachmentPicker(std::move(arguments.attachmentPicker)),
      m_attachmentPollInterval(arguments.attachmentPollInterval),
      m_attachmentPollAttempts(arguments.attachmentPollAttempts), m_navigator(arguments.navigator),
      m_reconnectDelays(arguments.reconnectDelays), m_scrollAnimation(arguments.scrollAnimation),
      m_attachmentTimers(arguments.timers), m_composerController(std::make_unique<QTextDocument>()),
      m_scrollController(std::make_unique<ChatScrollController>()),
      m_reconnectTimer(arguments.timers ? arguments.timers() : makeQtLimitTimer())
{
    buildViews();
    updateViews();
}

ChatPage::~ChatPage()
{
    // Requests in flight run on; every continuation finds the page gone and drops its answer.
    m_disposed = true;
    cancelReconnectTimer();
    if (const std::shared_ptr<EventSubscription> subscription = std::exchange(m_eventSubscription, nullptr))
        subscription->cancel();
    const auto jobs = std::exchange(m_emojiJobSubscriptions, {});
    for (const auto &[jobId, subscription] : jobs)
        subscription->cancel();
    m_composerController.reset();
    m_scrollController.reset();
    for (const std::shared_ptr<ComposerAttachment> &attachment : std::as_const(m_composerAttachments)) {
        // The answer of the message being created decides these: sent, or discarded on failure.
        if (m_sendingAttachments.contains(attachment))
            continue;
        attachment->removed = true;
        fireAndForget(discardAttachment(m_chatRepository, attachment));
    }
}

bool ChatPage::shown(const QPointer<ChatPage> &self)
{
    return self && !self->m_disposed;
}

void ChatPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_started) {
        m_started = true;
        fireAndForget(load());
    }
}

// ---- Loading -------------------------------------------------------------------------------

QCoro::Task<void> ChatPage::load()
{
    QPointer<ChatPage> self(this);
    m_loading = true;
    m_loadError.reset();
    updateViews();

    const std::shared_ptr<ChatRepository> chat = m_chatRepository;
    const std::shared_ptr<AiServiceRepository> ai = m_aiServiceRepository;
    const QString conversationId = m_conversationId;
    std::exception_ptr failure;
    std::optional<std::tuple<Conversation, QList<ChatTurn>, QList<AiServiceConnection>, QList<EmojiSend>>>
        read;
    try {
        auto reads = whenAll(chat->getConversation(conversationId), chat->listTurns(conversationId),
                             ai->listConnections(), listEmojiSendsSilently());
        read.emplace(co_await std::move(reads));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!shown(self))
        co_return;
    if (failure) {
        QString message;
        try {
            std::rethrow_exception(failure);
        } catch (const ChatRepositoryException &error) {
            message = error.message();
        } catch (const AiServiceRepositoryException &error) {
            message = error.message();
        } catch (...) {
            message = text(chat_page_text::loadFailed);
        }
        finishLoadWithError(std::move(message));
        updateViews();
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
    std::stable_sort(imageConnections.begin(), imageConnections.end(),
                     [](const AiServiceConnection &a, const AiServiceConnection &b) {
                         return a.imageSettings->priority < b.imageSettings->priority;
                     });

    m_conversation = std::move(conversation);
    m_turns = std::move(turns);
    m_emojiSendsByTurn = groupEmojiSends(sends);
    m_chatConnections = std::move(chatConnections);
    m_imageConnections = std::move(imageConnections);
    // The model choice reads the previous selection, so the connection goes first.
    m_selectedConnection = initialConnection(m_chatConnections);
    m_selectedModel = initialModel(m_selectedConnection);
    m_loading = false;
    updateViews();

    scrollToBottom();
    fireAndForget(loadEmojiRuntime());
}

void ChatPage::finishLoadWithError(QString message)
{
    m_loading = false;
    m_loadError = std::move(message);
}

std::optional<AiServiceConnection>
ChatPage::initialConnection(const QList<AiServiceConnection> &connections) const
{
    std::optional<QString> wanted;
    if (m_launchOptions)
        wanted = m_launchOptions->connectionId;
    else if (m_selectedConnection)
        wanted = m_selectedConnection->id;
    if (wanted)
        for (const AiServiceConnection &connection : connections)
            if (connection.id == *wanted)
                return connection;
    if (connections.isEmpty())
        return std::nullopt;
    return connections.first();
}

std::optional<AiServiceModel>
ChatPage::initialModel(const std::optional<AiServiceConnection> &connection) const
{
    const QList<AiServiceModel> models = usableModels(connection);
    const std::optional<QString> launchConnectionId =
        m_launchOptions ? std::optional<QString>(m_launchOptions->connectionId) : std::nullopt;
    const std::optional<QString> connectionId =
        connection ? std::optional<QString>(connection->id) : std::nullopt;
    std::optional<QString> wanted;
    if (launchConnectionId == connectionId)
        wanted = m_launchOptions ? std::optional<QString>(m_launchOptions->modelId) : std::nullopt;
    else if (m_selectedModel)
        wanted = m_selectedModel->id;
    if (wanted)
        for (const AiServiceModel &model : models)
            if (model.id == *wanted)
                return model;
    if (models.isEmpty())
        return std::nullopt;
    return models.first();
}

QList<AiServiceModel> ChatPage::usableModels(const std::optional<AiServiceConnection> &connection)
{
    QList<AiServiceModel> models;
    if (!connection)
        return models;
    for (const AiServiceModel &model : connection->models)
        if (model.enabled && model.capability != AiServiceModelCapability::disabled)
            models.append(model);
    return models;
}

bool ChatPage::isUsableImageConnection(const AiServiceConnection &connection)
{
    return connection.kind == AiServiceKind::imageGeneration && connection.enabled &&
           connection.apiKeyConfigured &&
           connection.verificationStatus == AiServiceVerificationStatus::valid && connection.imageSettings &&
           connection.imageSettings->enabled && !usableModels(connection).isEmpty();
}

void ChatPage::scrollToBottom()
{
    // After the current frame, once the new content has been laid out.
    QPointer<ChatPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!shown(self) || !self->m_scrollController || !self->m_scrollController->isAttached())
            return;
        self->m_scrollController->animateToEnd(self->m_scrollAnimation, QEasingCurve::OutCubic);
    });
}

void ChatPage::showMessage(const QString &message)
{
    m_snackBar->showMessage(message, SnackBarMode::replace);
}

// ---- Sending -------------------------------------------------------------------------------

QCoro::Task<void> ChatPage::send()
{
    QPointer<ChatPage> self(this);
    const QString markdown = m_composerController->toPlainText().trimmed();
    // The objects themselves: the answer marks them sent even when the page has gone meanwhile.
    const QList<std::shared_ptr<ComposerAttachment>> attachments = m_composerAttachments;
    QList<QString> attachmentIds;
    for (const std::shared_ptr<ComposerAttachment> &attachment : attachments)
        if (attachment->attachment)
            attachmentIds.append(attachment->attachment->id);
    if ((markdown.isEmpty() && attachmentIds.isEmpty()) || attachmentIds.size() != attachments.size() ||
        !m_conversation || !m_selectedConnection || !m_selectedModel || m_activeRunId)
        co_return;

    m_sending = true;
    m_statusMessage.reset();
    updateViews();

    CreateTurnRequest request;
    request.conversation = *m_conversation;
    request.quotedTurn = m_quotedTurn;
    request.attachmentIds = attachmentIds;
    request.markdown = markdown;
    request.chatConnectionId = m_selectedConnection->id;
    request.providerModelId = m_selectedModel->id;
    request.displayMode = m_displayMode;
    const std::shared_ptr<ChatRepository> repository = m_chatRepository;
    m_sendingAttachments = attachments;

    std::optional<GenerationStart> start;
    std::exception_ptr failure;
    try {
        auto creating = repository->createTurn(std::move(request));
        start.emplace(co_await std::move(creating));
    } catch (...) {
        failure = std::current_exception();
    }

    if (start)
        for (const std::shared_ptr<ComposerAttachment> &attachment : attachments)
            attachment->sent = true;
    if (!shown(self)) {
        // The page closed while the message was created: a message that was not created leaves
        // nothing behind on the service.
        if (failure)
            for (const std::shared_ptr<ComposerAttachment> &attachment : attachments)
                if (!attachment->removed && !attachment->sent) {
                    attachment->removed = true;
                    fireAndForget(discardAttachment(repository, attachment));
                }
        co_return;
    }
    m_sendingAttachments.clear();

    if (start) {
        m_composerController->clear();
        m_composerAttachments.clear();
        beginGeneration(std::move(*start), false);
        co_return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const ChatRepositoryException &error) {
        m_statusMessage = attachmentIds.isEmpty() ? error.message()
                                                  : text(chat_page_text::attachmentsKept) + error.message();
    } catch (...) {
        m_statusMessage = text(chat_page_text::sendFailed);
    }
    m_sending = false;
    updateViews();
}

void ChatPage::beginGeneration(GenerationStart start, bool branch)
{
    QList<ChatTurn> turns;
    for (const ChatTurn &turn : std::as_const(m_turns))
        if (branch ? turn.ordinal < start.userTurn.ordinal : turn.id != start.userTurn.id)
            turns.append(turn);
    turns.append(start.userTurn);

    m_turns = std::move(turns);
    if (branch && m_conversation)
        m_conversation->activeBranchId = start.userTurn.branchId;
    m_quotedTurn.reset();
    m_pendingTurnActionId.reset();
    m_activeRunId = start.generationRunId;
    m_streamingTurnId = start.outputTurnId;
    m_lastEventSeq = 0;
    m_reconnectAttempts = 0;
    m_suggestedEmojiTurnId.reset();
    m_streamingBubbles.clear();
    m_sending = false;
    updateViews();

    scrollToBottom();
    connectStream();
}

void ChatPage::connectStream()
{
    if (!m_activeRunId)
        return;
    const QString runId = *m_activeRunId;
    cancelReconnectTimer();
    if (const std::shared_ptr<EventSubscription> previous = std::exchange(m_eventSubscription, nullptr))
        previous->cancel();

    m_connecting = true;
    updateViews();

    QPointer<ChatPage> self(this);
    m_eventSubscription = EventSubscription::follow(
        m_chatRepository->streamGenerationEvents(runId, m_lastEventSeq),
        [self, runId](const GenerationEvent &event) {
            if (self)
                self->handleEvent(runId, event);
        },
        [self, runId](std::exception_ptr error) {
            if (self)
                self->handleDisconnect(runId, error);
        });
}

void ChatPage::handleEvent(const QString &runId, const GenerationEvent &event)
{
    if (m_disposed || runId != m_activeRunId || event.seq <= m_lastEventSeq)
        return;
    m_lastEventSeq = event.seq;
    m_reconnectAttempts = 0;

    m_connecting = false;
    m_statusMessage.reset();
    const bool started = event.event == QLatin1String("bubble.started");
    const bool delta = event.event == QLatin1String("text.delta");
    if (started || delta)
        if (const std::optional<qint64> index = integerField(event.data, "bubble_index")) {
            if (started && m_streamingBubbles.find(*index) == m_streamingBubbles.end())
                m_streamingBubbles[*index] = QString();
            if (delta)
                if (const std::optional<QString> piece = textField(event.data, "delta"))
                    m_streamingBubbles[*index] += *piece;
        }
    updateViews();

    scrollToBottom();

    if (event.event == QLatin1String("message.committed") ||
        event.event == QLatin1String("usage.available")) {
        fireAndForget(reloadTurns());
    } else if (event.event == QLatin1String("emoji.sent")) {
        fireAndForget(reloadEmojiSends());
    } else if (event.event == QLatin1String("emoji.decision")) {
        const boost::json::object *decision = objectField(event.data, "decision");
        const std::optional<QString> recommendation =
            decision ? textField(*decision, "recommendation") : std::nullopt;
        const std::optional<QString> turnId = textField(event.data, "assistant_turn_id");
        if (recommendation == QStringLiteral("ASK_IMAGE_GENERATION") && turnId)
            m_suggestedEmojiTurnId = turnId;
    } else if (event.event == QLatin1String("emoji.generation_queued")) {
        const std::optional<QString> jobId = textField(event.data, "image_generation_job_id");
        const std::optional<QString> turnId = textField(event.data, "assistant_turn_id");
        if (jobId && turnId)
            attachQueuedEmojiImageJob(*jobId, *turnId);
    }

    if (event.isTerminal())
        fireAndForget(finishRun(event));
}

void ChatPage::handleDisconnect(const QString &runId, std::exception_ptr error)
{
    if (m_disposed || runId != m_activeRunId)
        return;
    m_connecting = false;
    updateViews();

    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const ChatRepositoryException &failure) {
            if (failure.kind() != ChatRepositoryFailureKind::connectivity) {
                // Waits for the user's "继续接收": retrying on its own would fail the same way.
                m_statusMessage = failure.message();
                updateViews();
                return;
            }
        } catch (...) {
        }
    }

    if (m_reconnectAttempts >= static_cast<int>(m_reconnectDelays.size())) {
        m_statusMessage = text(chat_page_text::streamBroken);
        updateViews();
        return;
    }
    const std::chrono::milliseconds delay = m_reconnectDelays[static_cast<std::size_t>(m_reconnectAttempts)];
    ++m_reconnectAttempts;
    m_connecting = true;
    updateViews();

    QPointer<ChatPage> self(this);
    m_reconnectArmed = true;
    m_reconnectTimer->start(delay, [self, runId] {
        if (!shown(self))
            return;
        self->m_reconnectArmed = false;
        if (runId == self->m_activeRunId)
            self->connectStream();
    });
}

void ChatPage::resumeStream()
{
    if (!m_activeRunId)
        return;
    m_reconnectAttempts = 0;
    m_statusMessage.reset();
    updateViews();
    connectStream();
}

void ChatPage::cancelReconnectTimer()
{
    m_reconnectTimer->stop();
    m_reconnectArmed = false;
}

QCoro::Task<void> ChatPage::finishRun(GenerationEvent event)
{
    QPointer<ChatPage> self(this);
    if (!m_activeRunId)
        co_return;
    const std::optional<QString> candidate =
        event.event == QLatin1String("emoji.completed") ? m_suggestedEmojiTurnId : std::nullopt;
    if (const std::optional<QString> banner = terminalBanner(event)) {
        m_statusMessage = banner;
        updateViews();
    }

    // Idle before anything is awaited, so the end of the stream that follows is ignored.
    cancelReconnectTimer();
    const std::shared_ptr<EventSubscription> subscription = std::exchange(m_eventSubscription, nullptr);
    m_activeRunId.reset();
    m_streamingTurnId.reset();
    m_suggestedEmojiTurnId.reset();
    m_connecting = false;
    m_stopping = false;
    updateViews();
    if (subscription)
        subscription->cancel();

    auto reload = reloadTurns();
    co_await std::move(reload);
    if (!shown(self) || self->m_activeRunId)
        co_return;
    m_streamingBubbles.clear();
    updateViews();
    if (!candidate || m_suggestedEmojiTurnIds.contains(*candidate))
        co_return;
    m_suggestedEmojiTurnIds.insert(*candidate);
    for (const ChatTurn &turn : std::as_const(m_turns))
        if (turn.id == *candidate) {
            fireAndForget(requestEmojiGeneration(turn, true));
            break;
        }
}

QCoro::Task<void> ChatPage::reloadTurns()
{
    QPointer<ChatPage> self(this);
    const std::shared_ptr<ChatRepository> repository = m_chatRepository;
    std::optional<std::tuple<QList<ChatTurn>, QList<EmojiSend>>> read;
    std::optional<QString> failure;
    try {
        auto reads = whenAll(repository->listTurns(m_conversationId), listEmojiSendsSilently());
        read.emplace(co_await std::move(reads));
    } catch (const ChatRepositoryException &error) {
        failure = error.message();
    } catch (...) {
        // Not the chat client's: nothing to show; the next reload tries again.
    }
    if (!shown(self) || (!read && !failure))
        co_return;
    if (failure) {
        // A running run reloads when it ends; its banner matters more.
        if (!m_activeRunId) {
            m_statusMessage = failure;
            updateViews();
        }
        co_return;
    }
    auto &[turns, sends] = *read;
    m_turns = std::move(turns);
    m_emojiSendsByTurn = groupEmojiSends(sends);
    updateViews();
    scrollToBottom();
}

QCoro::Task<void> ChatPage::stopGeneration()
{
    QPointer<ChatPage> self(this);
    if (!m_activeRunId)
        co_return;
    m_stopping = true;
    updateViews();
    const std::shared_ptr<ChatRepository> repository = m_chatRepository;
    std::optional<QString> failure;
    try {
        auto cancelling = repository->cancelGeneration(*m_activeRunId);
        co_await std::move(cancelling);
    } catch (const ChatRepositoryException &error) {
        failure = error.message();
    }
    // Success changes nothing: the run's stream delivers "run.stopped".
    if (!failure || !shown(self))
        co_return;
    m_statusMessage = failure;
    m_stopping = false;
    updateViews();
}

// ---- Smart emoji -----------------------------------------------------------------------------

QCoro::Task<QList<EmojiSend>> ChatPage::listEmojiSendsSilently()
{
    const std::shared_ptr<ChatRepository> repository = m_chatRepository;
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

QCoro::Task<void> ChatPage::loadEmojiRuntime()
{
    ++m_emojiStandIns.runtimeLoads;
    co_return;
}

void ChatPage::attachQueuedEmojiImageJob(const QString &jobId, const QString &turnId)
{
    m_emojiStandIns.queuedJobs.append({jobId, turnId});
}

QCoro::Task<void> ChatPage::requestEmojiGeneration(ChatTurn turn, bool suggested)
{
    m_emojiStandIns.generationRequests.append({turn.id, suggested});
    co_return;
}

// ---- Views ---------------------------------------------------------------------------------

void ChatPage::buildViews()
{
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto *bar = new QWidget;
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 8, 8, 8);
    barRow->setSpacing(8);
    auto *backButton = new IconButton(backGlyph, text("返回"));
    backButton->setObjectName(QStringLiteral("chat-back-button"));
    connect(backButton, &QAbstractButton::clicked, this, [this] { back(); });
    m_title = makeLabel(QString(), TextRole::titleLarge);
    m_title->setObjectName(QStringLiteral("chat-title"));
    barRow->addWidget(backButton);
    barRow->addWidget(m_title, 1);
    page->addWidget(bar);

    m_progress = new ProgressRing(32, 3);
    m_progress->setObjectName(QStringLiteral("chat-loading"));
    page->addWidget(m_progress, 1, Qt::AlignCenter);

    m_failure = new QWidget;
    auto *failureColumn = new QVBoxLayout(m_failure);
    failureColumn->setSpacing(12);
    m_failureText = makeLabel(QString(), TextRole::bodyMedium);
    m_failureText->setObjectName(QStringLiteral("chat-load-error"));
    m_failureText->setAlignment(Qt::AlignCenter);
    auto *retryButton = new OvrelButton(ButtonKind::filled, text(chat_page_text::retry));
    retryButton->setObjectName(QStringLiteral("chat-load-retry-button"));
    connect(retryButton, &QAbstractButton::clicked, this, [this] { fireAndForget(load()); });
    failureColumn->addStretch(1);
    failureColumn->addWidget(m_failureText);
    failureColumn->addWidget(retryButton, 0, Qt::AlignHCenter);
    failureColumn->addStretch(1);
    page->addWidget(m_failure, 1);

    // The transcript and the composer are laid into this body.
    m_body = new QWidget;
    auto *bodyColumn = new QVBoxLayout(m_body);
    bodyColumn->setContentsMargins(16, 8, 16, 16);
    bodyColumn->addStretch(1);
    m_banner = new QWidget;
    auto *bannerRow = new QHBoxLayout(m_banner);
    bannerRow->setContentsMargins(0, 0, 0, 0);
    m_bannerText = makeLabel(QString(), TextRole::bodyMedium, Tone::error);
    m_bannerText->setObjectName(QStringLiteral("chat-status-banner"));
    m_resumeButton = new OvrelButton(ButtonKind::text, text(chat_page_text::resume));
    m_resumeButton->setObjectName(QStringLiteral("chat-resume-button"));
    connect(m_resumeButton, &QAbstractButton::clicked, this, [this] { resumeStream(); });
    bannerRow->addWidget(m_bannerText, 1);
    bannerRow->addWidget(m_resumeButton);
    bodyColumn->addWidget(m_banner);
    page->addWidget(m_body, 1);

    m_snackBar = new SnackBarHost(this);
}

void ChatPage::updateViews()
{
    if (m_disposed)
        return;
    const bool failed = !m_loading && m_loadError.has_value();
    m_progress->setVisible(m_loading);
    m_failure->setVisible(failed);
    m_failureText->setText(m_loadError.value_or(QString()));
    m_body->setVisible(!m_loading && !failed);
    m_title->setText(m_conversation ? m_conversation->title : QString());
    m_banner->setVisible(m_statusMessage.has_value());
    m_bannerText->setText(m_statusMessage.value_or(QString()));
    m_resumeButton->setVisible(m_statusMessage.has_value() && m_activeRunId.has_value());
}

void ChatPage::back()
{
    if (!m_navigator)
        return;
    if (m_navigator->canPop())
        m_navigator->pop();
    else
        m_navigator->go(QStringLiteral("/conversations"));
}

} // namespace ovrel
