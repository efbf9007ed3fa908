#pragma once

#include "core/clock.h"
#include "features/ai_services/ai_service_connection.h"
#include "features/chat/conversation_controller.h"
#include "features/chat/emoji_runtime.h"
#include "features/chat/emoji_views.h"
#include "features/chat/turn_offers.h"
#include "features/chat/turn_view.h"
#include "features/chat_client/emoji_models.h"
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

namespace ovrel {

class AttachmentRepository;
class ChatLoadError;
class ChatScrollController;
class ComposerPanel;
class EmojiRepository;
class FirstMessageEmpty;
class IconButton;
class LinearProgressBar;
class Navigator;
class ProgressRing;
class SelectableListView;
class SnackBarHost;
class StreamError;
class SyncCoordinator;
class TranscriptDelegate;
class UsageRepository;
struct SessionGrantInput;

// What the route (or a test) hands to the chat screen: what its controller needs, and what only
// the views use.
struct ChatPageArguments : ConversationControllerArguments
{
    // The open conversation reloads when the synchronised data moves on; none without sync.
    SyncCoordinator *syncCoordinator = nullptr;
    std::shared_ptr<UsageRepository> usageRepository;
    Navigator *navigator = nullptr;
    std::chrono::milliseconds scrollAnimation{220};
    // The timers that pace the live reply's renders to one per frame; precise QTimers when empty.
    LimitTimerFactory liveFrames;
};

// One conversation on screen: the views over its controller (turns, live reply, composer, smart
// emoji), the dialogs the turn actions and stickers ask, and where focus and scrolling go. The
// page holds view state only and reads the controllers' states whenever one changes.
class ChatPage : public QWidget
{
    Q_OBJECT

public:
    explicit ChatPage(ChatPageArguments arguments, QWidget *parent = nullptr);
    ~ChatPage() override;

    ConversationController &controller() const { return *m_controller; }
    ChatScrollController &scrollController() const { return *m_scrollController; }
    // The message being written.
    QTextDocument &composerDocument() const { return *m_composerDocument; }

    // The actions the screen's controls start; each returns once it asked what it needs.
    QCoro::Task<void> send();
    QCoro::Task<void> editAndResend(ChatTurn turn);
    QCoro::Task<void> createBranch(ChatTurn turn);
    QCoro::Task<void> deleteTurn(ChatTurn turn);
    // Asks before a sticker job for `turn` is created; `suggested` when the run recommended it.
    QCoro::Task<void> requestEmojiGeneration(ChatTurn turn, bool suggested);
    QCoro::Task<void> toggleSessionImageGrant();
    void scrollToBottom();
    void showMessage(const QString &message);

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Whether the page behind `self` is still shown: not destroyed and not being disposed.
    static bool shown(const QPointer<ChatPage> &self);

    QCoro::Task<void> openAiSettings();
    QCoro::Task<void> openEmojiSettings();
    // Run by the grant dialog while it stays open: none when the grant is open, else the message.
    QCoro::Task<std::optional<QString>> openSessionImageGrant(SessionGrantInput input);
    static EmojiImageOutputSpec emojiOutputSpec(const ImageGenerationSettings &settings);
    // The no-image-provider dialog; "使用现有表情" only with a turn.
    QCoro::Task<void> showNoImageProviderDialogFor(std::optional<ChatTurn> turn);
    void openGenerationRunUsage(const QString &generationRunId);
    void openConversationUsage();
    // `kept`: the callbacks the row had for the same turn, taken over where still offered.
    TurnActionCallbacks turnCallbacks(const ChatTurn &turn, const TurnOffers &offers,
                                      const TurnActionCallbacks *kept);
    // What pressing `action` on `turn` does: the one place an action's handler is written.
    std::function<void()> turnAction(TurnMenuAction action, std::shared_ptr<const ChatTurn> turn);
    // The sticker views' handlers of a turn row.
    void bindEmojiViews(TurnViewData &data) const;

    ComposerPanel *buildComposer();
    void buildViews();
    void buildAppBar(QWidget *bar);
    void updateViews();
    void updateAppBar();
    void updateComposer();
    void updateTranscript();
    void back();

    // Arguments.
    std::shared_ptr<AttachmentRepository> m_attachmentRepository;
    std::shared_ptr<EmojiRepository> m_emojiRepository;
    std::shared_ptr<UsageRepository> m_usageRepository;
    Navigator *m_navigator;
    std::chrono::milliseconds m_scrollAnimation;
    LimitTimerFactory m_liveFrames;

    // View state.
    std::unique_ptr<QTextDocument> m_composerDocument;
    std::unique_ptr<ChatScrollController> m_scrollController;
    ConversationController *m_controller = nullptr;
    // Set while a send keeps the message field disabled that had the focus, with where the focus
    // went meanwhile: while it stays there, the field has it back at the end.
    bool m_refocusField = false;
    QPointer<QWidget> m_focusParkedOn;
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
    std::optional<std::pair<QString, bool>> m_emptyShown; // title, archived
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
    ComposerPanel *m_composerPanel = nullptr;
};

} // namespace ovrel
