#include "features/chat/http_chat_repository.h"

#include "core/argument_error.h"
#include "core/iso_time.h"
#include "core/json.h"
#include "core/url_encoding.h"
#include "features/chat/attachment_readers.h"
#include "features/chat/chat_readers.h"
#include "features/chat/chat_repository_exception.h"
#include "features/chat/emoji_readers.h"
#include "features/chat/generation_event_framing.h"
#include "features/chat/image_generation_event_framing.h"
#include "features/chat/persona_import_readers.h"
#include "features/chat/ticket_image_download.h"

#include <QSet>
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
QCoro::Task<HttpResponse> checkedResponse(QCoro::Task<HttpResponse> attempt,
                                          std::optional<int> expectedStatus, QList<ChatStatusRule> overrides)
{
    HttpResponse response;
    try {
        response = co_await std::move(attempt);
    } catch (...) {
        rethrowAsChatFailure(std::current_exception());
    }
    if (expectedStatus)
        requireStatus(response, *expectedStatus, overrides);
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

QByteArray storyBibleIfMatch(qint64 version)
{
    return "\"v" + QByteArray::number(version) + '"';
}

constexpr qint64 emojiImageBytes = 8 * 1024 * 1024;

boost::json::object asIs(const boost::json::object &object)
{
    return object;
}

ChatRepositoryException rejected(const char *message)
{
    return {ChatRepositoryFailureKind::rejected, QString::fromUtf8(message)};
}

// The ticket's checks, then the image behind it.
QCoro::Task<QByteArray> fetchTicketImage(QCoro::Task<boost::json::object> ticketCall, QString attachmentId,
                                         std::shared_ptr<const Clock> clock, QUrl baseUrl,
                                         std::weak_ptr<HttpClientCore> core, QString invalidTicket,
                                         TicketImageRules rules)
{
    const boost::json::object ticket = co_await std::move(ticketCall);
    const bool forThis = chat_json::requiredString(ticket, "attachment_id") == attachmentId;
    const bool singleUse = chat_json::requiredBool(ticket, "single_use");
    const QDateTime expiresAt = chat_json::requiredDateTime(ticket, "expires_at");
    if (!forThis || !singleUse || !(expiresAt > clock->now()))
        throw chatProtocolFailure(invalidTicket);
    const QUrl ticketUrl = validatedDownloadTicket(chat_json::requiredString(ticket, "ticket_url"), baseUrl);
    auto download = downloadTicketImage(std::move(core), ticketUrl, std::move(rules));
    QByteArray bytes = co_await std::move(download);
    co_return bytes;
}

// The events of one stream, read from the reply as it arrives. `Framer` turns bytes into events
// and checks them; every stream shares the request and the failures around it.
template <typename Framer>
class HttpEventSource final
    : public EventSource<typename decltype(std::declval<Framer &>().next())::value_type>
{
public:
    using Event = typename decltype(std::declval<Framer &>().next())::value_type;

    // The stream at collection + "/" + id + "/events"; a resume after `lastAppliedSeq` above 0
    // sends "last-event-id".
    HttpEventSource(std::weak_ptr<HttpClientCore> core, QString collection, QString id, qint64 lastAppliedSeq,
                    Framer framer)
        : m_core(std::move(core)), m_collection(std::move(collection)), m_id(std::move(id)),
          m_lastAppliedSeq(lastAppliedSeq), m_framer(std::move(framer))
    {
    }

    QCoro::Task<std::optional<Event>> next() override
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
    Framer m_framer;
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

QCoro::Task<HttpResponse> HttpChatRepository::call(RequestBuilder builder, int expectedStatus) const
{
    return call(std::move(builder), expectedStatus, {});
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
    GenerationEventFramer framer(id);
    return std::make_unique<GenerationEventStream>(std::make_unique<HttpEventSource<GenerationEventFramer>>(
        m_core, std::move(collection), std::move(id), lastAppliedSeq, std::move(framer)));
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
    TicketImageRules rules;
    rules.accept = mediaType->toUtf8();
    rules.mediaTypes = {*mediaType};
    rules.minDeclaredBytes = 1;
    rules.maxBytes = attachment_limits::recordBytes;
    rules.tooLargeMessage = QStringLiteral("图片附件大小超出限制。");
    rules.badFormatMessage = QStringLiteral("图片附件格式无效。");
    auto download =
        ticketImage(attachment.id, QStringLiteral("chat-attachment-download"), attachmentStatusRules(),
                    QStringLiteral("附件下载授权无效。"), std::move(rules));
    AttachmentImageData image;
    image.bytes = co_await std::move(download);
    co_return image;
}

QCoro::Task<QByteArray> HttpChatRepository::ticketImage(QString attachmentId, QString label,
                                                        QList<ChatStatusRule> overrides,
                                                        QString invalidTicket, TicketImageRules rules) const
{
    const QUrl url =
        resolve(QStringLiteral("attachments/") + segment(attachmentId) + QStringLiteral("/download-tickets"));
    return fetchTicketImage(readRecord(call(keyedStep(kPost, url, label), 201, std::move(overrides)), asIs),
                            std::move(attachmentId), m_clock, m_core->baseUrl(), m_core,
                            std::move(invalidTicket), std::move(rules));
}

// ---- Personas, imports and story drafts

QCoro::Task<QList<Persona>> HttpChatRepository::listPersonas()
{
    QUrl url = resolve(QStringLiteral("personas"));
    url.setQuery(QString::fromLatin1(encodeQuery({{QStringLiteral("status"), QStringLiteral("ACTIVE")}})),
                 QUrl::StrictMode);
    auto read = readRecord(call(bareStep(kGet, url), 200), parsePersonaItems);
    co_return co_await std::move(read);
}

QCoro::Task<Persona> HttpChatRepository::createPersona(PersonaContent content)
{
    boost::json::object body;
    body["content"] = content.toJson();
    body["avatar_attachment_id"] = nullptr;
    body["status"] = "ACTIVE";
    const QUrl url = resolve(QStringLiteral("personas"));
    auto read = readRecord(call(jsonStep(kPost, url, QStringLiteral("persona-create"), std::move(body)), 201),
                           parsePersona);
    co_return co_await std::move(read);
}

QCoro::Task<PersonaImportPreview> HttpChatRepository::analyzePersonaImport(PersonaImportFormat format,
                                                                           QString text)
{
    boost::json::object body;
    body["format"] = jsonText(toWire(format));
    body["inline_content"] = jsonText(text);
    const QUrl url = resolve(QStringLiteral("persona-imports"));
    auto read =
        readRecord(call(jsonStep(kPost, url, QStringLiteral("persona-import-analyze"), std::move(body)), 201,
                        personaImportStatusRules()),
                   parsePersonaImport);
    const PersonaImportPreview preview = co_await std::move(read);
    if (preview.format != format)
        throw chatProtocolFailure(QStringLiteral("人格导入响应格式不匹配。"));
    co_return preview;
}

QCoro::Task<Persona> HttpChatRepository::commitPersonaImport(PersonaImportPreview preview)
{
    if (!preview.canCommit())
        throw rejected("这份导入内容尚未通过安全分析。");
    boost::json::object body;
    body["import_version"] = preview.importVersion;
    const QUrl url =
        resolve(QStringLiteral("persona-imports/") + segment(preview.id) + QStringLiteral("/commits"));
    auto read =
        readRecord(call(jsonStep(kPost, url, QStringLiteral("persona-import-commit"), std::move(body)), 201,
                        personaImportStatusRules()),
                   parsePersona);
    co_return co_await std::move(read);
}

QCoro::Task<StoryDraft> HttpChatRepository::createStoryDraft(CreateStoryDraftRequest request)
{
    boost::json::object body;
    body["connection_id"] = jsonText(request.connectionId);
    body["model_id"] = jsonText(request.modelId);
    body["user_direction"] = nullptr;
    const QUrl url =
        resolve(QStringLiteral("personas/") + segment(request.persona.id) + QStringLiteral("/story-drafts"));
    auto read = readRecord(call(jsonStep(kPost, url, QStringLiteral("story-draft"), std::move(body),
                                         {{"if-match", ifMatch(request.persona.version)}}),
                                202),
                           parseStoryDraft);
    co_return co_await std::move(read);
}

QCoro::Task<StoryDraft> HttpChatRepository::getStoryDraft(QString storyDraftId)
{
    const QUrl url = resolve(QStringLiteral("story-drafts/") + segment(storyDraftId));
    auto read = readRecord(call(bareStep(kGet, url), 200), parseStoryDraft);
    co_return co_await std::move(read);
}

std::unique_ptr<GenerationEventStream> HttpChatRepository::streamStoryDraftEvents(QString storyDraftId,
                                                                                  qint64 lastAppliedSeq)
{
    return streamEvents(QStringLiteral("story-drafts"), std::move(storyDraftId), lastAppliedSeq);
}

QCoro::Task<StoryBibleVersion> HttpChatRepository::getStoryBibleVersion(QString storyBibleVersionId)
{
    const QUrl url = resolve(QStringLiteral("story-bible-versions/") + segment(storyBibleVersionId));
    auto read = readRecord(call(bareStep(kGet, url), 200), parseStoryBibleVersion);
    co_return co_await std::move(read);
}

QCoro::Task<StoryBibleVersion> HttpChatRepository::updateStoryBibleVersion(StoryBibleVersion version,
                                                                           StoryBibleContent content)
{
    const QUrl url = resolve(QStringLiteral("story-bible-versions/") + segment(version.id));
    // A merge patch guarded by the version alone: no idempotency key.
    const QByteArray body = json::write(content.toJson());
    const QByteArray guard = storyBibleIfMatch(version.version);
    RequestBuilder builder = [url, body, guard](const HeaderList &authorization) {
        return HttpRequest{QByteArrayLiteral("PATCH"), url,
                           authorization +
                               HeaderList{{"content-type", "application/merge-patch+json; charset=utf-8"},
                                          {"if-match", guard}},
                           body};
    };
    auto read = readRecord(call(std::move(builder), 200), parseStoryBibleVersion);
    co_return co_await std::move(read);
}

QCoro::Task<StoryBibleVersion> HttpChatRepository::confirmStoryBibleVersion(StoryBibleVersion version)
{
    const QUrl url = resolve(QStringLiteral("story-bible-versions/") + segment(version.id) +
                             QStringLiteral("/confirmations"));
    const QByteArray guard = storyBibleIfMatch(version.version);
    RequestBuilder keyed = keyedStep(kPost, url, QStringLiteral("story-confirmation"));
    RequestBuilder builder = [keyed, guard](const HeaderList &authorization) {
        HttpRequest request = keyed(authorization);
        request.headers.append({"if-match", guard});
        return request;
    };
    auto read = readRecord(call(std::move(builder), 200), parseStoryBibleVersion);
    co_return co_await std::move(read);
}

// ---- Smart emoji and image generation

QCoro::Task<EmojiPreferences> HttpChatRepository::getEmojiPreferences()
{
    auto read = readRecord(call(bareStep(kGet, resolve(QStringLiteral("emoji-preferences"))), 200),
                           parseEmojiPreferences);
    co_return co_await std::move(read);
}

QCoro::Task<EmojiPreferences> HttpChatRepository::replaceEmojiPreferences(EmojiPreferences current,
                                                                          EmojiPreferencesChange change)
{
    const QUrl url = resolve(QStringLiteral("emoji-preferences"));
    const QByteArray body = json::write(emojiPreferencesBody(change));
    const QByteArray guard = ifMatch(current.version);
    // The "if-match" version guards the replacement: no idempotency key.
    RequestBuilder builder = [url, body, guard](const HeaderList &authorization) {
        return HttpRequest{QByteArrayLiteral("PUT"), url,
                           authorization + HeaderList{{"content-type", "application/json; charset=utf-8"},
                                                      {"if-match", guard}},
                           body};
    };
    auto read = readRecord(call(std::move(builder), 200), parseEmojiPreferences);
    co_return co_await std::move(read);
}

QCoro::Task<QList<EmojiSend>> HttpChatRepository::listEmojiSends(QString conversationId)
{
    const QUrl base =
        resolve(QStringLiteral("conversations/") + segment(conversationId) + QStringLiteral("/emoji-sends"));
    // Later pages are requested after suspensions: only locals from here on.
    const auto core = m_core;
    QList<EmojiSend> sends;
    QSet<QString> cursors;
    std::optional<QString> cursor;
    for (;;) {
        QList<std::pair<QString, QString>> query = {{QStringLiteral("limit"), QStringLiteral("100")}};
        if (cursor)
            query.append({QStringLiteral("cursor"), *cursor});
        QUrl url = base;
        url.setQuery(QString::fromLatin1(encodeQuery(query)), QUrl::StrictMode);
        auto read = readRecord(checkedResponse(core->authorized(bareStep(kGet, url)), 200, {}),
                               [&conversationId](const boost::json::object &page) {
                                   return parseEmojiSendsPage(page, conversationId);
                               });
        const EmojiSendsPage page = co_await std::move(read);
        sends.append(page.items);
        if (!page.hasMore)
            co_return sends;
        if (!page.nextCursor || page.nextCursor->isEmpty() || cursors.contains(*page.nextCursor))
            throw chatProtocolFailure(QStringLiteral("表情记录分页信息异常。"));
        cursors.insert(*page.nextCursor);
        cursor = page.nextCursor;
    }
}

QCoro::Task<EmojiSend> HttpChatRepository::sendEmoji(SendEmojiRequest request)
{
    boost::json::object body;
    body["emoji_asset_id"] = jsonText(request.emojiAssetId);
    body["reply_to_turn_id"] = jsonText(request.replyToTurnId);
    const QUrl url = resolve(QStringLiteral("conversations/") + segment(request.conversationId) +
                             QStringLiteral("/emoji-sends"));
    auto read = readRecord(call(jsonStep(kPost, url, QStringLiteral("emoji-send"), std::move(body)), 201),
                           [conversationId = request.conversationId](const boost::json::object &send) {
                               return parseEmojiSend(send, conversationId);
                           });
    co_return co_await std::move(read);
}

QCoro::Task<QList<EmojiCandidate>> HttpChatRepository::matchExistingEmoji(QString assistantTurnId,
                                                                          QString conversationId)
{
    boost::json::object body;
    body["conversation_id"] = jsonText(conversationId);
    body["assistant_turn_id"] = jsonText(assistantTurnId);
    body["mode"] = "MANUAL";
    const QUrl url = resolve(QStringLiteral("emoji-matches"));
    auto read = readRecord(call(jsonStep(kPost, url, QStringLiteral("emoji-match"), std::move(body)), 200),
                           parseEmojiCandidates);
    co_return co_await std::move(read);
}

QCoro::Task<EmojiAsset> HttpChatRepository::getEmojiAsset(QString assetId)
{
    const QUrl url = resolve(QStringLiteral("emoji-assets/") + segment(assetId));
    auto read = readRecord(call(bareStep(kGet, url), 200), parseEmojiAsset);
    const EmojiAsset asset = co_await std::move(read);
    if (asset.id != assetId)
        throw chatProtocolFailure(QStringLiteral("表情素材响应不匹配。"));
    co_return asset;
}

QCoro::Task<EmojiImageData> HttpChatRepository::downloadEmojiAsset(EmojiAsset asset)
{
    if (!asset.canDownload())
        throw rejected("表情素材当前不可用。");
    TicketImageRules rules;
    rules.accept = QByteArrayLiteral("image/png, image/webp, image/jpeg");
    rules.mediaTypes = {QStringLiteral("image/jpeg"), QStringLiteral("image/png"),
                        QStringLiteral("image/webp")};
    rules.minDeclaredBytes = 0;
    rules.maxBytes = emojiImageBytes;
    rules.tooLargeMessage = QStringLiteral("表情素材大小超出限制。");
    rules.badFormatMessage = QStringLiteral("表情素材格式无效。");
    auto download = ticketImage(asset.attachmentId, QStringLiteral("emoji-download"), {},
                                QStringLiteral("表情下载授权无效。"), std::move(rules));
    EmojiImageData image;
    image.bytes = co_await std::move(download);
    co_return image;
}

QCoro::Task<EmojiReviewResult> HttpChatRepository::reviewGeneratedEmoji(EmojiReviewAction action,
                                                                        EmojiAsset asset,
                                                                        std::optional<QString> conversationId)
{
    const bool discard = action == EmojiReviewAction::discard;
    if (!discard && !conversationId)
        throw ArgumentError(QStringLiteral("Must not be null"), QStringLiteral("conversationId"), QString());
    boost::json::object body;
    body["action"] = jsonText(toWire(action));
    if (!discard)
        body["conversation_id"] = jsonText(*conversationId);
    const QUrl url =
        resolve(QStringLiteral("emoji-assets/") + segment(asset.id) + QStringLiteral("/review-decisions"));
    auto read = readRecord(call(jsonStep(kPost, url, QStringLiteral("emoji-review"), std::move(body),
                                         {{"if-match", ifMatch(asset.version)}}),
                                200),
                           [action, conversationId](const boost::json::object &answer) {
                               return parseEmojiReviewResult(answer, action, conversationId);
                           });
    co_return co_await std::move(read);
}

QCoro::Task<void> HttpChatRepository::suppressEmoji(QString assetId)
{
    boost::json::object body;
    body["reason"] = "DO_NOT_USE";
    const QUrl url =
        resolve(QStringLiteral("emoji-assets/") + segment(assetId) + QStringLiteral("/suppressions"));
    auto checked = call(jsonStep(kPost, url, QStringLiteral("emoji-suppress"), std::move(body)), 201);
    co_await std::move(checked);
}

QCoro::Task<void> HttpChatRepository::sendEmojiFeedback(EmojiFeedbackRequest request)
{
    boost::json::object body;
    body["emoji_asset_id"] = jsonText(request.emojiAssetId);
    body["conversation_id"] = jsonText(request.conversationId);
    body["turn_id"] = jsonText(request.turnId);
    body["action"] = jsonText(toWire(request.action));
    auto checked = call(jsonStep(kPost, resolve(QStringLiteral("emoji-feedback")),
                                 QStringLiteral("emoji-feedback"), std::move(body)),
                        201);
    co_await std::move(checked);
}

QCoro::Task<std::optional<EmojiImageGenerationGrant>>
HttpChatRepository::getImageGenerationGrant(QString conversationId)
{
    const QUrl url = resolve(QStringLiteral("conversations/") + segment(conversationId) +
                             QStringLiteral("/image-generation-grant"));
    auto sending = checkedResponse(m_core->authorized(bareStep(kGet, url)), std::nullopt, {});
    const HttpResponse response = co_await std::move(sending);
    if (response.status == 404)
        co_return std::nullopt;
    requireStatus(response, 200);
    co_return parseImageGenerationGrant(decodeObject(response), conversationId);
}

QCoro::Task<EmojiImageGenerationGrant>
HttpChatRepository::createImageGenerationGrant(CreateImageGenerationGrantRequest request)
{
    boost::json::object body;
    body["expires_at"] = jsonText(formatIsoTime(request.expiresAt));
    body["max_jobs"] = request.maxJobs;
    if (request.maxCostMinor)
        body["max_cost_minor"] = *request.maxCostMinor;
    else
        body["max_cost_minor"] = nullptr;
    body["currency"] = "CNY";
    const QUrl url = resolve(QStringLiteral("conversations/") + segment(request.conversationId) +
                             QStringLiteral("/image-generation-grants"));
    auto read =
        readRecord(call(jsonStep(kPost, url, QStringLiteral("image-generation-grant"), std::move(body)), 201),
                   [conversationId = request.conversationId](const boost::json::object &grant) {
                       return parseImageGenerationGrant(grant, conversationId);
                   });
    co_return co_await std::move(read);
}

QCoro::Task<void> HttpChatRepository::revokeImageGenerationGrant(QString conversationId)
{
    const QUrl url = resolve(QStringLiteral("conversations/") + segment(conversationId) +
                             QStringLiteral("/image-generation-grant"));
    auto checked = call(bareStep(kDelete, url), 204);
    co_await std::move(checked);
}

QCoro::Task<EmojiImageGenerationJob>
HttpChatRepository::createEmojiImageGenerationJob(CreateEmojiImageGenerationJobRequest request)
{
    const QUrl url = resolve(QStringLiteral("image-generation-jobs"));
    auto read = readRecord(
        call(jsonStep(kPost, url, QStringLiteral("emoji-image-generation"), imageGenerationJobBody(request)),
             202),
        [conversationId = request.conversation.id,
         sourceTurnId = request.sourceTurnId](const boost::json::object &job) {
            return parseImageGenerationJob(job, conversationId, sourceTurnId);
        });
    co_return co_await std::move(read);
}

QCoro::Task<EmojiImageGenerationJob> HttpChatRepository::getEmojiImageGenerationJob(QString jobId)
{
    const QUrl url = resolve(QStringLiteral("image-generation-jobs/") + segment(jobId));
    auto read = readRecord(call(bareStep(kGet, url), 200),
                           [](const boost::json::object &job) { return parseImageGenerationJob(job); });
    const EmojiImageGenerationJob job = co_await std::move(read);
    if (job.id != jobId)
        throw chatProtocolFailure(QStringLiteral("图片生成任务响应不匹配。"));
    co_return job;
}

QCoro::Task<void> HttpChatRepository::cancelEmojiImageGenerationJob(QString jobId)
{
    const QUrl url =
        resolve(QStringLiteral("image-generation-jobs/") + segment(jobId) + QStringLiteral("/cancellations"));
    auto checked = call(keyedStep(kPost, url, QStringLiteral("image-generation-cancel")), 202);
    co_await std::move(checked);
}

std::unique_ptr<EmojiImageGenerationEventStream>
HttpChatRepository::streamEmojiImageGenerationJobEvents(QString jobId)
{
    // A job stream always starts from the beginning: no "last-event-id".
    ImageGenerationEventFramer framer(jobId);
    return std::make_unique<EmojiImageGenerationEventStream>(
        std::make_unique<HttpEventSource<ImageGenerationEventFramer>>(
            m_core, QStringLiteral("image-generation-jobs"), std::move(jobId), 0, std::move(framer)));
}

} // namespace ovrel
