#pragma once

#include "core/clock.h"
#include "features/ai_services/ai_service_connection.h"
#include "features/chat/composer_attachments.h"
#include "features/chat/emoji_models.h"
#include "features/chat/emoji_runtime.h"
#include "features/chat/emoji_views.h"
#include "features/chat/generation_run.h"
#include "features/chat/reload_coalescer.h"
#include "features/chat/stream_subscription.h"
#include "features/chat/turn_offers.h"
#include "features/chat/turn_view.h"
#include "model/chat_models.h"
#include "network/limit_timer.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <array>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <utility>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTextDocument;
class QToolButton;

namespace ovrel::test {
class ChatPageProbe;
}

namespace ovrel {

class AiServiceRepository;
class AttachmentRepository;
class ChatAttachmentPicker;
class ChatConversationWriter;
class ChatLoadError;
class ChatScrollController;
class ComposerPanel;
class ConversationRepository;
class EmojiRepository;
class FirstMessageEmpty;
class GenerationRun;
class IconButton;
class LinearProgressBar;
class Navigator;
class ProgressRing;
class SelectableListView;
class SnackBarHost;
class StreamError;
class TextClipboard;
class TranscriptDelegate;
class TurnRepository;
class UsageRepository;
struct BranchProgress;
struct EditProgress;
struct SessionGrantInput;

// What the route (or a test) hands to the chat screen.
struct ChatPageArguments
{
    QString conversationId;
    // The chat service's clients of the areas the screen uses.
    std::shared_ptr<ConversationRepository> conversationRepository;
    std::shared_ptr<TurnRepository> turnRepository;
    std::shared_ptr<AttachmentRepository> attachmentRepository;
    std::shared_ptr<EmojiRepository> emojiRepository;
    std::shared_ptr<AiServiceRepository> aiServiceRepository;
    // None while the program runs without the sync service; only a branch switch needs it.
    std::shared_ptr<ChatConversationWriter> mutationWriter;
    std::shared_ptr<UsageRepository> usageRepository;
    std::optional<ChatLaunchOptions> launchOptions;
    std::shared_ptr<ChatAttachmentPicker> attachmentPicker;
    // The system clipboard when empty.
    std::shared_ptr<TextClipboard> clipboard;
    std::chrono::milliseconds attachmentPollInterval{1000};
    int attachmentPollAttempts = 30;
    Navigator *navigator = nullptr;
    // The automatic reconnections of a broken event stream, by the number already made.
    std::array<std::chrono::milliseconds, 3> reconnectDelays{
        std::chrono::milliseconds(350), std::chrono::milliseconds(900), std::chrono::milliseconds(2000)};
    std::chrono::milliseconds scrollAnimation{220};
    // The reconnection timer and the pauses between reads of an attachment; precise QTimers when
    // empty.
    LimitTimerFactory timers;
    // The session image grant's expiry is counted from it; the system clock when empty.
    std::shared_ptr<const Clock> clock;
};

// The conversation's emoji sends by turn id, keys in the order they first appeared.
using EmojiSendGroups = QList<std::pair<QString, QList<EmojiSend>>>;

namespace chat_page_text {
inline constexpr const char *loadFailed = "聊天加载失败，请检查网络后重试。";
inline constexpr const char *attachmentsKept = "消息未发送，附件已保留。";
inline constexpr const char *sendFailed = "消息发送失败，请稍后重试。";
inline constexpr const char *resume = "继续接收";
inline constexpr const char *retry = "重试";
inline constexpr const char *nothingToCopy = "这条消息没有可复制的文字。";
inline constexpr const char *copied = "已复制消息。";
inline constexpr const char *copyFailed = "复制失败，请稍后重试。";
inline constexpr const char *quoted = "已引用这条消息。";
inline constexpr const char *editBranchName = "编辑后的消息";
inline constexpr const char *resendFailed = "消息重发失败，请稍后再试。";
inline constexpr const char *retryFailed = "重试失败，请稍后再试。";
inline constexpr const char *branchFailed = "分支创建失败，请稍后再试。";
inline constexpr const char *deleted = "消息已删除。";
inline constexpr const char *deleteFailed = "删除失败，请稍后重试。";
} // namespace chat_page_text

// One conversation: its turns, the live reply of a running generation, the composer and the smart
// emoji. Every field below is the screen's state; a state change sets fields and then calls
// updateViews() before it returns, so no press reaches a control that should be disabled. Stream
// callbacks and timers carry their run id and do nothing unless it is still the active run.
class ChatPage : public QWidget
{
    Q_OBJECT

public:
    explicit ChatPage(ChatPageArguments arguments, QWidget *parent = nullptr);
    ~ChatPage() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    friend class test::ChatPageProbe;
    using EmojiJobSubscription = StreamSubscription<EmojiImageGenerationEvent>;

    // Whether the page behind `self` is still shown: not destroyed and not being disposed.
    static bool shown(const QPointer<ChatPage> &self);

    // Loading and the choice of connection and model.
    QCoro::Task<void> load();
    void finishLoadWithError(QString message);
    std::optional<AiServiceConnection> initialConnection(const QList<AiServiceConnection> &connections) const;
    std::optional<AiServiceModel> initialModel(const std::optional<AiServiceConnection> &connection) const;
    static QList<AiServiceModel> usableModels(const std::optional<AiServiceConnection> &connection);
    static bool isUsableImageConnection(const AiServiceConnection &connection);
    void scrollToBottom();
    void showMessage(const QString &message);

    // Sending and the streamed reply.
    QCoro::Task<void> send();
    void beginGeneration(GenerationStart start, bool branch);
    // The update step of the run's signals: its state into the views.
    void applyRun();
    void resumeStream();
    // After a run's end and reload: offers the recommended sticker once.
    void offerSticker(const std::optional<QString> &candidate);
    // Asks the coalescer for a reload of the turns and waits for it.
    QCoro::Task<void> reloadTurns();
    // One read of the turns and emoji sends; false when a local change came after it began.
    QCoro::Task<bool> readTurns();
    static QCoro::Task<bool> nothingToRead();
    QCoro::Task<void> stopGeneration();

    // Smart emoji.
    QCoro::Task<QList<EmojiSend>> listEmojiSendsSilently();
    static EmojiSendGroups groupEmojiSends(const QList<EmojiSend> &sends);
    QCoro::Task<void> reloadEmojiSends();
    QCoro::Task<void> loadEmojiRuntime();
    void attachQueuedEmojiImageJob(const QString &jobId, const QString &turnId);
    QCoro::Task<void> requestEmojiGeneration(ChatTurn turn, bool suggested);

    // Turn actions. Each takes the turn as the transcript showed it.
    void copyTurn(const ChatTurn &turn);
    void quoteTurn(const ChatTurn &turn);
    QCoro::Task<void> editAndResend(ChatTurn turn);
    QCoro::Task<void> retryTurn(ChatTurn turn);
    QCoro::Task<void> createBranch(ChatTurn turn);
    // The steps a turn action's dialog runs while it stays open: none when done, else the message
    // the dialog shows. `done` keeps what an earlier attempt already saved, so a retry repeats
    // only the step that failed.
    QCoro::Task<std::optional<QString>> resendEdited(ChatTurn turn, QString edited,
                                                     std::shared_ptr<EditProgress> done);
    QCoro::Task<std::optional<QString>> branchFrom(ChatTurn turn, QString name,
                                                   std::shared_ptr<BranchProgress> done);
    QCoro::Task<void> showSwitchedBranch(QString name);
    QCoro::Task<void> deleteTurn(ChatTurn turn);
    void openGenerationRunUsage(const QString &generationRunId);
    void openConversationUsage();
    void finishTurnActionWithError(const QString &message);
    // When `error` is set: logs it, clears the pending action and shows the failure's own text, else
    // `fallback`, and answers that text; none otherwise.
    std::optional<QString> failTurnAction(const std::exception_ptr &error, const char *fallback);
    TurnOfferContext offerContext() const;
    TurnActionCallbacks turnCallbacks(const ChatTurn &turn, const TurnOffers &offers);

    // Composer (chat_page_composer.cpp).
    ComposerPanel *buildComposer();
    void updateComposer();
    bool canSendMessage() const;
    void chooseConnection(const QString &connectionId);
    void chooseModel(const QString &modelId);
    void chooseDisplayMode(ChatDisplayMode mode);
    void removeQuote();
    QCoro::Task<void> openAiSettings();

    // Smart emoji views and dialogs (chat_page_emoji.cpp).
    QCoro::Task<void> openEmojiSettings();
    QCoro::Task<void> toggleSessionImageGrant();
    // Run by the grant dialog while it stays open: none when the grant is open, else the message.
    QCoro::Task<std::optional<QString>> openSessionImageGrant(SessionGrantInput input);
    static EmojiImageOutputSpec emojiOutputSpec(const ImageGenerationSettings &settings);
    // The no-image-provider dialog; "使用现有表情" only with a turn.
    QCoro::Task<void> showNoImageProviderDialogFor(std::optional<ChatTurn> turn);
    QCoro::Task<void> sendExistingEmoji(ChatTurn turn);
    void trackEmojiImageJob(EmojiImageGenerationJob job);
    QCoro::Task<void> reviewGeneratedEmoji(EmojiAsset asset, EmojiReviewAction action);
    QCoro::Task<void> cancelEmojiGeneration(EmojiImageGenerationJob job);
    // The sticker views' handlers of a turn row.
    void bindEmojiViews(TurnViewData &data) const;
    // Made on first use, from the page's arguments.
    EmojiRuntime &emojiRuntime();
    // Mirrors the runtime's state into the fields the views are built from.
    void applyEmojiRuntime();
    std::shared_ptr<const Clock> m_clock;

    void buildViews();
    void buildAppBar(QWidget *bar);
    void updateViews();
    void updateAppBar();
    void updateTranscript();
    void back();

    // Arguments.
    QString m_conversationId;
    std::shared_ptr<ConversationRepository> m_conversationRepository;
    std::shared_ptr<TurnRepository> m_turnRepository;
    std::shared_ptr<AttachmentRepository> m_attachmentRepository;
    std::shared_ptr<EmojiRepository> m_emojiRepository;
    std::shared_ptr<AiServiceRepository> m_aiServiceRepository;
    std::shared_ptr<ChatConversationWriter> m_mutationWriter;
    std::shared_ptr<UsageRepository> m_usageRepository;
    std::optional<ChatLaunchOptions> m_launchOptions;
    std::shared_ptr<TextClipboard> m_clipboard;
    Navigator *m_navigator;
    std::chrono::milliseconds m_scrollAnimation;

    // State.
    std::unique_ptr<QTextDocument> m_composerController;
    std::unique_ptr<ChatScrollController> m_scrollController;
    // Always empty: the emoji runtime holds the job streams and ends them when it goes.
    std::map<QString, std::shared_ptr<EmojiJobSubscription>> m_emojiJobSubscriptions;
    // The smart emoji's own state and requests; the emoji fields below mirror its state.
    std::unique_ptr<EmojiRuntime> m_emojiRuntime;
    // The run being followed and the reloads of the turns; the page mirrors what its views show.
    std::shared_ptr<ReloadCoalescer> m_reloads;
    GenerationRun *m_run = nullptr;
    std::optional<Conversation> m_conversation;
    QList<ChatTurn> m_turns;
    EmojiSendGroups m_emojiSendsByTurn;
    QList<AiServiceConnection> m_chatConnections;
    QList<AiServiceConnection> m_imageConnections;
    std::optional<AiServiceConnection> m_selectedConnection;
    std::optional<AiServiceModel> m_selectedModel;
    std::optional<EmojiPreferences> m_emojiPreferences;
    std::optional<EmojiImageGenerationGrant> m_sessionImageGrant;
    std::map<QString, EmojiGenerationState> m_emojiGenerations;
    QSet<QString> m_suggestedEmojiTurnIds;
    std::optional<QString> m_emojiActionTurnId;
    bool m_sessionImageGrantBusy = false;
    ChatDisplayMode m_displayMode = ChatDisplayMode::natural;
    std::optional<QString> m_activeRunId;
    bool m_loading = true;
    bool m_sending = false;
    bool m_stopping = false;
    std::optional<QString> m_loadError;
    std::optional<QString> m_statusMessage;
    std::optional<ChatTurn> m_quotedTurn;
    std::optional<QString> m_pendingTurnActionId;
    // By turn id: the branch a branch action made but could not switch to, so that a later
    // attempt from that turn switches instead of making another one.
    std::map<QString, std::shared_ptr<BranchProgress>> m_unswitchedBranches;
    // The composer's attachments, their uploads and the service's checks.
    ComposerAttachments *m_attachments = nullptr;
    bool m_started = false;
    bool m_disposed = false;

    // Views.
    SnackBarHost *m_snackBar = nullptr;
    QLabel *m_title = nullptr;
    QWidget *m_usageBox = nullptr;
    IconButton *m_grantButton = nullptr;
    ProgressRing *m_grantRing = nullptr;
    IconButton *m_emojiSettingsButton = nullptr;
    IconButton *m_refreshButton = nullptr;
    QStackedWidget *m_stack = nullptr; // loading, failed, body
    ProgressRing *m_progress = nullptr;
    QWidget *m_failureSlot = nullptr;
    ChatLoadError *m_failure = nullptr;
    std::optional<QString> m_failureShown;
    QWidget *m_body = nullptr;
    LinearProgressBar *m_connectingBar = nullptr;
    QStackedWidget *m_transcriptStack = nullptr; // the empty view, the list
    QWidget *m_emptySlot = nullptr;
    FirstMessageEmpty *m_empty = nullptr;
    std::optional<QString> m_emptyTitle;
    std::unique_ptr<TranscriptDelegate> m_transcriptDelegate;
    SelectableListView *m_transcript = nullptr;
    // What the transcript was last built from; the turns are compared by sharing, not by value.
    struct TranscriptInputs
    {
        QList<ChatTurn> turns;
        EmojiSendGroups sends;
        TurnOfferContext context;
        std::optional<QString> busyAction;
        std::optional<QString> busyEmoji;
        std::optional<QString> liveTurnId;
        std::map<QString, EmojiGenerationState> generations;
    };
    std::optional<TranscriptInputs> m_transcriptInputs;

    // Composer views.
    ComposerPanel *m_composerPanel = nullptr;
};

} // namespace ovrel
