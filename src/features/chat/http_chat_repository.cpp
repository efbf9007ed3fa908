#include "features/chat/http_chat_repository.h"

#include "core/argument_error.h"
#include "core/iso_time.h"
#include "core/json.h"
#include "core/url_encoding.h"
#include "features/chat/attachment_readers.h"
#include "features/chat/chat_readers.h"
#include "features/chat/chat_repository_exception.h"
#include "features/chat/generation_event_framing.h"
#include "features/chat/ticket_image_download.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <exception>
#include <type_traits>
#include <utility>

namespace ovrel {
namespace {

const QByteArray kGet = QByteArrayLiteral("GET");
const QByteArray kPost = QByteArrayLiteral("POST");
const QByteArray kDelete = QByteArrayLiteral("DELETE");

// An identifier as one path segment. "", "." and ".." would name another path; they cannot name
// a resource, so they fail like one that does not exist, before anything is sent.
QString segment(const QString &id)
{
    try {
        return encodePathSegment(id);
    } catch (const ArgumentError &) {
        throw ChatRepositoryException(ChatRepositoryFailureKind::rejected,
                                      QStringLiteral("内容不存在或你没有访问权限。"));
    }
}

boost::json::string jsonText(const QString &text)
{
    return json::fromQString(text);
}

QByteArray ifMatch(qint64 version)
{
    return '"' + QByteArray::number(version) + '"';
}

HeaderList withHeader(HeaderList headers, QByteArray name, QByteArray value)
{
    headers.append({std::move(name), std::move(value)});
    return headers;
}

HttpRequest jsonRequest(const QByteArray &method, const QUrl &url, HeaderList headers,
                        const boost::json::object &body)
{
    return HttpRequest{method, url, std::move(headers), json::write(body)};
}

// A request without a body: the authorization and `extra`.
RequestBuilder bareStep(QByteArray method, QUrl url, HeaderList extra = {})
{
    return [method, url, extra](const HeaderList &authorization) {
        return HttpRequest{method, url, authorization + extra, std::nullopt};
    };
}

// A request without a body that carries only a fresh idempotency key made from `label`.
RequestBuilder keyedStep(QByteArray method, QUrl url, QString label)
{
    return [method, url, label](const HeaderList &authorization) {
        return HttpRequest{
            method, url,
            withHeader(authorization, "idempotency-key", HttpClientCore::idempotencyKey(label).toUtf8()),
            std::nullopt};
    };
}

// A JSON body with the JSON headers of `label`, built per attempt so each carries its own key,
// then `extra`.
RequestBuilder jsonStep(QByteArray method, QUrl url, QString label, boost::json::object body,
                        HeaderList extra = {})
{
    return [method, url, label, body, extra](const HeaderList &authorization) {
        return jsonRequest(method, url, jsonHeaders(authorization, label) + extra, body);
    };
}

void addGenerationSettings(boost::json::object &body, const QString &connectionId, const QString &modelId,
                           ChatDisplayMode mode)
{
    body["chat_connection_id"] = jsonText(connectionId);
    body["provider_model_id"] = jsonText(modelId);
    body["display_mode"] = jsonText(toWire(mode));
}

boost::json::object quotePart(const QString &turnId, const QString &revisionId)
{
    boost::json::object part;
    part["kind"] = "QUOTE";
    part["quoted_turn_id"] = jsonText(turnId);
    part["quoted_revision_id"] = jsonText(revisionId);
    return part;
}

boost::json::object attachmentPart(const QString &attachmentId)
{
    boost::json::object part;
    part["kind"] = "ATTACHMENT";
    part["attachment_id"] = jsonText(attachmentId);
    return part;
}

boost::json::object markdownPart(const QString &markdown)
{
    boost::json::object part;
    part["kind"] = "MARKDOWN";
    part["markdown"] = jsonText(markdown);
    return part;
}

// The attempt's failures mapped to the chat failure, then its status checked.
QCoro::Task<HttpResponse> checkedResponse(QCoro::Task<HttpResponse> attempt, int expectedStatus,
                                          QList<ChatStatusRule> overrides)
{
    HttpResponse response;
    try {
        response = co_await std::move(attempt);
    } catch (...) {
        rethrowAsChatFailure(std::current_exception());
    }
    requireStatus(response, expectedStatus, overrides);
    co_return response;
}

// The checked response's body as a JSON object, read into its record by `read`.
template <typename Read>
auto readRecord(QCoro::Task<HttpResponse> call, Read read)
    -> QCoro::Task<std::decay_t<std::invoke_result_t<Read, const boost::json::object &>>>
{
    const HttpResponse response = co_await std::move(call);
    co_return read(decodeObject(response));
}

boost::json::object asIs(const boost::json::object &object)
{
    return object;
}

ChatRepositoryException rejected(const char *message)
{
    return {ChatRepositoryFailureKind::rejected, QString::fromUtf8(message)};
}

// The events of one stream, read from the reply as it arrives.
class HttpGenerationEventSource final : public GenerationEventSource
{
public:
    HttpGenerationEventSource(std::weak_ptr<HttpClientCore> core, QString collection, QString id,
                              qint64 lastAppliedSeq)
        : m_core(std::move(core)), m_collection(std::move(collection)), m_id(id),
          m_lastAppliedSeq(lastAppliedSeq), m_framer(std::move(id))
    {
    }

    QCoro::Task<std::optional<GenerationEvent>> next() override
    {
        if (m_done)
            co_return std::nullopt;
        if (!m_response) {
            auto opening = open();
            co_await std::move(opening);
            if (m_done)
                co_return std::nullopt;
        }
        for (;;) {
            try {
                if (auto event = m_framer.next())
                    co_return event;
            } catch (...) {
                finish();
                throw;
            }
            if (m_framer.atEnd()) {
                finish();
                co_return std::nullopt;
            }
            std::optional<QByteArray> chunk;
            try {
                auto read = m_response->next();
                chunk = co_await std::move(read);
            } catch (...) {
                finish();
                rethrowAsChatFailure(std::current_exception());
            }
            if (m_done) // cancelled meanwhile
                co_return std::nullopt;
            if (chunk)
                m_framer.feed(*chunk);
            else
                m_framer.finish();
        }
    }

    void cancel() override { finish(); }

private:
    QCoro::Task<void> open()
    {
        auto core = m_core.lock();
        if (!core)
            throw chatConnectivityFailure();
        const QUrl url =
            core->resolve(m_collection + QLatin1Char('/') + segment(m_id) + QStringLiteral("/events"));
        const qint64 lastAppliedSeq = m_lastAppliedSeq;
        RequestBuilder builder = [url, lastAppliedSeq](const HeaderList &authorization) {
            HeaderList headers = withHeader(authorization, "accept", "text/event-stream");
            if (lastAppliedSeq > 0)
                headers = withHeader(std::move(headers), "last-event-id", QByteArray::number(lastAppliedSeq));
            return HttpRequest{kGet, url, std::move(headers), std::nullopt};
        };
        auto attempt = core->authorizedStream(std::move(builder));
        core.reset();

        std::unique_ptr<StreamedResponse> response;
        try {
            response = co_await std::move(attempt);
        } catch (...) {
            m_done = true;
            rethrowAsChatFailure(std::current_exception());
        }
        if (m_done) { // cancelled while the head was on its way
            response->abort();
            co_return;
        }
        if (response->status() != 200) {
            const int status = response->status();
            m_done = true;
            co_await response->drain();
            throw chatStatusFailure(status);
        }
        m_response = std::move(response);
    }

    // Ends reading for good and releases the connection; a pending read ends with none.
    void finish()
    {
        m_done = true;
        if (m_response)
            m_response->abort();
    }

    std::weak_ptr<HttpClientCore> m_core;
    QString m_collection;
    QString m_id;
    qint64 m_lastAppliedSeq;
    GenerationEventFramer m_framer;
    std::unique_ptr<StreamedResponse> m_response;
    bool m_done = false;
};

} // namespace

HttpChatRepository::HttpChatRepository(AuthCallbacks callbacks, const QString &baseUrl,
                                       HttpClientSettings settings, std::shared_ptr<const Clock> clock)
    : m_core(std::make_shared<HttpClientCore>(baseUrl, std::move(callbacks), std::move(settings))),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>())
{
}

HttpChatRepository::~HttpChatRepository()
{
    m_core->close();
}

void HttpChatRepository::close()
{
    m_core->close();
}

QCoro::Task<HttpResponse> HttpChatRepository::call(RequestBuilder builder, int expectedStatus,
                                                   QList<ChatStatusRule> overrides) const
{
    return checkedResponse(m_core->authorized(std::move(builder)), expectedStatus, std::move(overrides));
}

QUrl HttpChatRepository::resolve(const QString &relativePath) const
{
    return m_core->resolve(relativePath);
}

std::unique_ptr<GenerationEventStream> HttpChatRepository::streamEvents(QString collection, QString id,
                                                                        qint64 lastAppliedSeq) const
{
    return std::make_unique<GenerationEventStream>(std::make_unique<HttpGenerationEventSource>(
        m_core, std::move(collection), std::move(id), lastAppliedSeq));
}

QCoro::Task<QList<Conversation>> HttpChatRepository::listConversations(ListConversationsQuery query)
{
    QList<std::pair<QString, QString>> parameters = {{QStringLiteral("status"), toWire(query.status)}};
    if (query.search && !query.search->trimmed().isEmpty())
        parameters.append({QStringLiteral("search"), query.search->trimmed()});
    QUrl url = resolve(QStringLiteral("conversations"));
    url.setQuery(QString::fromLatin1(encodeQuery(parameters)), QUrl::StrictMode);
    auto read = readRecord(call(bareStep(kGet, url), 200), parseConversationItems);
    co_return co_await std::move(read);
}

QCoro::Task<Conversation> HttpChatRepository::getConversation(QString conversationId)
{
    const QUrl url = resolve(QStringLiteral("conversations/") + segment(conversationId));
    auto read = readRecord(call(bareStep(kGet, url), 200), parseConversation);
    co_return co_await std::move(read);
}

QCoro::Task<Conversation> HttpChatRepository::createConversation(Persona persona,
                                                                 std::optional<QString> storyBibleVersionId)
{
    boost::json::object body;
    body["persona_id"] = jsonText(persona.id);
    body["persona_version_id"] = jsonText(persona.currentVersion.id);
    if (storyBibleVersionId)
        body["story_bible_version_id"] = jsonText(*storyBibleVersionId);
    const QUrl url = resolve(QStringLiteral("conversations"));
    auto read =
        readRecord(call(jsonStep(kPost, url, QStringLiteral("conversation-create"), std::move(body)), 201),
                   parseConversation);
    co_return co_await std::move(read);
}

QCoro::Task<QList<ChatTurn>> HttpChatRepository::listTurns(QString conversationId)
{
    const QUrl url =
        resolve(QStringLiteral("conversations/") + segment(conversationId) + QStringLiteral("/turns"));
    auto read = readRecord(call(bareStep(kGet, url), 200), parseTurnItems);
    co_return co_await std::move(read);
}

QCoro::Task<GenerationStart> HttpChatRepository::createTurn(CreateTurnRequest request)
{
    boost::json::array parts;
    if (request.quotedTurn)
        parts.push_back(quotePart(request.quotedTurn->id, request.quotedTurn->currentRevisionId));
    for (const QString &attachmentId : request.attachmentIds)
        parts.push_back(attachmentPart(attachmentId));
    if (!request.markdown.isEmpty())
        parts.push_back(markdownPart(request.markdown));

    const QUrl url = resolve(QStringLiteral("conversations/") + segment(request.conversation.id) +
                             QStringLiteral("/turns"));
    // The send time is taken per attempt, so the repeat after a refresh carries its own.
    RequestBuilder builder = [url, parts, request, clock = m_clock](const HeaderList &authorization) {
        boost::json::object body;
        body["branch_id"] = jsonText(request.conversation.activeBranchId);
        body["parts"] = parts;
        addGenerationSettings(body, request.chatConnectionId, request.providerModelId, request.displayMode);
        body["client_sent_at"] = jsonText(formatIsoTime(clock->now()));
        return jsonRequest(kPost, url, jsonHeaders(authorization, QStringLiteral("turn-create")), body);
    };
    auto read = readRecord(call(std::move(builder), 202), parseGenerationStart);
    co_return co_await std::move(read);
}

QCoro::Task<GenerationStart> HttpChatRepository::retryTurn(RetryTurnRequest request)
{
    boost::json::object body;
    addGenerationSettings(body, request.chatConnectionId, request.providerModelId, request.displayMode);
    const QUrl url =
        resolve(QStringLiteral("message-turns/") + segment(request.turn.id) + QStringLiteral("/retries"));
    auto read = readRecord(call(jsonStep(kPost, url, QStringLiteral("turn-retry"), std::move(body)), 202),
                           parseGenerationStart);
    co_return co_await std::move(read);
}

QCoro::Task<ChatRevision> HttpChatRepository::createRevision(ChatTurn turn, QString markdown)
{
    // The quotes and attachments of the turn stay; its Markdown and code give way to the new text.
    boost::json::array parts;
    for (const ChatBubble &bubble : turn.bubbles) {
        for (const ChatMessagePart &part : bubble.parts) {
            if (part.kind == ChatPartKind::quote && part.quotedTurnId && part.quotedRevisionId)
                parts.push_back(quotePart(*part.quotedTurnId, *part.quotedRevisionId));
            else if (part.kind == ChatPartKind::attachment && part.attachmentId)
                parts.push_back(attachmentPart(*part.attachmentId));
        }
    }
    parts.push_back(markdownPart(markdown));
    boost::json::object body;
    body["parts"] = std::move(parts);

    const QUrl url =
        resolve(QStringLiteral("message-turns/") + segment(turn.id) + QStringLiteral("/revisions"));
    auto read = readRecord(call(jsonStep(kPost, url, QStringLiteral("turn-revision"), std::move(body),
                                         {{"if-match", ifMatch(turn.version)}}),
                                201),
                           parseChatRevision);
    co_return co_await std::move(read);
}

QCoro::Task<GenerationStart> HttpChatRepository::resendRevision(ResendRevisionRequest request)
{
    boost::json::object body;
    const QString branchName = request.branchName.trimmed();
    if (!branchName.isEmpty())
        body["branch_name"] = jsonText(branchName);
    addGenerationSettings(body, request.chatConnectionId, request.providerModelId, request.displayMode);
    const QUrl url = resolve(QStringLiteral("message-revisions/") + segment(request.revision.id) +
                             QStringLiteral("/resends"));
    auto read =
        readRecord(call(jsonStep(kPost, url, QStringLiteral("revision-resend"), std::move(body)), 202),
                   parseGenerationStart);
    co_return co_await std::move(read);
}

QCoro::Task<ConversationBranch> HttpChatRepository::createBranch(Conversation conversation, ChatTurn turn,
                                                                 QString name)
{
    boost::json::object body;
    body["from_turn_id"] = jsonText(turn.id);
    body["from_revision_id"] = jsonText(turn.currentRevisionId);
    body["name"] = jsonText(name.trimmed());
    const QUrl url =
        resolve(QStringLiteral("conversations/") + segment(conversation.id) + QStringLiteral("/branches"));
    auto read = readRecord(call(jsonStep(kPost, url, QStringLiteral("branch-create"), std::move(body)), 201),
                           parseConversationBranch);
    co_return co_await std::move(read);
}

QCoro::Task<void> HttpChatRepository::deleteTurn(ChatTurn turn)
{
    const QUrl url = resolve(QStringLiteral("message-turns/") + segment(turn.id));
    auto checked = call(bareStep(kDelete, url, {{"if-match", ifMatch(turn.version)}}), 204);
    co_await std::move(checked);
}

QCoro::Task<void> HttpChatRepository::cancelGeneration(QString generationRunId)
{
    const QUrl url = resolve(QStringLiteral("generation-runs/") + segment(generationRunId) +
                             QStringLiteral("/cancellations"));
    auto checked = call(keyedStep(kPost, url, QStringLiteral("generation-cancel")), 202);
    co_await std::move(checked);
}

std::unique_ptr<GenerationEventStream> HttpChatRepository::streamGenerationEvents(QString generationRunId,
                                                                                  qint64 lastAppliedSeq)
{
    return streamEvents(QStringLiteral("generation-runs"), std::move(generationRunId), lastAppliedSeq);
}

QCoro::Task<AttachmentUploadIntent>
HttpChatRepository::createChatAttachmentUploadIntent(PickedChatAttachment attachment)
{
    boost::json::object body;
    body["purpose"] = "CHAT_ATTACHMENT";
    body["filename"] = jsonText(attachment.filename);
    body["declared_media_type"] = jsonText(attachment.mediaType);
    body["size_bytes"] = attachment.sizeBytes;
    body["sha256"] = jsonText(attachment.sha256);
    const QUrl url = resolve(QStringLiteral("attachment-upload-intents"));
    auto read =
        readRecord(call(jsonStep(kPost, url, QStringLiteral("chat-attachment-intent"), std::move(body)), 201,
                        attachmentStatusRules()),
                   asIs);
    const auto clock = m_clock;
    const boost::json::object intent = co_await std::move(read);
    co_return parseAttachmentUploadIntent(intent, clock->now());
}

QCoro::Task<void> HttpChatRepository::uploadChatAttachment(AttachmentUploadIntent intent,
                                                           PickedChatAttachment attachment)
{
    if (!(intent.expiresAt > m_clock->now()))
        throw rejected("附件上传授权已过期，请重试。");
    // The pre-signed URL carries the permission: no authorization, no cookie, no content type of
    // our own, and a redirect is an answer, not followed.
    auto sending = m_core->sendUpload(
        HttpRequest{intent.method.toLatin1(), intent.url, intent.requiredHeaders, attachment.bytes});
    std::unique_ptr<StreamedResponse> response;
    try {
        response = co_await std::move(sending);
    } catch (...) {
        rethrowAsChatFailure(std::current_exception());
    }
    const int status = response->status();
    co_await response->drain();
    if (status < 200 || status > 299)
        throw rejected("附件上传失败或上传授权已失效，请重试。");
}

QCoro::Task<ChatAttachment> HttpChatRepository::completeChatAttachmentUpload(AttachmentUploadIntent intent,
                                                                             PickedChatAttachment attachment)
{
    boost::json::object body;
    body["size_bytes"] = attachment.sizeBytes;
    body["sha256"] = jsonText(attachment.sha256);
    const QUrl url = resolve(QStringLiteral("attachment-upload-intents/") + segment(intent.id) +
                             QStringLiteral("/completions"));
    auto read =
        readRecord(call(jsonStep(kPost, url, QStringLiteral("chat-attachment-complete"), std::move(body)),
                        202, attachmentStatusRules()),
                   parseChatAttachment);
    const ChatAttachment completed = co_await std::move(read);
    if (completed.id != intent.attachmentId)
        throw chatProtocolFailure(QStringLiteral("附件完成响应不匹配。"));
    co_return completed;
}

QCoro::Task<void> HttpChatRepository::cancelChatAttachmentUpload(AttachmentUploadIntent intent)
{
    const QUrl url = resolve(QStringLiteral("attachment-upload-intents/") + segment(intent.id) +
                             QStringLiteral("/cancellations"));
    auto checked =
        call(keyedStep(kPost, url, QStringLiteral("chat-attachment-cancel")), 200, attachmentStatusRules());
    co_await std::move(checked);
}

QCoro::Task<void> HttpChatRepository::deleteChatAttachment(ChatAttachment attachment)
{
    const QUrl url = resolve(QStringLiteral("attachments/") + segment(attachment.id));
    auto checked = call(bareStep(kDelete, url, {{"if-match", ifMatch(attachment.version)}}), 204,
                        attachmentStatusRules());
    co_await std::move(checked);
}

QCoro::Task<ChatAttachment> HttpChatRepository::getChatAttachment(QString attachmentId)
{
    const QUrl url = resolve(QStringLiteral("attachments/") + segment(attachmentId));
    auto read = readRecord(call(bareStep(kGet, url), 200, attachmentStatusRules()), parseChatAttachment);
    const ChatAttachment attachment = co_await std::move(read);
    if (attachment.id != attachmentId)
        throw chatProtocolFailure(QStringLiteral("附件响应不匹配。"));
    co_return attachment;
}

QCoro::Task<AttachmentImageData> HttpChatRepository::downloadChatAttachmentImage(ChatAttachment attachment)
{
    const std::optional<QString> mediaType = attachment.detectedMediaType;
    if (attachment.status != ChatAttachmentStatus::ready || !mediaType ||
        (*mediaType != QLatin1String("image/jpeg") && *mediaType != QLatin1String("image/png") &&
         *mediaType != QLatin1String("image/webp")))
        throw rejected("这个附件不是可显示的图片。");

    const QUrl url = resolve(QStringLiteral("attachments/") + segment(attachment.id) +
                             QStringLiteral("/download-tickets"));
    auto read = readRecord(
        call(keyedStep(kPost, url, QStringLiteral("chat-attachment-download")), 201, attachmentStatusRules()),
        asIs);
    const auto clock = m_clock;
    const QUrl baseUrl = m_core->baseUrl();
    const std::weak_ptr<HttpClientCore> core = m_core;
    const boost::json::object ticket = co_await std::move(read);

    const bool forThis = chat_json::requiredString(ticket, "attachment_id") == attachment.id;
    const bool singleUse = chat_json::requiredBool(ticket, "single_use");
    const QDateTime expiresAt = chat_json::requiredDateTime(ticket, "expires_at");
    if (!forThis || !singleUse || !(expiresAt > clock->now()))
        throw chatProtocolFailure(QStringLiteral("附件下载授权无效。"));
    const QUrl ticketUrl = validatedDownloadTicket(chat_json::requiredString(ticket, "ticket_url"), baseUrl);

    TicketImageRules rules;
    rules.minDeclaredBytes = 1;
    rules.maxBytes = attachment_limits::recordBytes;
    rules.tooLargeMessage = QStringLiteral("图片附件大小超出限制。");
    rules.badFormatMessage = QStringLiteral("图片附件格式无效。");
    auto download = downloadTicketImage(core, ticketUrl, *mediaType, std::move(rules));
    AttachmentImageData image;
    image.bytes = co_await std::move(download);
    co_return image;
}

} // namespace ovrel
