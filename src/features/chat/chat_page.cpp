#include "features/chat/chat_page.h"

#include "core/async.h"
#include "core/failure.h"
#include "core/failure_log.h"
#include "core/text.h"
#include "core/when_all.h"
#include "features/ai_services/ai_service_repository.h"
#include "features/chat/attachment_repository.h"
#include "features/chat/chat_log.h"
#include "features/chat/chat_scroll_controller.h"
#include "features/chat/chat_status_views.h"
#include "features/chat/composer_panel.h"
#include "features/chat/conversation_repository.h"
#include "features/chat/emoji_repository.h"
#include "features/chat/generation_run.h"
#include "features/chat/transcript_delegate.h"
#include "features/chat/turn_repository.h"
#include "navigation/navigator.h"
#include "platform/clipboard.h"
#include "theme/styling.h"
#include "widgets/buttons.h"
#include "widgets/focus.h"
#include "widgets/linear_progress_bar.h"
#include "widgets/markdown/selectable_list_view.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"
#include "widgets/snack_bar_host.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace ovrel {
namespace {

inline constexpr char32_t backGlyph = 0xE048;          // arrow-left
inline constexpr char32_t usageGlyph = 0xE2A3;         // chart-column
inline constexpr char32_t grantOffGlyph = 0xE1C0;      // image-off
inline constexpr char32_t grantOnGlyph = 0xE0F6;       // image
inline constexpr char32_t emojiSettingsGlyph = 0xE164; // smile
inline constexpr char32_t refreshGlyph = 0xE145;       // refresh-cw

// The conversation's title on one line, cut with an ellipsis.
class ElidedTitle final : public QLabel
{
public:
    ElidedTitle()
    {
        setTextRole(this, TextRole::titleLarge);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setTextFormat(Qt::PlainText);
    }
    void setFullText(const QString &full)
    {
        if (full == m_full)
            return;
        m_full = full;
        setToolTip(full);
        elide();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() { setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, width()))); }
    QString m_full;
};

} // namespace

ChatPage::ChatPage(ChatPageArguments arguments, QWidget *parent)
    : QWidget(parent),
      m_clock(arguments.clock ? std::move(arguments.clock) : std::make_shared<const SystemClock>()),
      m_conversationId(std::move(arguments.conversationId)),
      m_conversationRepository(std::move(arguments.conversationRepository)),
      m_turnRepository(std::move(arguments.turnRepository)),
      m_attachmentRepository(std::move(arguments.attachmentRepository)),
      m_emojiRepository(std::move(arguments.emojiRepository)),
      m_aiServiceRepository(std::move(arguments.aiServiceRepository)),
      m_mutationWriter(std::move(arguments.mutationWriter)),
      m_usageRepository(std::move(arguments.usageRepository)),
      m_launchOptions(std::move(arguments.launchOptions)),
      m_clipboard(arguments.clipboard ? std::move(arguments.clipboard) : std::make_shared<SystemClipboard>()),
      m_navigator(arguments.navigator), m_scrollAnimation(arguments.scrollAnimation),
      m_composerController(std::make_unique<QTextDocument>()),
      m_scrollController(std::make_unique<ChatScrollController>())
{
    QPointer<ChatPage> self(this);
    m_reloads = std::make_shared<ReloadCoalescer>(
        [self]() -> QCoro::Task<bool> { return shown(self) ? self->readTurns() : nothingToRead(); });
    m_run = new GenerationRun(m_turnRepository, m_reloads, arguments.reconnectDelays, arguments.timers, this);
    connect(m_run, &GenerationRun::changed, this, &ChatPage::applyRun);
    connect(m_run, &GenerationRun::eventApplied, this, [this] { scrollToBottom(); });
    connect(m_run, &GenerationRun::statusMessage, this, [this](const std::optional<QString> &message) {
        // Every applied event clears the banner; most find none to clear.
        if (m_statusMessage == message)
            return;
        m_statusMessage = message;
        updateViews();
    });
    connect(m_run, &GenerationRun::emojiSent, this, [this] { fireAndForget(lcChat(), reloadEmojiSends()); });
    connect(
        m_run, &GenerationRun::emojiGenerationQueued, this,
        [this](const QString &jobId, const QString &turnId) { attachQueuedEmojiImageJob(jobId, turnId); });
    connect(m_run, &GenerationRun::finished, this, &ChatPage::offerSticker);
    ComposerAttachments::Settings attachmentSettings;
    attachmentSettings.pollInterval = arguments.attachmentPollInterval;
    attachmentSettings.pollAttempts = arguments.attachmentPollAttempts;
    attachmentSettings.timers = arguments.timers;
    m_attachments = new ComposerAttachments(m_attachmentRepository, std::move(arguments.attachmentPicker),
                                            std::move(attachmentSettings), this);
    connect(m_attachments, &ComposerAttachments::changed, this, [this] { updateViews(); });
    connect(m_attachments, &ComposerAttachments::message, this, &ChatPage::showMessage);
    buildViews();
    updateViews();
}

ChatPage::~ChatPage()
{
    // Requests in flight run on; every continuation finds the page gone and drops its answer.
    m_disposed = true;
    m_run->abandon();
    const auto jobs = std::exchange(m_emojiJobSubscriptions, {});
    for (const auto &[jobId, subscription] : jobs)
        subscription->cancel();
    m_composerController.reset();
    m_scrollController.reset();
    // Unsent attachments are discarded; those of the message being created wait for its answer.
    m_attachments->close();
}

bool ChatPage::shown(const QPointer<ChatPage> &self)
{
    return self && !self->m_disposed;
}

void ChatPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The message field takes the focus; while the conversation loads, the view stack holds it.
    focusShownPage(this, m_loading ? static_cast<QWidget *>(m_stack) : m_composerPanel->field());
    if (!m_started) {
        m_started = true;
        fireAndForget(lcChat(), load());
    }
}

// ---- Loading -------------------------------------------------------------------------------

QCoro::Task<void> ChatPage::load()
{
    QPointer<ChatPage> self(this);
    m_loading = true;
    m_loadError.reset();
    updateViews();

    const std::shared_ptr<ConversationRepository> conversationClient = m_conversationRepository;
    const std::shared_ptr<TurnRepository> turnClient = m_turnRepository;
    const std::shared_ptr<AiServiceRepository> ai = m_aiServiceRepository;
    const QString conversationId = m_conversationId;
    std::exception_ptr failure;
    std::optional<std::tuple<Conversation, QList<ChatTurn>, QList<AiServiceConnection>, QList<EmojiSend>>>
        read;
    try {
        auto reads =
            whenAll(conversationClient->getConversation(conversationId),
                    turnClient->listTurns(conversationId), ai->listConnections(), listEmojiSendsSilently());
        read.emplace(co_await std::move(reads));
    } catch (...) {
        failure = std::current_exception();
        logFailure(lcChat(), "chat not loaded", failure);
    }
    if (!shown(self))
        co_return;
    if (failure) {
        finishLoadWithError(userTextOf(failure, text(chat_page_text::loadFailed)));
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
    fireAndForget(lcChat(), loadEmojiRuntime());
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
    const std::optional<QList<QString>> recordIds = m_attachments->recordIds();
    if (!recordIds || (markdown.isEmpty() && recordIds->isEmpty()) || !m_conversation ||
        !m_selectedConnection || !m_selectedModel || m_activeRunId)
        co_return;
    const QList<QString> attachmentIds = *recordIds;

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
    const std::shared_ptr<TurnRepository> repository = m_turnRepository;
    // The objects themselves: the answer decides them even when the page has gone meanwhile.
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

    if (start)
        attachments.markSent();
    if (!shown(self)) {
        // The page closed while the message was created: a message that was not created leaves
        // nothing behind on the service.
        if (failure)
            attachments.discardUnsent();
        co_return;
    }

    if (start) {
        m_composerController->clear();
        m_attachments->endSend(true);
        beginGeneration(std::move(*start), false);
        co_return;
    }
    m_attachments->endSend(false);
    // Only the service's own reason says that the attachments stayed.
    const QString reason = userTextOf(failure, QString());
    m_statusMessage = reason.isEmpty()          ? text(chat_page_text::sendFailed)
                      : attachmentIds.isEmpty() ? reason
                                                : text(chat_page_text::attachmentsKept) + reason;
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
    m_sending = false;
    m_run->begin(start.generationRunId, start.outputTurnId);
    applyRun();
    scrollToBottom();
}

void ChatPage::applyRun()
{
    const GenerationRunState &run = m_run->state();
    m_activeRunId = run.runId;
    m_stopping = run.stopping;
    updateViews();
}

void ChatPage::resumeStream()
{
    m_run->resume();
}

void ChatPage::offerSticker(const std::optional<QString> &candidate)
{
    if (m_disposed || !candidate || m_suggestedEmojiTurnIds.contains(*candidate))
        return;
    // A reply is offered a sticker at most once while the page lives.
    m_suggestedEmojiTurnIds.insert(*candidate);
    for (const ChatTurn &turn : std::as_const(m_turns))
        if (turn.id == *candidate) {
            fireAndForget(lcChat(), requestEmojiGeneration(turn, true));
            break;
        }
}

QCoro::Task<void> ChatPage::reloadTurns()
{
    return ReloadCoalescer::finished(m_reloads->request());
}

QCoro::Task<bool> ChatPage::nothingToRead()
{
    co_return true;
}

QCoro::Task<bool> ChatPage::readTurns()
{
    QPointer<ChatPage> self(this);
    const std::shared_ptr<TurnRepository> repository = m_turnRepository;
    // The list as this read found it: a local change replaces or detaches it.
    const QList<ChatTurn> before = m_turns;
    std::optional<std::tuple<QList<ChatTurn>, QList<EmojiSend>>> read;
    std::optional<QString> failure;
    try {
        auto reads = whenAll(repository->listTurns(m_conversationId), listEmojiSendsSilently());
        read.emplace(co_await std::move(reads));
    } catch (...) {
        logFailure(lcChat(), "turn reload", std::current_exception());
        // A failure without a text of its own shows nothing; the next reload tries again.
        if (QString reason = userTextOf(QString()); !reason.isEmpty())
            failure = std::move(reason);
    }
    if (!shown(self) || (!read && !failure))
        co_return true;
    if (failure) {
        // A running run reloads when it ends; its banner matters more.
        if (!m_activeRunId) {
            m_statusMessage = failure;
            updateViews();
        }
        co_return true;
    }
    // Read before the message just sent (or a turn just removed) existed: it would undo it.
    if (!m_turns.isSharedWith(before))
        co_return false;
    auto &[turns, sends] = *read;
    m_turns = std::move(turns);
    m_emojiSendsByTurn = groupEmojiSends(sends);
    updateViews();
    scrollToBottom();
    co_return true;
}

QCoro::Task<void> ChatPage::stopGeneration()
{
    return m_run->stop();
}

// ---- Views ---------------------------------------------------------------------------------

void ChatPage::buildViews()
{
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto *bar = new QWidget;
    buildAppBar(bar);
    page->addWidget(bar);

    m_stack = new QStackedWidget;
    page->addWidget(m_stack, 1);

    auto *loading = new QWidget;
    auto *loadingColumn = new QVBoxLayout(loading);
    m_progress = new ProgressRing(32, 3);
    m_progress->setObjectName(QStringLiteral("chat-loading"));
    loadingColumn->addWidget(m_progress, 0, Qt::AlignCenter);
    m_stack->addWidget(loading);

    // The failed load is built for each failure text.
    m_failureSlot = new QWidget;
    auto *failureColumn = new QVBoxLayout(m_failureSlot);
    failureColumn->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_failureSlot);

    m_body = new QWidget;
    auto *bodyColumn = new QVBoxLayout(m_body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);
    m_connectingBar = new LinearProgressBar;
    m_connectingBar->setObjectName(QStringLiteral("chat-connecting"));
    bodyColumn->addWidget(m_connectingBar);

    m_transcriptStack = new QStackedWidget;
    m_emptySlot = new QWidget;
    auto *emptyColumn = new QVBoxLayout(m_emptySlot);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    m_transcriptStack->addWidget(m_emptySlot);
    m_transcriptDelegate = std::make_unique<TranscriptDelegate>();
    m_transcript = new SelectableListView(m_transcriptDelegate.get());
    m_transcript->setObjectName(QStringLiteral("chat-message-list"));
    m_transcript->setFrameShape(QFrame::NoFrame);
    m_transcriptStack->addWidget(m_transcript);
    m_scrollController->attach(m_transcript);
    bodyColumn->addWidget(m_transcriptStack, 1);

    m_composerPanel = buildComposer();
    bodyColumn->addWidget(m_composerPanel);
    m_stack->addWidget(m_body);

    m_snackBar = new SnackBarHost(this);
}

void ChatPage::buildAppBar(QWidget *bar)
{
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(0);
    auto *backButton = new IconButton(backGlyph, text("返回会话"));
    backButton->setObjectName(QStringLiteral("chat-back-button"));
    connect(backButton, &QAbstractButton::clicked, this, [this] { back(); });
    row->addWidget(backButton);
    row->addSpacing(8);
    m_title = new ElidedTitle;
    m_title->setObjectName(QStringLiteral("chat-title"));
    row->addWidget(m_title, 1);

    m_usageBox = new QWidget;
    m_usageBox->setFixedSize(48, 48);
    auto *usageCentre = new QHBoxLayout(m_usageBox);
    usageCentre->setContentsMargins(0, 0, 0, 0);
    auto *usage = new IconButton(usageGlyph, text("当前会话用量"));
    usage->setObjectName(QStringLiteral("chat-usage-button"));
    connect(usage, &QAbstractButton::clicked, this, [this] { openConversationUsage(); });
    usageCentre->addWidget(usage, 0, Qt::AlignCenter);
    row->addWidget(m_usageBox);

    m_grantButton = new IconButton(grantOffGlyph, text("开启本会话自动生图"));
    m_grantButton->setObjectName(QStringLiteral("chat-session-image-grant-button"));
    connect(m_grantButton, &QAbstractButton::clicked, this,
            [this] { fireAndForget(lcChat(), toggleSessionImageGrant()); });
    auto *grantCentre = new QHBoxLayout(m_grantButton);
    grantCentre->setContentsMargins(0, 0, 0, 0);
    m_grantRing = new ProgressRing(18, 2);
    grantCentre->addWidget(m_grantRing, 0, Qt::AlignCenter);
    row->addWidget(m_grantButton);

    m_emojiSettingsButton = new IconButton(emojiSettingsGlyph, text("智能表情设置"));
    m_emojiSettingsButton->setObjectName(QStringLiteral("chat-emoji-settings-button"));
    connect(m_emojiSettingsButton, &QAbstractButton::clicked, this,
            [this] { fireAndForget(lcChat(), openEmojiSettings()); });
    row->addWidget(m_emojiSettingsButton);

    m_refreshButton = new IconButton(refreshGlyph, text("刷新消息"));
    m_refreshButton->setObjectName(QStringLiteral("chat-refresh-button"));
    m_refreshButton->setShortcut(QKeySequence::Refresh);
    connect(m_refreshButton, &QAbstractButton::clicked, this,
            [this] { fireAndForget(lcChat(), reloadTurns()); });
    row->addWidget(m_refreshButton);
    row->addSpacing(4);
}

void ChatPage::updateViews()
{
    if (m_disposed)
        return;
    const bool failed = !m_loading && m_loadError.has_value();
    if (failed && m_failureShown != m_loadError) {
        delete m_failure;
        m_failure = new ChatLoadError(
            *m_loadError, [this] { fireAndForget(lcChat(), load()); }, m_failureSlot);
        m_failureSlot->layout()->addWidget(m_failure);
        m_failure->show();
        m_failureShown = m_loadError;
    }
    m_stack->setCurrentIndex(m_loading ? 0 : failed ? 1 : 2);
    m_connectingBar->setVisible(m_run->state().connecting);
    updateAppBar();
    updateComposer();
    if (!m_loading && !failed) {
        // The transcript lays its rows out at the size the page gives it once the bars and the
        // composer above changed, not at the one before and then again.
        if (QLayout *pageLayout = layout())
            pageLayout->activate();
        updateTranscript();
        passFocusOn(m_stack, m_composerPanel->field());
    }
}

void ChatPage::updateAppBar()
{
    static_cast<ElidedTitle *>(m_title)->setFullText(m_conversation ? m_conversation->title : text("聊天"));
    m_usageBox->setVisible(!m_loading);
    const bool grantOffered =
        m_emojiPreferences &&
        m_emojiPreferences->generationAuthorizationMode == EmojiGenerationAuthorizationMode::allowSession &&
        m_emojiPreferences->automaticGenerationEnabled;
    m_grantButton->setVisible(grantOffered);
    const bool granted =
        m_sessionImageGrant && m_sessionImageGrant->status == EmojiImageGenerationGrantStatus::active;
    m_grantButton->setCodePoint(m_sessionImageGrantBusy ? U'\0' : granted ? grantOnGlyph : grantOffGlyph);
    m_grantButton->setToolTipText(text(granted ? "关闭本会话自动生图" : "开启本会话自动生图"));
    m_grantButton->setEnabled(!m_sessionImageGrantBusy);
    m_grantRing->setVisible(m_sessionImageGrantBusy);
    m_emojiSettingsButton->setVisible(!m_loading);
    m_refreshButton->setVisible(!m_loading);
    m_refreshButton->setEnabled(!m_activeRunId);
}

TurnOfferContext ChatPage::offerContext() const
{
    TurnOfferContext context;
    if (m_conversation)
        context.conversationStatus = m_conversation->status;
    context.connectionSelected = m_selectedConnection.has_value();
    context.modelSelected = m_selectedModel.has_value();
    context.runActive = m_activeRunId.has_value();
    context.sending = m_sending;
    context.turnActionPending = m_pendingTurnActionId.has_value();
    return context;
}

void ChatPage::updateTranscript()
{
    const GenerationRunState &run = m_run->state();
    const bool liveShown =
        run.runId && std::none_of(m_turns.cbegin(), m_turns.cend(), [&run](const ChatTurn &turn) {
            return run.outputTurnId && turn.id == *run.outputTurnId;
        });
    if (m_turns.isEmpty() && !liveShown) {
        const QString title = m_conversation ? m_conversation->title : QString();
        if (m_emptyTitle != title) {
            delete m_empty;
            m_empty = new FirstMessageEmpty(title, m_emptySlot);
            m_emptySlot->layout()->addWidget(m_empty);
            m_empty->show();
            m_emptyTitle = title;
        }
        m_transcriptStack->setCurrentIndex(0);
    } else {
        m_transcriptStack->setCurrentIndex(1);
    }

    // A delta of the live reply changes nothing else: the turns are rebuilt only when an input did.
    TranscriptInputs inputs{m_turns,
                            m_emojiSendsByTurn,
                            offerContext(),
                            m_pendingTurnActionId,
                            m_emojiActionTurnId,
                            liveShown ? run.outputTurnId : std::nullopt,
                            {}};
    inputs.generations = m_emojiGenerations;
    const bool same = m_transcriptInputs && m_transcriptInputs->turns.isSharedWith(inputs.turns) &&
                      m_transcriptInputs->sends.isSharedWith(inputs.sends) &&
                      m_transcriptInputs->context == inputs.context &&
                      m_transcriptInputs->busyAction == inputs.busyAction &&
                      m_transcriptInputs->busyEmoji == inputs.busyEmoji &&
                      m_transcriptInputs->generations == inputs.generations;
    if (!same) {
        QHash<QString, const QList<EmojiSend> *> sendsOf;
        for (const auto &[turnId, sends] : std::as_const(m_emojiSendsByTurn))
            sendsOf.insert(turnId, &sends);
        QList<TurnViewData> rows;
        rows.reserve(m_turns.size());
        for (const ChatTurn &turn : std::as_const(m_turns)) {
            TurnViewData data;
            data.turn = turn;
            if (const QList<EmojiSend> *sends = sendsOf.value(turn.id))
                data.emojiSends = *sends;
            data.hasEmojiGeneration = m_emojiGenerations.count(turn.id) > 0;
            data.busy = m_pendingTurnActionId == turn.id || m_emojiActionTurnId == turn.id;
            data.callbacks =
                turnCallbacks(turn, offeredTurnActions(inputs.context, turn, data.hasEmojiGeneration));
            data.attachmentClient = m_attachmentRepository.get();
            data.emojiClient = m_emojiRepository.get();
            bindEmojiViews(data);
            rows.append(std::move(data));
        }
        m_transcriptDelegate->setTurns(std::move(rows));
        m_transcriptInputs = std::move(inputs);
    }
    const bool liveBefore = m_transcriptDelegate->showsLive();
    if (liveShown) {
        QMap<int, QString> bubbles;
        for (const auto &[index, bubbleText] : run.bubbles)
            bubbles.insert(int(index), bubbleText);
        m_transcriptDelegate->setLive(std::move(bubbles));
    } else {
        m_transcriptDelegate->setLive(std::nullopt);
    }
    // A delta changes the live reply, the last row, alone.
    if (same && liveBefore && liveShown)
        m_transcript->reloadRow(m_transcriptDelegate->count() - 1);
    else
        m_transcript->reload();
}

TurnActionCallbacks ChatPage::turnCallbacks(const ChatTurn &turn, const TurnOffers &offers)
{
    TurnActionCallbacks callbacks;
    callbacks.onCopy = [this, turn] { copyTurn(turn); };
    if (offers.quote)
        callbacks.onQuote = [this, turn] { quoteTurn(turn); };
    if (offers.edit)
        callbacks.onEdit = [this, turn] { fireAndForget(lcChat(), editAndResend(turn)); };
    if (offers.retry)
        callbacks.onRetry = [this, turn] { fireAndForget(lcChat(), retryTurn(turn)); };
    if (offers.emoji)
        callbacks.onEmoji = [this, turn] { fireAndForget(lcChat(), requestEmojiGeneration(turn, false)); };
    if (offers.usage && turn.generationRunId)
        callbacks.onUsage = [this, runId = *turn.generationRunId] { openGenerationRunUsage(runId); };
    if (offers.branch)
        callbacks.onBranch = [this, turn] { fireAndForget(lcChat(), createBranch(turn)); };
    if (offers.remove)
        callbacks.onDelete = [this, turn] { fireAndForget(lcChat(), deleteTurn(turn)); };
    return callbacks;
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

#include "moc_chat_page.cpp"
