#pragma once

#include "features/chat/chat_page.h"
#include "support/fake_ai_service_repository.h"
#include "support/fake_attachment_repository.h"
#include "support/fake_chat_page_services.h"
#include "support/fake_conversation_repository.h"
#include "support/fake_emoji_repository.h"
#include "support/fake_turn_repository.h"
#include "support/recording_navigator.h"

#include <QList>
#include <QString>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

class QTextDocument;

namespace ovrel {
class ChatScrollController;
class SelectableListView;
class SnackBarHost;
class TranscriptDelegate;
class TurnView;
} // namespace ovrel

namespace ovrel::test {

// Reads the chat screen's state through its controllers, and starts its operations the way its
// controls do.
class ChatPageProbe
{
public:
    explicit ChatPageProbe(ChatPage *page) : m_page(page) {}

    ConversationController &controller() const { return m_page->controller(); }
    const ConversationState &state() const { return controller().state(); }
    const GenerationRunState &run() const { return controller().run().state(); }
    const EmojiRuntimeState &emoji() const { return controller().emoji().state(); }

    QTextDocument *composer() const { return &m_page->composerDocument(); }
    ChatScrollController *scrollController() const { return &m_page->scrollController(); }
    bool subscribed() const { return controller().run().isListening(); }
    bool reconnectArmed() const { return controller().run().isReconnectPending(); }
    const std::optional<Conversation> &conversation() const { return state().conversation; }
    const QList<ChatTurn> &turns() const { return state().turns; }
    const EmojiSendGroups &emojiSendsByTurn() const { return state().emojiSends; }
    const QList<AiServiceConnection> &chatConnections() const { return state().chatConnections; }
    const QList<AiServiceConnection> &imageConnections() const { return state().imageConnections; }
    const std::optional<AiServiceConnection> &selectedConnection() const
    {
        return state().selectedConnection;
    }
    const std::optional<AiServiceModel> &selectedModel() const { return state().selectedModel; }
    const std::optional<EmojiPreferences> &emojiPreferences() const { return emoji().preferences; }
    const std::optional<EmojiImageGenerationGrant> &sessionImageGrant() const { return emoji().sessionGrant; }
    const std::map<QString, EmojiGenerationState> &emojiGenerations() const { return emoji().generations; }
    const QSet<QString> &suggestedEmojiTurnIds() const { return controller().offeredStickerTurnIds(); }
    const std::optional<QString> &suggestedEmojiTurnId() const { return run().suggestedEmojiTurnId; }
    const std::optional<QString> &emojiActionTurnId() const { return emoji().actionId; }
    bool sessionImageGrantBusy() const { return emoji().grantBusy; }
    ChatDisplayMode displayMode() const { return state().displayMode; }
    const std::map<qint64, QString> &streamingBubbles() const { return run().bubbles; }
    const std::optional<QString> &activeRunId() const { return run().runId; }
    const std::optional<QString> &streamingTurnId() const { return run().outputTurnId; }
    qint64 lastEventSeq() const { return controller().run().lastEventSeq(); }
    int reconnectAttempts() const { return controller().run().reconnectAttempts(); }
    bool loading() const { return state().loading; }
    bool sending() const { return state().sending; }
    bool stopping() const { return run().stopping; }
    bool connecting() const { return run().connecting; }
    const std::optional<QString> &loadError() const { return state().loadError; }
    const std::optional<QString> &statusMessage() const { return state().statusMessage; }
    const std::optional<ChatTurn> &quotedTurn() const { return state().quotedTurn; }
    const std::optional<QString> &pendingTurnActionId() const { return state().pendingTurnActionId; }
    const QList<std::shared_ptr<ComposerAttachment>> &composerAttachments() const
    {
        return controller().attachments().state().attachments;
    }
    bool pickingAttachment() const { return controller().attachments().state().picking; }
    SnackBarHost *snackBar() const;

    // The smart-emoji operations, started without waiting.
    void requestEmojiGeneration(const ChatTurn &turn, bool suggested);
    void sendExistingEmoji(const ChatTurn &turn);
    void trackEmojiImageJob(const EmojiImageGenerationJob &job) { controller().emoji().track(job); }
    void attachQueuedEmojiImageJob(const QString &jobId, const QString &turnId);
    void reviewGeneratedEmoji(const EmojiAsset &asset, EmojiReviewAction action);
    void cancelEmojiGeneration(const EmojiImageGenerationJob &job);
    void toggleSessionImageGrant();
    static EmojiSendGroups groupEmojiSends(const QList<EmojiSend> &sends)
    {
        return ConversationController::groupEmojiSends(sends);
    }

    // The composer's send rule, and fields the composer shows that tests set directly.
    bool canSendMessage() const { return controller().canSend(); }
    void setStatusMessage(std::optional<QString> message)
    {
        controller().setStatusMessage(std::move(message));
    }
    void setQuotedTurn(std::optional<ChatTurn> turn);

    // The one way to put attachments into the composer before the attachment flow exists.
    void seedComposerAttachments(QList<std::shared_ptr<ComposerAttachment>> attachments);

    // Attachments: the operations the composer starts, and the page's pure rule.
    void pickAttachment();
    void retryAttachment(const std::shared_ptr<ComposerAttachment> &attachment);
    void removeAttachment(const std::shared_ptr<ComposerAttachment> &attachment);
    static QString attachmentFailureMessage(const ChatAttachment &record)
    {
        return ComposerAttachments::failureMessage(record);
    }
    const QList<std::shared_ptr<ComposerAttachment>> &sendingAttachments() const
    {
        return controller().attachments().state().sending;
    }

    // Operations, started without waiting (as the controls start them).
    void load();
    void send();
    void stop();
    void resume() { controller().resume(); }
    void reloadTurns();
    void beginGeneration(GenerationStart start, bool branch)
    {
        controller().beginGeneration(std::move(start), branch);
    }
    void showMessage(const QString &message) { m_page->showMessage(message); }
    void scrollToBottom() { m_page->scrollToBottom(); }
    // What the connection drop-down does with the user's pick.
    void pickConnection(const QString &connectionId) { controller().chooseConnection(connectionId); }
    // Turn actions, as a turn's buttons start them.
    void copyTurn(const ChatTurn &turn) { controller().copyTurn(turn); }
    void quoteTurn(const ChatTurn &turn) { controller().quoteTurn(turn); }
    void editAndResend(const ChatTurn &turn);
    void retryTurn(const ChatTurn &turn);
    void createBranch(const ChatTurn &turn);
    void deleteTurn(const ChatTurn &turn);

    // Views.
    TranscriptDelegate *transcript() const;
    SelectableListView *transcriptList() const;
    // The transcript's turn view for `turnId`, laid out first; none when not shown.
    TurnView *turnView(const QString &turnId) const;

    // Pure rules.
    std::optional<AiServiceModel> initialModel(const std::optional<AiServiceConnection> &connection) const
    {
        return controller().initialModel(connection);
    }
    static QList<AiServiceModel> usableModels(const std::optional<AiServiceConnection> &connection)
    {
        return ConversationController::usableModels(connection);
    }
    static bool isUsableImageConnection(const AiServiceConnection &connection)
    {
        return ConversationController::isUsableImageConnection(connection);
    }

private:
    ChatPage *m_page;
};

// Sample values.
AiServiceModel chatModel(const QString &id, bool enabled = true,
                         AiServiceModelCapability capability = AiServiceModelCapability::verified);
AiServiceConnection chatConnection(const QString &id, QList<AiServiceModel> models,
                                   AiServiceKind kind = AiServiceKind::chat, bool enabled = true);
// A usable image-generation connection of `priority`.
AiServiceConnection imageConnection(const QString &id, qint64 priority);
Conversation sampleConversation(const QString &id = QStringLiteral("conv-1"));
ChatTurn sampleTurn(const QString &id, qint64 ordinal, ChatMessageRole role = ChatMessageRole::user,
                    const QString &branchId = QStringLiteral("branch-1"));
GenerationStart sampleStart(const QString &runId, const ChatTurn &userTurn,
                            const QString &outputTurnId = QStringLiteral("out-1"));
// `data` is the JSON object text of the event (its name and sequence number are added).
RunEvent runEvent(const char *name, qint64 seq, const char *data = "{}");
// A turn of one Markdown bubble; an assistant's has a generation run of its own.
ChatTurn textTurn(const QString &id, qint64 ordinal, ChatMessageRole role, const QString &markdown);
// Lets queued events and deferred deletions run, without waiting for timers.
void drainEvents();
// A composer attachment that is ready to send, with the record `attachmentId`.
std::shared_ptr<ComposerAttachment> readyAttachment(const QString &attachmentId);

// The chat screen over gated fakes: every call waits for the test's answer; the reconnection timer
// fires only when the test says. Whatever the test leaves open is answered after the page is gone.
class ChatPageHarness : public ::testing::Test
{
protected:
    void TearDown() override;

    ChatPageArguments arguments(std::optional<ChatLaunchOptions> launch = std::nullopt);
    // Builds and shows the page, which starts its load.
    ChatPage *open(std::optional<ChatLaunchOptions> launch = std::nullopt);
    ChatPage *open(ChatPageArguments args);
    // Answers the newest load's four reads.
    void answerLoad(QList<AiServiceConnection> connections, QList<ChatTurn> turns = {},
                    QList<EmojiSend> sends = {}, Conversation conversation = sampleConversation());
    // Opens the page, loads one chat connection with model "m1", sends "你好" and answers with a
    // run "run-1"; returns the feed of the stream it opened.
    std::shared_ptr<FakeEventFeed<RunEvent>> openWithRun(const QString &runId = QStringLiteral("run-1"));
    std::shared_ptr<FakeEventFeed<RunEvent>> openWithRun(ChatPageArguments args);
    // The newest stream the page opened.
    OpenedStream<RunEvent> &lastStream() { return turnClient->generationStreams.back(); }
    void closePage();
    // Fails every call the chat clients left open and ends their streams.
    void answerChatCalls();
    // New chat clients, for a round of a test on fresh fakes; the page opened next takes them.
    void freshChatClients();

    ChatPage *page() const { return m_page.get(); }
    ChatPageProbe probe() const { return ChatPageProbe(m_page.get()); }
    template <typename T = QWidget> T *find(const QString &key) const
    {
        return m_page ? m_page->findChild<T *>(key) : nullptr;
    }

    // The chat service's clients of the screen.
    std::shared_ptr<FakeConversationRepository> conversationClient =
        std::make_shared<FakeConversationRepository>();
    std::shared_ptr<FakeTurnRepository> turnClient = std::make_shared<FakeTurnRepository>();
    std::shared_ptr<FakeAttachmentRepository> attachmentClient = std::make_shared<FakeAttachmentRepository>();
    std::shared_ptr<FakeEmojiRepository> emojiClient = std::make_shared<FakeEmojiRepository>();
    std::shared_ptr<FakeAiServiceRepository> ai = std::make_shared<FakeAiServiceRepository>();
    std::shared_ptr<FakeChatConversationWriter> writer = std::make_shared<FakeChatConversationWriter>();
    std::shared_ptr<FakeUsageRepository> usage = std::make_shared<FakeUsageRepository>();
    std::shared_ptr<FakeChatAttachmentPicker> picker = std::make_shared<FakeChatAttachmentPicker>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    RecordingNavigator navigator;
    RecordingTimers timers;
    // Calls, stream cancels and timer stops, in order, of every client (see GatedFake::journal).
    std::vector<QString> journal;

private:
    // Loads one chat connection with model "m1", sends "你好" and answers with a run `runId`.
    std::shared_ptr<FakeEventFeed<RunEvent>> startRun(const QString &runId);
    std::unique_ptr<ChatPage> m_page;
};

} // namespace ovrel::test
