#pragma once

#include "core/clock.h"
#include "features/chat_client/attachment_repository.h"
#include "features/chat_client/chat_repository_exception.h"
#include "features/chat_client/conversation_repository.h"
#include "features/chat_client/emoji_repository.h"
#include "features/chat_client/persona_repository.h"
#include "features/chat_client/ticket_image_download.h"
#include "features/chat_client/turn_repository.h"
#include "network/http_client_core.h"

#include <QString>
#include <memory>

namespace ovrel {

// The one client of the chat service, of every API area; its operations are defined one source
// file per area (http_chat_repository_<area>.cpp), the request steps they share in
// http_chat_repository.cpp. Stateless after construction: it caches nothing, runs no timer and
// retries nothing but the repeat after a token refresh.
class HttpChatRepository final : public ConversationRepository,
                                 public TurnRepository,
                                 public AttachmentRepository,
                                 public PersonaRepository,
                                 public EmojiRepository
{
public:
    // A conversation's turns come in one answer, which a long history makes far larger than the
    // client's usual bound: room for 10,000 turns of 4,000 characters, each in four-byte UTF-8 with
    // its record around it.
    static constexpr qint64 turnListBodyBytes = 256 * 1024 * 1024;

    // Fails with the base-URL check's ArgumentError. `settings` and `clock` are for tests.
    HttpChatRepository(AuthCallbacks callbacks, const QString &baseUrl, HttpClientSettings settings = {},
                       std::shared_ptr<const Clock> clock = nullptr);
    // Closes the client.
    ~HttpChatRepository() override;
    HttpChatRepository(const HttpChatRepository &) = delete;
    HttpChatRepository &operator=(const HttpChatRepository &) = delete;

    // Conversations.
    using ConversationRepository::listConversations;
    QCoro::Task<QList<Conversation>> listConversations(ListConversationsQuery query) override;
    QCoro::Task<Conversation> getConversation(QString conversationId) override;
    QCoro::Task<Conversation> createConversation(Persona persona,
                                                 std::optional<QString> storyBibleVersionId) override;

    // Turns and generation runs.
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

    // Attachments.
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

    // Personas, imports and story drafts.
    QCoro::Task<QList<Persona>> listPersonas() override;
    QCoro::Task<Persona> createPersona(PersonaContent content) override;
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

    // Smart emoji and image generation.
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

    // Ends the requests in flight with the connectivity failure; later calls fail the same way.
    void close();
    // For tests: a smaller bound of the turn list's answer.
    void setTurnListLimit(qint64 bytes) { m_turnListBodyBytes = bytes; }

private:
    // Member coroutines may outlive the client: after their first suspension they use only
    // their own locals.

    // The one request step of every ordinary operation: the request through the authenticated
    // send, its failures mapped to the chat failure, its status checked against the one expected
    // (`overrides` looked at before the general table).
    QCoro::Task<HttpResponse> call(RequestBuilder builder, int expectedStatus,
                                   QList<ChatStatusRule> overrides) const;
    QCoro::Task<HttpResponse> call(RequestBuilder builder, int expectedStatus) const;
    // The image behind a download ticket for the attachment: the authenticated ticket request
    // (unexpected statuses by the general table and `overrides`), the ticket's checks (failing
    // with `invalidTicket`), then the unauthenticated fetch by `rules`.
    QCoro::Task<QByteArray> ticketImage(QString attachmentId, QString label, QList<ChatStatusRule> overrides,
                                        QString invalidTicket, TicketImageRules rules) const;
    // `relativePath` resolved under the base URL.
    QUrl resolve(const QString &relativePath) const;
    // The event stream at collection + "/" + id + "/events", whose events carry `id` as "run_id".
    std::unique_ptr<GenerationEventStream> streamEvents(QString collection, QString id,
                                                        qint64 lastAppliedSeq) const;

    std::chrono::milliseconds m_timeout;
    std::shared_ptr<HttpClientCore> m_core;
    std::shared_ptr<const Clock> m_clock;
    qint64 m_turnListBodyBytes = turnListBodyBytes;
};

} // namespace ovrel
