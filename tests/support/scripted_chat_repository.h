#pragma once

#include "features/chat/chat_repository.h"
#include "support/pending_call.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTimer>
#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace ovrel::test {

// The far end of a fake event stream: the test pushes events, the end or a failure, and sees
// whether the reader cancelled. A cancelled read ends with none from the event loop, as an
// aborted reply does.
template <typename Event> class ScriptedStreamControl
{
    struct End
    {
    };
    using Item = std::variant<Event, End, std::exception_ptr>;

    struct State
    {
        std::deque<Item> items;
        std::coroutine_handle<> waiter;
        bool cancelled = false;
        bool started = false;
    };

    class Source final : public EventSource<Event>
    {
    public:
        explicit Source(std::shared_ptr<State> state) : m_state(std::move(state)) {}

        QCoro::Task<std::optional<Event>> next() override
        {
            std::shared_ptr<State> state = m_state;
            state->started = true;
            if (state->items.empty() && !state->cancelled) {
                Wait wait{state};
                co_await wait;
            }
            if (state->cancelled || state->items.empty())
                co_return std::nullopt;
            Item item = std::move(state->items.front());
            state->items.pop_front();
            if (auto *failure = std::get_if<std::exception_ptr>(&item))
                std::rethrow_exception(*failure);
            if (std::holds_alternative<End>(item))
                co_return std::nullopt;
            co_return std::optional<Event>(std::get<Event>(std::move(item)));
        }

        void cancel() override
        {
            if (m_state->cancelled)
                return;
            m_state->cancelled = true;
            wakeLater(m_state);
        }

    private:
        std::shared_ptr<State> m_state;
    };

    struct Wait
    {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
        void await_resume() const noexcept {}
    };

    static void wake(const std::shared_ptr<State> &state)
    {
        if (auto waiter = std::exchange(state->waiter, {}))
            waiter.resume();
    }
    static void wakeLater(const std::shared_ptr<State> &state)
    {
        QTimer::singleShot(0, [state] { wake(state); });
    }

public:
    std::unique_ptr<EventStream<Event>> makeStream()
    {
        return std::make_unique<EventStream<Event>>(std::make_unique<Source>(m_state));
    }

    // Each of these reaches a waiting reader at once, inside the call.
    void push(Event event)
    {
        m_state->items.push_back(std::move(event));
        wake(m_state);
    }
    void end()
    {
        m_state->items.push_back(End{});
        wake(m_state);
    }
    template <typename E> void fail(E error)
    {
        m_state->items.push_back(std::make_exception_ptr(std::move(error)));
        wake(m_state);
    }

    bool isCancelled() const { return m_state->cancelled; }
    // A read is waiting for the next item.
    bool isWaiting() const { return static_cast<bool>(m_state->waiter); }
    bool wasRead() const { return m_state->started; }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

using ScriptedEventStream = ScriptedStreamControl<GenerationEvent>;
using ScriptedByteStream = ScriptedStreamControl<QByteArray>;

struct OpenedStoryStream
{
    QString storyDraftId;
    qint64 lastAppliedSeq = 0;
    std::shared_ptr<ScriptedEventStream> control;
};

struct AnalyzeCall
{
    PersonaImportFormat format = PersonaImportFormat::text;
    QString text;
};

struct UpdateStoryCall
{
    StoryBibleVersion version;
    StoryBibleContent content;
};

// A ChatRepository for the persona import and story setup screens: each call of theirs is
// recorded and waits for the test's answer through its call log; every other call fails the test.
class ScriptedChatRepository final : public ChatRepository
{
public:
    // Calls and streams the test left open end now, so no waiting coroutine outlives the test.
    ~ScriptedChatRepository() override;

    QCoro::Task<PersonaImportPreview> analyzePersonaImport(PersonaImportFormat format, QString text) override;
    QCoro::Task<Persona> commitPersonaImport(PersonaImportPreview preview) override;
    QCoro::Task<StoryDraft> createStoryDraft(CreateStoryDraftRequest request) override;
    QCoro::Task<StoryDraft> getStoryDraft(QString storyDraftId) override;
    std::unique_ptr<GenerationEventStream> streamStoryDraftEvents(QString storyDraftId,
                                                                  qint64 lastAppliedSeq) override;
    QCoro::Task<StoryBibleVersion> getStoryBibleVersion(QString storyBibleVersionId) override;
    QCoro::Task<StoryBibleVersion> updateStoryBibleVersion(StoryBibleVersion version,
                                                           StoryBibleContent content) override;
    QCoro::Task<StoryBibleVersion> confirmStoryBibleVersion(StoryBibleVersion version) override;

    CallLog<PersonaImportPreview> analyzeCalls;
    std::vector<AnalyzeCall> analyzed;
    CallLog<Persona> commitCalls;
    std::vector<PersonaImportPreview> committed;

    CallLog<StoryDraft> createDraftCalls;
    std::vector<CreateStoryDraftRequest> draftRequests;
    CallLog<StoryDraft> getDraftCalls;
    std::vector<QString> draftReads;
    std::vector<OpenedStoryStream> streams;
    CallLog<StoryBibleVersion> getVersionCalls;
    std::vector<QString> versionReads;
    CallLog<StoryBibleVersion> updateCalls;
    std::vector<UpdateStoryCall> updates;
    CallLog<StoryBibleVersion> confirmCalls;
    std::vector<StoryBibleVersion> confirmations;

    // The rest of the client: never called by these screens.
    QCoro::Task<QList<Conversation>> listConversations(ListConversationsQuery query) override;
    QCoro::Task<Conversation> getConversation(QString conversationId) override;
    QCoro::Task<Conversation> createConversation(Persona persona,
                                                 std::optional<QString> storyBibleVersionId) override;
    QCoro::Task<QList<ChatTurn>> listTurns(QString conversationId) override;
    QCoro::Task<GenerationStart> createTurn(CreateTurnRequest request) override;
    QCoro::Task<GenerationStart> retryTurn(RetryTurnRequest request) override;
    QCoro::Task<ChatRevision> createRevision(ChatTurn turn, QString markdown) override;
    QCoro::Task<GenerationStart> resendRevision(ResendRevisionRequest request) override;
    QCoro::Task<ConversationBranch> createBranch(Conversation conversation, ChatTurn turn,
                                                 QString name) override;
    QCoro::Task<void> deleteTurn(ChatTurn turn) override;
    QCoro::Task<void> cancelGeneration(QString generationRunId) override;
    std::unique_ptr<GenerationEventStream> streamGenerationEvents(QString generationRunId,
                                                                  qint64 lastAppliedSeq) override;
    QCoro::Task<AttachmentUploadIntent>
    createChatAttachmentUploadIntent(PickedChatAttachment attachment) override;
    QCoro::Task<void> uploadChatAttachment(AttachmentUploadIntent intent,
                                           PickedChatAttachment attachment) override;
    QCoro::Task<ChatAttachment> completeChatAttachmentUpload(AttachmentUploadIntent intent,
                                                             PickedChatAttachment attachment) override;
    QCoro::Task<void> cancelChatAttachmentUpload(AttachmentUploadIntent intent) override;
    QCoro::Task<void> deleteChatAttachment(ChatAttachment attachment) override;
    QCoro::Task<ChatAttachment> getChatAttachment(QString attachmentId) override;
    QCoro::Task<AttachmentImageData> downloadChatAttachmentImage(ChatAttachment attachment) override;
    QCoro::Task<QList<Persona>> listPersonas() override;
    QCoro::Task<Persona> createPersona(PersonaContent content) override;
    QCoro::Task<EmojiPreferences> getEmojiPreferences() override;
    QCoro::Task<EmojiPreferences> replaceEmojiPreferences(EmojiPreferences current,
                                                          EmojiPreferencesChange change) override;
    QCoro::Task<QList<EmojiSend>> listEmojiSends(QString conversationId) override;
    QCoro::Task<EmojiSend> sendEmoji(SendEmojiRequest request) override;
    QCoro::Task<QList<EmojiCandidate>> matchExistingEmoji(QString assistantTurnId,
                                                          QString conversationId) override;
    QCoro::Task<EmojiAsset> getEmojiAsset(QString assetId) override;
    QCoro::Task<EmojiImageData> downloadEmojiAsset(EmojiAsset asset) override;
    QCoro::Task<EmojiReviewResult> reviewGeneratedEmoji(EmojiReviewAction action, EmojiAsset asset,
                                                        std::optional<QString> conversationId) override;
    QCoro::Task<void> suppressEmoji(QString assetId) override;
    QCoro::Task<void> sendEmojiFeedback(EmojiFeedbackRequest request) override;
    QCoro::Task<std::optional<EmojiImageGenerationGrant>>
    getImageGenerationGrant(QString conversationId) override;
    QCoro::Task<EmojiImageGenerationGrant>
    createImageGenerationGrant(CreateImageGenerationGrantRequest request) override;
    QCoro::Task<void> revokeImageGenerationGrant(QString conversationId) override;
    QCoro::Task<EmojiImageGenerationJob>
    createEmojiImageGenerationJob(CreateEmojiImageGenerationJobRequest request) override;
    QCoro::Task<EmojiImageGenerationJob> getEmojiImageGenerationJob(QString jobId) override;
    QCoro::Task<void> cancelEmojiImageGenerationJob(QString jobId) override;
    std::unique_ptr<EmojiImageGenerationEventStream>
    streamEmojiImageGenerationJobEvents(QString jobId) override;
};

} // namespace ovrel::test
