#pragma once

#include "core/clock.h"
#include "features/chat/chat_repository.h"
#include "features/chat/chat_repository_exception.h"
#include "network/http_client_core.h"

#include <QString>
#include <memory>

namespace ovrel {

// The one client of the chat service. Stateless after construction: it caches nothing, runs no
// timer and retries nothing but the repeat after a token refresh.
class HttpChatRepository final : public ChatRepository
{
public:
    // Fails with the base-URL check's ArgumentError. `settings` and `clock` are for tests.
    HttpChatRepository(AuthCallbacks callbacks, const QString &baseUrl, HttpClientSettings settings = {},
                       std::shared_ptr<const Clock> clock = nullptr);
    // Closes the client.
    ~HttpChatRepository() override;
    HttpChatRepository(const HttpChatRepository &) = delete;
    HttpChatRepository &operator=(const HttpChatRepository &) = delete;

    QCoro::Task<QList<Conversation>> listConversations(ListConversationsQuery query = {}) override;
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

    // Ends the requests in flight with the connectivity failure; later calls fail the same way.
    void close();

private:
    // Member coroutines may outlive the client: after their first suspension they use only
    // their own locals.

    // The one request step of every ordinary operation: the request through the authenticated
    // send, its failures mapped to the chat failure, its status checked against the one expected
    // (`overrides` looked at before the general table).
    QCoro::Task<HttpResponse> call(RequestBuilder builder, int expectedStatus,
                                   QList<ChatStatusRule> overrides = {}) const;
    // `relativePath` resolved under the base URL.
    QUrl resolve(const QString &relativePath) const;
    // The event stream at collection + "/" + id + "/events", whose events carry `id` as "run_id".
    std::unique_ptr<GenerationEventStream> streamEvents(QString collection, QString id,
                                                        qint64 lastAppliedSeq) const;

    std::shared_ptr<HttpClientCore> m_core;
    std::shared_ptr<const Clock> m_clock;
};

} // namespace ovrel
