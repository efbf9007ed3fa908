#pragma once

#include "core/clock.h"
#include "features/ai_services/ai_service_connection.h"
#include "features/chat/chat_texts.h"
#include "features/chat/composer_attachments.h"
#include "features/chat/emoji_runtime.h"
#include "features/chat/generation_run.h"
#include "features/chat/reload_coalescer.h"
#include "features/chat/transcript_merge.h"
#include "features/chat/turn_offers.h"
#include "features/chat_client/emoji_models.h"
#include "model/chat_models.h"
#include "network/limit_timer.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <array>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace ovrel {

class AiServiceRepository;
class AttachmentRepository;
class ChatAttachmentPicker;
class ChatConversationWriter;
class ConversationRepository;
class EmojiRepository;
class TextClipboard;
class TurnRepository;

// The conversation's emoji sends by turn id, keys in the order they first appeared.
using EmojiSendGroups = QList<std::pair<QString, QList<EmojiSend>>>;

// The revision an edit saved, with its text: sent again when the resend failed and the text stayed.
struct EditProgress
{
    std::optional<std::pair<QString, ChatRevision>> revision;
};

// The branch a branch action made, with its name: only switched to when the switch failed.
struct BranchProgress
{
    std::optional<std::pair<QString, ConversationBranch>> branch;
};

struct ConversationControllerArguments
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
    std::optional<ChatLaunchOptions> launchOptions;
    std::shared_ptr<ChatAttachmentPicker> attachmentPicker;
    // The system clipboard when empty.
    std::shared_ptr<TextClipboard> clipboard;
    std::chrono::milliseconds attachmentPollInterval{1000};
    int attachmentPollAttempts = 30;
    // The automatic reconnections of a broken event stream, by the number already made.
    std::array<std::chrono::milliseconds, 3> reconnectDelays{
        std::chrono::milliseconds(350), std::chrono::milliseconds(900), std::chrono::milliseconds(2000)};
    // The reconnection timer and the pauses between reads of an attachment; precise QTimers when
    // empty.
    LimitTimerFactory timers;
    // The session image grant's expiry is counted from it; the system clock when empty.
    std::shared_ptr<const Clock> clock;
};

// What the chat screen shows of its conversation, besides the run's live reply (GenerationRun),
// the composer's attachments and the smart emoji, which keep their own states.
struct ConversationState
{
    bool loading = true;
    std::optional<QString> loadError;
    std::optional<Conversation> conversation;
    // The transcript's turns, merged from the newest listing and the user's unconfirmed changes.
    // The list is replaced only when a turn changes, so it is compared by sharing.
    QList<ChatTurn> turns;
    EmojiSendGroups emojiSends;
    QList<AiServiceConnection> chatConnections;
    // Usable image-generation connections by priority.
    QList<AiServiceConnection> imageConnections;
    std::optional<AiServiceConnection> selectedConnection;
    std::optional<AiServiceModel> selectedModel;
    ChatDisplayMode displayMode = ChatDisplayMode::natural;
    bool sending = false;
    std::optional<QString> statusMessage;
    std::optional<ChatTurn> quotedTurn;
    std::optional<QString> pendingTurnActionId;
};

// One open conversation: its load, the connection, model and display mode, sending, the turn
// actions and the branch, the reloads, and the one merge that builds the transcript from the
// service's newest listing, the live run and the changes the user made that no listing shows yet.
// The run, the composer's attachments and the smart emoji are its parts. It asks nothing of the
// user: the screen confirms and asks for texts, then calls it. Every state change emits `changed`
// before the call that made it returns.
class ConversationController : public QObject
{
    Q_OBJECT

public:
    explicit ConversationController(ConversationControllerArguments arguments, QObject *parent = nullptr);
    // Requests in flight run on; their answers find the controller gone and are dropped.
    ~ConversationController() override;

    const ConversationState &state() const { return m_state; }
    const QString &conversationId() const { return m_conversationId; }
    GenerationRun &run() const { return *m_run; }
    ComposerAttachments &attachments() const { return *m_attachments; }
    EmojiRuntime &emoji() const { return *m_emoji; }
    // The active run's output turn while the live reply shows it: until a listing has it committed.
    const std::optional<QString> &liveTurnId() const { return m_liveTurnId; }
    bool isRunActive() const { return m_run->isActive(); }
    // A read of the turns runs or waits.
    bool reloadPending() const { return m_reloads->isReading() || m_reloads->hasWaiting(); }
    // A reply kept from its run that no listing has shown committed yet: only copied.
    bool isUnconfirmedReply(const QString &turnId) const;
    TurnOfferContext offerContext() const;
    // The replies offered a generated sticker so far.
    const QSet<QString> &offeredStickerTurnIds() const { return m_offeredStickerTurnIds; }
    // Whether the composer's send control is on; the text is send()'s own check.
    bool canSend() const;

    // Reads the conversation, its turns, the connections and the sticker sends, and chooses the
    // connection and model anew.
    QCoro::Task<void> load();
    // A coalesced read of the turns and sticker sends; ends once a read begun after it ended.
    QCoro::Task<void> reload();
    // The synchronised data moved on to `epoch`; a rise reloads the turns once.
    void syncChanged(qint64 epoch);

    void chooseConnection(const QString &connectionId);
    void chooseModel(const QString &modelId);
    void chooseDisplayMode(ChatDisplayMode mode);
    void quoteTurn(const ChatTurn &turn);
    void removeQuote();
    void setStatusMessage(std::optional<QString> message);

    // Sends the message; true once the service took it (the composer is cleared then).
    QCoro::Task<bool> send(QString markdown);
    QCoro::Task<void> stop();
    void resume();

    // Turn actions; each takes the turn as the transcript showed it.
    void copyTurn(const ChatTurn &turn);
    QCoro::Task<void> retryTurn(ChatTurn turn);
    // The steps a turn action's dialog runs while it stays open: none when done, else the message
    // the dialog shows. `done` keeps what an earlier attempt already saved, so a retry repeats
    // only the step that failed.
    QCoro::Task<std::optional<QString>> resendEdited(ChatTurn turn, QString edited,
                                                     std::shared_ptr<EditProgress> done);
    QCoro::Task<std::optional<QString>> branchFrom(ChatTurn turn, QString name,
                                                   std::shared_ptr<BranchProgress> done);
    QCoro::Task<void> deleteTurn(ChatTurn turn);

    // Follows a run that the service has just started for `start` (a send, retry or resend).
    void beginGeneration(GenerationStart start, bool branch);
    // Reads the sticker sends again.
    QCoro::Task<void> reloadEmojiSends();

    static QList<AiServiceModel> usableModels(const std::optional<AiServiceConnection> &connection);
    static bool isUsableImageConnection(const AiServiceConnection &connection);
    static EmojiSendGroups groupEmojiSends(const QList<EmojiSend> &sends);
    // The connection to choose among `connections`: `wanted` while it has a usable model, else the
    // first that has one, else `wanted` or the first.
    static std::optional<AiServiceConnection>
    chooseConnectionAmong(const QList<AiServiceConnection> &connections,
                          const std::optional<QString> &wanted);
    std::optional<AiServiceModel> initialModel(const std::optional<AiServiceConnection> &connection) const;

Q_SIGNALS:
    void changed();
    // A text for the screen's snack bar.
    void message(const QString &text);
    // New content at the end: the transcript follows it.
    void contentAdded();
    // A run's reply recommended a generated sticker for `turnId`; said at most once per reply.
    void stickerOffered(const ChatTurn &turn);

private:
    QCoro::Task<bool> readTurns();
    QCoro::Task<QList<EmojiSend>> listEmojiSendsSilently();
    void applyRun();
    void runFinished(const std::optional<QString> &candidate);
    // Rebuilds the transcript's turns from the sources; the list is kept when nothing changed.
    void remerge();
    void localChange();
    QCoro::Task<void> showSwitchedBranch(QString name);
    std::optional<QString> failTurnAction(const std::exception_ptr &error, const QString &fallback);
    void finishTurnActionWithError(const QString &message);

    QString m_conversationId;
    std::shared_ptr<ConversationRepository> m_conversationRepository;
    std::shared_ptr<TurnRepository> m_turnRepository;
    std::shared_ptr<EmojiRepository> m_emojiRepository;
    std::shared_ptr<AiServiceRepository> m_aiServiceRepository;
    std::shared_ptr<ChatConversationWriter> m_mutationWriter;
    std::optional<ChatLaunchOptions> m_launchOptions;
    std::shared_ptr<TextClipboard> m_clipboard;

    ConversationState m_state;
    TranscriptSources m_sources;
    // shownLiveTurn of the sources, kept with them: every delta asks for it.
    std::optional<QString> m_liveTurnId;
    // Reads begun, and local changes made: a read that began before a change is read again.
    quint64 m_readsBegun = 0;
    quint64 m_localChanges = 0;
    std::optional<qint64> m_syncEpoch;
    // The run followed now, and the user turn it answers.
    std::optional<QString> m_runId;
    std::optional<ChatTurn> m_runUserTurn;
    QSet<QString> m_offeredStickerTurnIds;
    // By turn id: the branch a branch action made but could not switch to, so that a later
    // attempt from that turn switches instead of making another one.
    std::map<QString, std::shared_ptr<BranchProgress>> m_unswitchedBranches;
    std::shared_ptr<ReloadCoalescer> m_reloads;
    GenerationRun *m_run = nullptr;
    ComposerAttachments *m_attachments = nullptr;
    EmojiRuntime *m_emoji = nullptr;
    bool m_disposed = false;
    // Set while a run begins: what the run and the attachments report on the way is told once, with
    // the run's start.
    bool m_beginning = false;
};

} // namespace ovrel
