#include "features/chat/chat_page.h"

#include "core/async.h"
#include "core/failure.h"
#include "core/failure_log.h"
#include "core/log_categories.h"
#include "core/release_off_thread.h"
#include "core/when_all.h"
#include "features/ai_services/ai_service_repository.h"
#include "features/chat/chat_scroll_controller.h"
#include "features/chat/chat_status_views.h"
#include "features/chat/composer_panel.h"
#include "features/chat/transcript_delegate.h"
#include "features/chat_client/attachment_repository.h"
#include "features/chat_client/conversation_repository.h"
#include "features/chat_client/emoji_repository.h"
#include "features/chat_client/turn_repository.h"
#include "features/sync/sync_coordinator.h"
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
#include <QScrollBar>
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

// Brings the layouts of `widget` and of its shown descendants up to date, innermost first, so each
// one lays out with the sizes its contents want now.
void activateLayoutsWithin(QWidget *widget)
{
    for (QObject *child : widget->children())
        if (auto *inner = qobject_cast<QWidget *>(child); inner && !inner->isHidden() && !inner->isWindow())
            activateLayoutsWithin(inner);
    if (QLayout *own = widget->layout())
        own->activate();
}

} // namespace

ChatPage::ChatPage(ChatPageArguments arguments, QWidget *parent)
    : QWidget(parent), m_attachmentRepository(arguments.attachmentRepository),
      m_emojiRepository(arguments.emojiRepository), m_usageRepository(std::move(arguments.usageRepository)),
      m_navigator(arguments.navigator), m_scrollAnimation(arguments.scrollAnimation),
      m_liveFrames(std::move(arguments.liveFrames)), m_composerDocument(std::make_unique<QTextDocument>()),
      m_scrollController(std::make_unique<ChatScrollController>())
{
    SyncCoordinator *const coordinator = arguments.syncCoordinator;
    // The controller takes its share of the arguments; the views kept theirs above.
    m_controller = new ConversationController(
        std::move(static_cast<ConversationControllerArguments &>(arguments)), this);
    connect(m_controller, &ConversationController::changed, this, &ChatPage::updateViews);
    connect(m_controller, &ConversationController::message, this, &ChatPage::showMessage);
    connect(m_controller, &ConversationController::contentAdded, this, &ChatPage::scrollToBottom);
    connect(m_controller, &ConversationController::stickerOffered, this,
            [this](const ChatTurn &turn) { fireAndForget(lcChat(), requestEmojiGeneration(turn, true)); });
    if (coordinator) {
        m_controller->syncChanged(coordinator->syncEpoch());
        connect(coordinator, &SyncCoordinator::changed, this,
                [this, coordinator] { m_controller->syncChanged(coordinator->syncEpoch()); });
    }
    buildViews();
    updateViews();
}

ChatPage::~ChatPage()
{
    // Requests in flight run on; every continuation finds the page gone and drops its answer.
    m_disposed = true;
    delete std::exchange(m_controller, nullptr);
    m_scrollController.reset();
    releaseOffThread(std::exchange(m_transcriptInputs, std::nullopt));
}

bool ChatPage::shown(const QPointer<ChatPage> &self)
{
    return self && !self->m_disposed;
}

void ChatPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The message field takes the focus; while the conversation loads, the view stack holds it.
    focusShownPage(this, m_controller->state().loading ? static_cast<QWidget *>(m_stack)
                                                       : m_composerPanel->field());
    if (!m_started) {
        m_started = true;
        fireAndForget(lcChat(), m_controller->load());
        return;
    }
    // Back on the screen: sticker jobs whose streams were lost are read again.
    m_controller->emoji().refreshJobs();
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
    if (!m_disposed)
        m_snackBar->showMessage(message, SnackBarMode::replace);
}

QCoro::Task<void> ChatPage::send()
{
    QPointer<ChatPage> self(this);
    auto sending = m_controller->send(m_composerDocument->toPlainText().trimmed());
    const bool sent = co_await std::move(sending);
    if (sent && shown(self))
        m_composerDocument->clear();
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
    m_transcriptDelegate->setLiveFrames(m_liveFrames);
    m_transcript = new SelectableListView(m_transcriptDelegate.get());
    m_transcript->setObjectName(QStringLiteral("chat-message-list"));
    m_transcript->setAccessibleName(QStringLiteral("消息记录"));
    m_transcript->verticalScrollBar()->setAccessibleName(QStringLiteral("消息记录滚动条"));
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
    auto *backButton = new IconButton(backGlyph, QStringLiteral("返回会话"));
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
    auto *usage = new IconButton(usageGlyph, QStringLiteral("当前会话用量"));
    usage->setObjectName(QStringLiteral("chat-usage-button"));
    connect(usage, &QAbstractButton::clicked, this, [this] { openConversationUsage(); });
    usageCentre->addWidget(usage, 0, Qt::AlignCenter);
    row->addWidget(m_usageBox);

    m_grantButton = new IconButton(grantOffGlyph, QStringLiteral("开启本会话自动生图"));
    m_grantButton->setObjectName(QStringLiteral("chat-session-image-grant-button"));
    connect(m_grantButton, &QAbstractButton::clicked, this,
            [this] { fireAndForget(lcChat(), toggleSessionImageGrant()); });
    auto *grantCentre = new QHBoxLayout(m_grantButton);
    grantCentre->setContentsMargins(0, 0, 0, 0);
    m_grantRing = new ProgressRing(18, 2);
    grantCentre->addWidget(m_grantRing, 0, Qt::AlignCenter);
    row->addWidget(m_grantButton);

    m_emojiSettingsButton = new IconButton(emojiSettingsGlyph, QStringLiteral("智能表情设置"));
    m_emojiSettingsButton->setObjectName(QStringLiteral("chat-emoji-settings-button"));
    connect(m_emojiSettingsButton, &QAbstractButton::clicked, this,
            [this] { fireAndForget(lcChat(), openEmojiSettings()); });
    row->addWidget(m_emojiSettingsButton);

    m_refreshButton = new IconButton(refreshGlyph, QStringLiteral("刷新消息"));
    m_refreshButton->setObjectName(QStringLiteral("chat-refresh-button"));
    m_refreshButton->setShortcut(QKeySequence::Refresh);
    connect(m_refreshButton, &QAbstractButton::clicked, this,
            [this] { fireAndForget(lcChat(), m_controller->reload()); });
    row->addWidget(m_refreshButton);
    row->addSpacing(4);
}

void ChatPage::updateViews()
{
    if (m_disposed || !m_controller)
        return;
    const ConversationState &state = m_controller->state();
    const bool failed = !state.loading && state.loadError.has_value();
    if (failed && m_failureShown != state.loadError) {
        delete m_failure;
        m_failure = new ChatLoadError(
            *state.loadError, [this] { fireAndForget(lcChat(), m_controller->load()); }, m_failureSlot);
        m_failureSlot->layout()->addWidget(m_failure);
        m_failure->show();
        m_failureShown = state.loadError;
    }
    m_stack->setCurrentIndex(state.loading ? 0 : failed ? 1 : 2);
    m_connectingBar->setVisible(m_controller->run().state().connecting);
    updateAppBar();
    updateComposer();
    if (!state.loading && !failed) {
        // The transcript lays its rows out at the size the page gives it once the bars and the
        // composer changed, not at the one before and then again: the composer's own layouts first
        // (a control shown or hidden reaches the page a turn of the event loop per level), then
        // the page's down to the transcript.
        activateLayoutsWithin(m_composerPanel);
        for (QWidget *level : {static_cast<QWidget *>(this), static_cast<QWidget *>(m_stack), m_body})
            if (QLayout *levelLayout = level->layout())
                levelLayout->activate();
        updateTranscript();
        passFocusOn(m_stack, m_composerPanel->field());
    }
}

void ChatPage::updateAppBar()
{
    const ConversationState &state = m_controller->state();
    const EmojiRuntimeState &emoji = m_controller->emoji().state();
    static_cast<ElidedTitle *>(m_title)->setFullText(state.conversation ? state.conversation->title
                                                                        : QStringLiteral("聊天"));
    m_usageBox->setVisible(!state.loading);
    const bool grantOffered =
        emoji.preferences &&
        emoji.preferences->generationAuthorizationMode == EmojiGenerationAuthorizationMode::allowSession &&
        emoji.preferences->automaticGenerationEnabled;
    m_grantButton->setVisible(grantOffered);
    const bool granted =
        emoji.sessionGrant && emoji.sessionGrant->status == EmojiImageGenerationGrantStatus::active;
    m_grantButton->setCodePoint(emoji.grantBusy ? U'\0' : granted ? grantOnGlyph : grantOffGlyph);
    m_grantButton->setToolTipText(granted ? QStringLiteral("关闭本会话自动生图")
                                          : QStringLiteral("开启本会话自动生图"));
    m_grantButton->setEnabled(!emoji.grantBusy);
    m_grantRing->setVisible(emoji.grantBusy);
    m_emojiSettingsButton->setVisible(!state.loading);
    m_refreshButton->setVisible(!state.loading);
    m_refreshButton->setEnabled(!m_controller->isRunActive());
}

void ChatPage::updateTranscript()
{
    const ConversationState &state = m_controller->state();
    const GenerationRunState &run = m_controller->run().state();
    const EmojiRuntimeState &emoji = m_controller->emoji().state();
    const std::optional<QString> liveTurnId = m_controller->liveTurnId();
    const bool liveShown = liveTurnId.has_value();
    if (state.turns.isEmpty() && !liveShown) {
        const QString title = state.conversation ? state.conversation->title : QString();
        const bool archived =
            state.conversation && state.conversation->status == ConversationStatus::archived;
        if (m_emptyShown != std::pair(title, archived)) {
            delete m_empty;
            m_empty = new FirstMessageEmpty(title, archived, m_emptySlot);
            m_emptySlot->layout()->addWidget(m_empty);
            m_empty->show();
            m_emptyShown = std::pair(title, archived);
        }
        m_transcriptStack->setCurrentIndex(0);
    } else {
        m_transcriptStack->setCurrentIndex(1);
    }

    // A delta of the live reply changes nothing else: the turns are rebuilt only when an input did.
    TranscriptInputs inputs{state.turns,
                            state.emojiSends,
                            m_controller->offerContext(),
                            state.pendingTurnActionId,
                            emoji.actionId,
                            liveTurnId,
                            {}};
    inputs.generations = emoji.generations;
    const bool same = m_transcriptInputs && m_transcriptInputs->turns.isSharedWith(inputs.turns) &&
                      m_transcriptInputs->sends.isSharedWith(inputs.sends) &&
                      m_transcriptInputs->context == inputs.context &&
                      m_transcriptInputs->busyAction == inputs.busyAction &&
                      m_transcriptInputs->busyEmoji == inputs.busyEmoji &&
                      m_transcriptInputs->generations == inputs.generations;
    if (!same) {
        QHash<QString, const QList<EmojiSend> *> sendsOf;
        for (const auto &[turnId, sends] : std::as_const(state.emojiSends))
            sendsOf.insert(turnId, &sends);
        const auto offersOf = [&](const ChatTurn &turn, bool hasGeneration) {
            // A reply kept from its run is only copied until the service lists it.
            return m_controller->isUnconfirmedReply(turn.id)
                       ? TurnOffers{}
                       : offeredTurnActions(inputs.context, turn, hasGeneration);
        };
        // A row whose turn, stickers, busy flag and offers are what it has keeps its data and view.
        const auto keeps = [&](const TurnViewData &kept) {
            const ChatTurn &turn = kept.turn;
            const QList<EmojiSend> *sends = sendsOf.value(turn.id);
            if (sends ? !(kept.emojiSends == *sends) : !kept.emojiSends.isEmpty())
                return false;
            const auto generation = emoji.generations.find(turn.id);
            const bool hasGeneration = generation != emoji.generations.end();
            if (kept.hasEmojiGeneration != hasGeneration ||
                kept.busy != (state.pendingTurnActionId == turn.id || emoji.actionId == turn.id))
                return false;
            if (hasGeneration
                    ? !(kept.emojiGeneration == generation->second) || kept.emojiBusyId != emoji.actionId
                    : kept.emojiGeneration.has_value())
                return false;
            const TurnOffers offers = offersOf(turn, hasGeneration);
            for (TurnMenuAction action : turnMenuOrder)
                if (offers.offers(action) != kept.callbacks.offers(action))
                    return false;
            return true;
        };
        // Made when a view is bound to the row, from the state then (the rows are brought to every
        // change of it).
        const auto make = [this](const ChatTurn &turn, const TurnActionCallbacks *kept) {
            const ConversationState &now = m_controller->state();
            const EmojiRuntimeState &emojiNow = m_controller->emoji().state();
            TurnViewData data;
            data.turn = turn;
            for (const auto &[turnId, sends] : now.emojiSends)
                if (turnId == turn.id)
                    data.emojiSends = sends;
            data.hasEmojiGeneration = emojiNow.generations.count(turn.id) > 0;
            data.busy = now.pendingTurnActionId == turn.id || emojiNow.actionId == turn.id;
            // A reply kept from its run is only copied until the service lists it.
            const TurnOffers offers =
                m_controller->isUnconfirmedReply(turn.id)
                    ? TurnOffers{}
                    : offeredTurnActions(m_controller->offerContext(), turn, data.hasEmojiGeneration);
            data.callbacks = turnCallbacks(turn, offers, kept);
            data.attachmentClient = m_attachmentRepository.get();
            data.emojiClient = m_emojiRepository.get();
            bindEmojiViews(data);
            return data;
        };
        m_transcriptDelegate->updateTurns(state.turns, keeps, make);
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

TurnActionCallbacks ChatPage::turnCallbacks(const ChatTurn &turn, const TurnOffers &offers,
                                            const TurnActionCallbacks *kept)
{
    // Every callback of a row holds the one copy of its turn; those of actions the row already
    // offered for the same turn are taken over.
    std::shared_ptr<const ChatTurn> shared;
    TurnActionCallbacks callbacks;
    for (TurnMenuAction action : turnMenuOrder) {
        if (!offers.offers(action))
            continue;
        if (kept && kept->offers(action)) {
            callbacks.of(action) = kept->of(action);
            continue;
        }
        if (!shared)
            shared = std::make_shared<const ChatTurn>(turn);
        callbacks.of(action) = turnAction(action, shared);
    }
    return callbacks;
}

std::function<void()> ChatPage::turnAction(TurnMenuAction action, std::shared_ptr<const ChatTurn> turn)
{
    switch (action) {
    case TurnMenuAction::copy:
        return [this, turn] { m_controller->copyTurn(*turn); };
    case TurnMenuAction::quote:
        return [this, turn] { m_controller->quoteTurn(*turn); };
    case TurnMenuAction::edit:
        return [this, turn] { fireAndForget(lcChat(), editAndResend(*turn)); };
    case TurnMenuAction::retry:
        return [this, turn] { fireAndForget(lcChat(), m_controller->retryTurn(*turn)); };
    case TurnMenuAction::emoji:
        return [this, turn] { fireAndForget(lcChat(), requestEmojiGeneration(*turn, false)); };
    case TurnMenuAction::usage:
        // Offered only for a reply with its run.
        return [this, runId = turn->generationRunId.value_or(QString())] { openGenerationRunUsage(runId); };
    case TurnMenuAction::branch:
        return [this, turn] { fireAndForget(lcChat(), createBranch(*turn)); };
    case TurnMenuAction::remove:
        return [this, turn] { fireAndForget(lcChat(), deleteTurn(*turn)); };
    }
    return {};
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
